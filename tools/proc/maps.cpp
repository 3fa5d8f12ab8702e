#include "proc/maps.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace {

// The next field of a maps line, up to a blank, or "" if there is none.
std::string_view
field(std::string_view &line)
{
	std::size_t end = std::min(line.find(' '), line.size());
	std::string_view f = line.substr(0, end);
	line.remove_prefix(end);
	while (!line.empty() && line[0] == ' ')
		line.remove_prefix(1);
	return f;
}

bool
hex_number(std::string_view text, std::uint64_t &value)
{
	auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
	return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

std::vector<Mapping>
parse_maps(std::string_view maps)
{
	std::vector<Mapping> mappings;
	while (!maps.empty()) {
		std::size_t end = std::min(maps.find('\n'), maps.size());
		std::string_view line = maps.substr(0, end), whole = line;
		maps.remove_prefix(std::min(end + 1, maps.size()));

		std::string_view bounds = field(line), perms = field(line);
		std::string_view offset = field(line);
		(void)field(line);   // device
		std::string_view inode = field(line);
		std::size_t dash = bounds.find('-');
		Mapping m;
		if (dash == std::string_view::npos || !hex_number(bounds.substr(0, dash), m.start) ||
		    !hex_number(bounds.substr(dash + 1), m.end) || m.end < m.start || perms.empty() ||
		    !hex_number(offset, m.offset) ||
		    std::from_chars(inode.data(), inode.data() + inode.size(), m.inode).ptr !=
			inode.data() + inode.size() || inode.empty())
			continue;
		m.perms = perms;
		m.name = line;
		m.line = whole;
		mappings.push_back(std::move(m));
	}
	return mappings;
}

int
holding(const std::vector<Mapping> &mappings, std::uint64_t address)
{
	for (std::size_t i = 0; i < mappings.size(); ++i)
		if (mappings[i].start <= address && address < mappings[i].end)
			return static_cast<int>(i);
	return -1;
}

std::vector<Gap>
gaps(const std::vector<Mapping> &mappings, std::uint64_t top)
{
	// In the order of their addresses, whatever the order given.
	std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
	for (const Mapping &m : mappings)
		ranges.emplace_back(m.start, m.end);
	std::sort(ranges.begin(), ranges.end());
	std::vector<Gap> holes;
	std::uint64_t low = 0;
	for (auto [start, end] : ranges) {
		if (start > low)
			holes.push_back({low, start});
		low = std::max(low, end);
	}
	if (top > low)
		holes.push_back({low, top});
	return holes;
}

int
gap_holding(const std::vector<Gap> &holes, std::uint64_t address)
{
	for (std::size_t i = 0; i < holes.size(); ++i)
		if (address - holes[i].start < holes[i].end - holes[i].start)   // an end of 0 is 2^64
			return static_cast<int>(i);
	return -1;
}

std::string
map_name(std::string_view path)
{
	std::string name;
	for (char c : path)
		name += c == '\n' ? std::string("\\012") : std::string(1, c);
	return name;
}
