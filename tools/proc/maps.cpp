/*
 * Turns the text of a process's map into Mapping values and finds addresses among them. Lines are
 * cut into fields from the left, so what is left over after the inode is the name. The two
 * searches rely on ascending starts, while gaps() sorts a copy of the bounds and so takes mappings
 * in any order.
 */
#include "proc/maps.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace {

// The next field of a maps line, up to a blank, or "" if there is none.
std::string_view
field(std::string_view &line)
{
	// Without a blank, find gives npos, and the bound makes the rest of the line the field.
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
	// The whole field must be digits that fit 64 bits: "12g", "0x12" and "" are refused.
	return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

bool
parse_map_line(std::string_view line, Mapping &m)
{
	std::string_view whole = line;
	std::string_view bounds = field(line), perms = field(line);
	std::string_view offset = field(line);
	(void)field(line);   // device
	std::string_view inode = field(line);
	std::size_t dash = bounds.find('-');
	// from_chars leaves the value alone on overflow, and m may still hold the previous line's
	// inode.
	m.inode = 0;
	if (dash == std::string_view::npos || !hex_number(bounds.substr(0, dash), m.start) ||
	    !hex_number(bounds.substr(dash + 1), m.end) || m.end < m.start || perms.empty() ||
	    !hex_number(offset, m.offset) ||
	    std::from_chars(inode.data(), inode.data() + inode.size(), m.inode).ptr != inode.data() + inode.size() ||
	    inode.empty())
		return false;
	m.perms = perms;
	// Only the blanks before the name have been skipped, so blanks within it stay.
	m.name = line;
	m.line = whole;
	return true;
}

std::vector<Mapping>
parse_maps(std::string_view maps)
{
	std::vector<Mapping> mappings;
	while (!maps.empty()) {
		std::size_t end = std::min(maps.find('\n'), maps.size());
		std::string_view line = maps.substr(0, end);
		// Takes the newline along with the line; the bound is for a last line without one.
		maps.remove_prefix(std::min(end + 1, maps.size()));
		Mapping m;
		if (parse_map_line(line, m))
			mappings.push_back(std::move(m));
	}
	return mappings;
}

bool
same_mapping(const Mapping &a, const Mapping &b)
{
	return a.start == b.start && a.end == b.end && a.perms == b.perms && a.name == b.name && a.inode == b.inode &&
	    a.offset == b.offset;
}

int
holding(const std::vector<Mapping> &mappings, std::uint64_t address)
{
	// The last mapping that starts at or below it is the only one that may
	// hold it, in a map in the order of its addresses.
	auto after = std::upper_bound(mappings.begin(), mappings.end(), address,
	    [](std::uint64_t a, const Mapping &m) { return a < m.start; });
	if (after == mappings.begin())
		return -1;
	auto m = std::prev(after);
	return address < m->end ? static_cast<int>(m - mappings.begin()) : -1;
}

std::vector<Gap>
gaps(const std::vector<Mapping> &mappings, std::uint64_t top)
{
	// In the order of their addresses, whatever the order given.
	std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
	for (const Mapping &m : mappings)
		ranges.emplace_back(m.start, m.end);
	// With [0x1000, 0x2000), [0x3000, 0x4000) and a top of 0x5000, the holes are [0, 0x1000),
	// [0x2000, 0x3000) and [0x4000, 0x5000).
	std::sort(ranges.begin(), ranges.end());
	std::vector<Gap> holes;
	std::uint64_t low = 0;
	for (auto [start, end] : ranges) {
		if (start > low)
			holes.push_back({low, start});
		// The maximum keeps a range that lies inside an earlier one from drawing low back and
		// opening a false hole.
		low = std::max(low, end);
	}
	if (top > low)
		holes.push_back({low, top});
	return holes;
}

int
gap_holding(const std::vector<Gap> &holes, std::uint64_t address)
{
	auto after = std::upper_bound(holes.begin(), holes.end(), address,
	    [](std::uint64_t a, const Gap &g) { return a < g.start; });
	if (after == holes.begin())
		return -1;
	// Offsets from start are compared, not ends, as unsigned subtraction wraps: from
	// 0xfffffffffffff000 to 0 is 0x1000.
	auto g = std::prev(after);
	// an end of 0 is 2^64
	return address - g->start < g->end - g->start ? static_cast<int>(g - holes.begin()) : -1;
}

std::string
map_name(std::string_view path)
{
	std::string name;
	for (char c : path)
		name += c == '\n' ? std::string("\\012") : std::string(1, c);
	return name;
}
