/*
 * Picks single values out of a stat or schedstat line. field walks the blank-separated pieces of a
 * stat line, and stat_field and stat_state each interpret the one it returns; schedstat_waited
 * runs its own pointer over its text.
 */
#include "proc/stat.h"

#include <charconv>

namespace {

// Field n's text (n from 3), or "" where there is none.
std::string_view
field(std::string_view stat, std::size_t n)
{
	std::size_t close = stat.rfind(')');
	if (close == std::string_view::npos || n < 3)
		return {};
	std::string_view rest = stat.substr(close + 1);
	// Counting starts at 3 because the pid and the name lie before the cut: "7 (a) b) S 1" leaves
	// " S 1", where field 3 is "S" and field 4 is "1".
	for (std::size_t k = 3;; ++k) {
		std::size_t start = rest.find_first_not_of(" \n");
		if (start == std::string_view::npos)
			return {};
		rest.remove_prefix(start);
		std::size_t end = rest.find_first_of(" \n");
		std::string_view f = rest.substr(0, end);
		if (k == n)
			return f;
		if (end == std::string_view::npos)
			return {};
		rest.remove_prefix(end);
	}
}

} // namespace

std::optional<std::uint64_t>
stat_field(std::string_view stat, std::size_t n)
{
	std::string_view f = field(stat, n);
	std::uint64_t value = 0;
	auto [end, error] = std::from_chars(f.data(), f.data() + f.size(), value);
	// A negative field gives nullopt too, as from_chars takes no minus sign for an unsigned value.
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
	// "10 20 3\n" gives 20; a fourth number would leave at short of end and give nullopt.
	return at == end ? std::optional<std::uint64_t>(value[1]) : std::nullopt;
}
