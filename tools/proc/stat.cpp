/*
 * Reads single values out of a process's stat and schedstat text, keeping no state: one helper
 * finds a field by position for the number and state readers, and text that does not fit gives
 * nullopt or '\0'.
 */
#include "proc/stat.h"

#include <charconv>

namespace {

// Field n's text (n from 3), or "" where there is none.
std::string_view
field(std::string_view stat, std::size_t n)
{
	// In "7 (a) b) S 1" the last ')' ends the name, so field 3 is S and field 4 is 1.
	std::size_t close = stat.rfind(')');
	if (close == std::string_view::npos || n < 3)
		return {};
	auto blank = [](char c) { return c == ' ' || c == '\n'; };
	const char *at = stat.data() + close + 1, *end = stat.data() + stat.size();
	for (std::size_t k = 3;; ++k) {
		while (at != end && blank(*at))
			++at;
		if (at == end)
			return {};
		const char *start = at;
		while (at != end && !blank(*at))
			++at;
		if (k == n)
			return std::string_view(start, static_cast<std::size_t>(at - start));
		if (at == end)
			return {};
	}
}

} // namespace

std::optional<std::uint64_t>
stat_field(std::string_view stat, std::size_t n)
{
	std::string_view f = field(stat, n);
	std::uint64_t value = 0;
	auto [end, error] = std::from_chars(f.data(), f.data() + f.size(), value);
	// The whole field must be digits that fit 64 bits: -1, 12x and an overflow each give nullopt.
	if (f.empty() || error != std::errc() || end != f.data() + f.size())
		return std::nullopt;
	return value;
}

char
stat_state(std::string_view stat)
{
	std::string_view f = field(stat, 3);
	return f.size() == 1 ? f[0] : '\0';
}

std::optional<std::uint64_t>
schedstat_waited(std::string_view schedstat)
{
	std::uint64_t value[3];
	const char *at = schedstat.data(), *end = at + schedstat.size();
	for (std::uint64_t &v : value) {
		while (at != end && *at == ' ')
			++at;
		auto [next, error] = std::from_chars(at, end, v);
		if (error != std::errc() || next == at)
			return std::nullopt;
		at = next;
	}
	if (at != end && *at == '\n')
		++at;
	// "5 7 9\n" gives 7; anything after that one newline gives nullopt.
	return at == end ? std::optional<std::uint64_t>(value[1]) : std::nullopt;
}
