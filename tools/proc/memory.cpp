/*
 * Parses the kernel's accounts of a process's memory and two settings into numbers of bytes. The
 * smaps and status readers share size_field, which accepts only a name, a colon and a whole number
 * of kB. Smaps_reader keeps state between lines: a mapping's header opens an entry, and the fields
 * after it fill the last entry, so lines must come in the order of the file.
 */
#include "proc/memory.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "proc/maps.h"

namespace {

// The next line of text, without its newline.
std::string_view
next_line(std::string_view &text)
{
	std::size_t end = std::min(text.find('\n'), text.size());
	std::string_view line = text.substr(0, end);
	text.remove_prefix(std::min(end + 1, text.size()));
	return line;
}

std::string_view
trimmed(std::string_view text)
{
	while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
		text.remove_prefix(1);
	while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n'))
		text.remove_suffix(1);
	return text;
}

std::optional<std::uint64_t>
whole_number(std::string_view text)
{
	std::uint64_t value = 0;
	auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
	if (text.empty() || error != std::errc() || end != text.data() + text.size())
		return std::nullopt;
	return value;
}

// "Name:   123 kB": the name and the size in bytes, or false.
bool
size_field(std::string_view line, std::string_view &name, std::uint64_t &bytes)
{
	std::size_t colon = line.find(':');
	if (colon == std::string_view::npos || colon == 0)
		return false;
	// "Rss:      12 kB" is trimmed to "12 kB", and the 12 becomes 12288 bytes.
	std::string_view value = trimmed(line.substr(colon + 1));
	if (value.size() < 3 || value.substr(value.size() - 3) != " kB")
		return false;
	std::optional<std::uint64_t> kb = whole_number(trimmed(value.substr(0, value.size() - 3)));
	// Keeps the multiplication by 1024 from wrapping.
	if (!kb || *kb > std::numeric_limits<std::uint64_t>::max() / 1024)
		return false;
	name = line.substr(0, colon);
	bytes = *kb * 1024;
	return true;
}

} // namespace

void
Smaps_reader::line(std::string_view line)
{
	std::string_view name;
	std::uint64_t bytes = 0;
	if (size_field(line, name, bytes)) {
		// Before the first header uses is empty and back() would be undefined; after a refused
		// header it would be the wrong mapping.
		if (!in_mapping)
			return;
		Memory_use &use = uses.back();
		// The two dirty fields are added, the others set: 8 kB shared and 4 kB private give 12288.
		if (name == "Rss")
			use.rss = bytes;
		else if (name == "Pss")
			use.pss = bytes;
		else if (name == "Shared_Dirty" || name == "Private_Dirty")
			use.dirty += bytes;
		else if (name == "Anonymous")
			use.anonymous = bytes;
		else if (name == "Swap")
			use.swap = bytes;
		return;
	}
	// A field of another form (VmFlags, THPeligible) or a mapping's line.
	std::size_t colon = line.find(':'), blank = line.find(' ');
	// A field's colon comes before its first blank, as in "VmFlags: rd". In a header the first
	// colon comes later, in the device.
	if (colon != std::string_view::npos && (blank == std::string_view::npos || colon < blank))
		return;
	std::vector<Mapping> header = parse_maps(line);
	// A header that does not parse turns this off, so its fields are dropped until the next good
	// one.
	in_mapping = header.size() == 1;
	if (in_mapping)
		uses.push_back({header[0].start, header[0].end});
}

std::vector<Memory_use>
parse_smaps(std::string_view smaps)
{
	Smaps_reader reader;
	while (!smaps.empty())
		reader.line(next_line(smaps));
	return std::move(reader.uses);
}

const Memory_use *
use_of(const std::vector<Memory_use> &uses, std::uint64_t start, std::uint64_t end)
{
	auto at = std::lower_bound(uses.begin(), uses.end(), start,
	    [](const Memory_use &use, std::uint64_t s) { return use.start < s; });
	// Both bounds must match; a mapping that shares only its start is not taken.
	if (at != uses.end() && at->start == start && at->end == end)
		return &*at;
	for (const Memory_use &use : uses)   // an smaps out of order
		if (use.start == start && use.end == end)
			return &use;
	return nullptr;
}

std::vector<std::pair<std::string, std::uint64_t>>
parse_status(std::string_view status)
{
	std::vector<std::pair<std::string, std::uint64_t>> sizes;
	while (!status.empty()) {
		std::string_view line = next_line(status), name;
		std::uint64_t bytes = 0;
		if (size_field(line, name, bytes))
			sizes.emplace_back(std::string(name), bytes);
	}
	return sizes;
}

std::optional<std::uint64_t>
status_size(const std::vector<std::pair<std::string, std::uint64_t>> &sizes, std::string_view name)
{
	// The first of two equal names wins.
	for (const auto &[n, bytes] : sizes)
		if (n == name)
			return bytes;
	return std::nullopt;
}

std::optional<std::uint64_t>
parse_sysctl_number(std::string_view text)
{
	// One newline may end the text; a blank or a second newline makes whole_number refuse it.
	if (!text.empty() && text.back() == '\n')
		text.remove_suffix(1);
	return whole_number(text);
}

std::uint64_t
stack_guard_gap(std::string_view cmdline, std::uint64_t page_size)
{
	// The default stands unless a word replaces it: with pages of 4096 bytes the gap is 1048576.
	std::uint64_t pages = 256;
	const std::string_view key = "stack_guard_gap=";
	while (!cmdline.empty()) {
		std::size_t end = std::min(cmdline.find_first_of(" \n"), cmdline.size());
		std::string_view word = cmdline.substr(0, end);
		cmdline.remove_prefix(std::min(end + 1, cmdline.size()));
		if (word == "--")
			break;   // what follows is for init, not the kernel
		// The last usable setting wins; one that is no number, or too large, leaves the earlier
		// value.
		if (word.substr(0, key.size()) == key) {
			std::optional<std::uint64_t> n = whole_number(word.substr(key.size()));
			// The maximum avoids a division by zero for a page size of 0, and the bound keeps the
			// final product from wrapping.
			if (n && *n <= std::numeric_limits<std::uint64_t>::max() / std::max<std::uint64_t>(page_size, 1))
				pages = *n;
		}
	}
	return pages * page_size;
}
