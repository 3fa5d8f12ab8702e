#include "proc/maps.h"

#include <algorithm>
#include <charconv>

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
		(void)field(line);   // offset
		(void)field(line);   // device
		std::string_view inode = field(line);
		std::size_t dash = bounds.find('-');
		Mapping m;
		if (dash == std::string_view::npos || !hex_number(bounds.substr(0, dash), m.start) ||
		    !hex_number(bounds.substr(dash + 1), m.end) || m.end < m.start || perms.empty() ||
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

std::string
map_name(std::string_view path)
{
	std::string name;
	for (char c : path)
		name += c == '\n' ? std::string("\\012") : std::string(1, c);
	return name;
}
