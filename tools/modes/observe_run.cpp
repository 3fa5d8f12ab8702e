#include "modes/observe.h"

#include "proc/proc_files.h"

Observation
observe(std::string_view out, const Proc_view &proc, Lines lines, unsigned pointer_bits)
{
	Observation seen;
	report::addresses addresses{};
	std::vector<report::Line> own;
	if (out.size() > report::max_bytes)
		seen.no_lines = "more than " + std::to_string(report::max_bytes) + " bytes of output";
	else if (lines == Lines::own)
		seen.no_lines = report::parse_any(out, own, "\n", pointer_bits / 8);
	else
		seen.no_lines = report::parse(out, addresses);
	if (!seen.no_lines.empty() && lines == Lines::report)
		seen.no_lines = "not an address report: " + seen.no_lines;
	if (!seen.no_lines.empty())
		return seen;
	seen.map = proc.maps.empty() ? Observation::Map::unread
	    : proc.maps.size() > max_map_bytes ? Observation::Map::too_large : Observation::Map::read;
	std::vector<Mapping> mappings;
	if (seen.map == Observation::Map::read)
		mappings = parse_maps(proc.maps);
	seen.layout = lines == Lines::own ? join(std::move(own), std::move(mappings)) : join(addresses, std::move(mappings));
	seen.from_this_process = !has_text(seen.layout) || text_in_program(seen.layout, proc.exe, proc.exe_inode);
	return seen;
}
