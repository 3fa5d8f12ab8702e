/*
 * Turns what a run wrote and its process's map into an Observation. Both overloads read the lines
 * first and return at once if that fails, leaving the map marked unread. Otherwise they settle the
 * map's state, then join lines and mappings and judge whether they belong together.
 */
#include "modes/observe.h"

#include "proc/proc_files.h"

namespace {

// What the run wrote, read as lines: "" and them, or why there are none.
std::string
read_lines(std::string_view out, Lines lines, unsigned pointer_bits, report::addresses &addresses,
    std::vector<report::Line> &own)
{
	std::string why;
	// The size is checked before either parser runs, so output over the limit is never parsed.
	if (out.size() > report::max_bytes)
		why = "more than " + std::to_string(report::max_bytes) + " bytes of output";
	else if (lines == Lines::own)
		why = report::parse_any(out, own, "\n", pointer_bits / 8);
	else
		why = report::parse(out, addresses);
	return why.empty() || lines == Lines::own ? why : "not an address report: " + why;
}

// The lines joined with the map, and whether they came from this process.
void
place(Observation &seen, Lines lines, report::addresses &addresses, std::vector<report::Line> &own,
    std::vector<Mapping> mappings, const std::string &exe, std::uint64_t exe_inode)
{
	seen.layout = lines == Lines::own ? join(std::move(own), std::move(mappings)) : join(addresses, std::move(mappings));
	// Own lines with no TEXT have nothing to check against the program and count as this
	// process's.
	seen.from_this_process = !has_text(seen.layout) || text_in_program(seen.layout, exe, exe_inode);
}

} // namespace

Observation
observe(std::string_view out, std::vector<Mapping> mappings, const std::string &exe, std::uint64_t exe_inode,
    Lines lines, unsigned pointer_bits)
{
	Observation seen;
	report::addresses addresses{};
	std::vector<report::Line> own;
	seen.no_lines = read_lines(out, lines, pointer_bits, addresses, own);
	if (!seen.no_lines.empty())
		return seen;
	// Set before the next statement moves mappings away, after which their emptiness would say
	// nothing.
	seen.map = mappings.empty() ? Observation::Map::unread : Observation::Map::read;
	place(seen, lines, addresses, own, std::move(mappings), exe, exe_inode);
	return seen;
}

Observation
observe(std::string_view out, const Proc_view &proc, Lines lines, unsigned pointer_bits)
{
	Observation seen;
	report::addresses addresses{};
	std::vector<report::Line> own;
	seen.no_lines = read_lines(out, lines, pointer_bits, addresses, own);
	if (!seen.no_lines.empty())
		return seen;
	seen.map = proc.maps.empty() ? Observation::Map::unread
	    : proc.maps.size() > max_map_bytes ? Observation::Map::too_large : Observation::Map::read;
	// Stays empty unless the map was read; the lines are still joined, but with no mappings to
	// hold them.
	std::vector<Mapping> mappings;
	if (seen.map == Observation::Map::read)
		mappings = parse_maps(proc.maps);
	place(seen, lines, addresses, own, std::move(mappings), proc.exe, proc.exe_inode);
	return seen;
}
