/*
 * Turns a held process into an Observation: picks the join that fits the kind of lines, then
 * judges by the TEXT line whether they belong to the map.
 */
#include "modes/observe.h"

#include "proc/held_process.h"

Observation
observe(const Held_process &held)
{
	Observation seen;
	const Written &lines = held.lines;
	seen.no_lines = lines.no_lines;
	// Returning here leaves map at unread, even where the held map was read.
	if (!seen.no_lines.empty())
		return seen;
	seen.map = held.map == Held_process::Map::read ? Observation::Map::read
	    : held.map == Held_process::Map::too_large ? Observation::Map::too_large : Observation::Map::unread;
	std::vector<Mapping> mappings;
	if (seen.map == Observation::Map::read)
		mappings = held.mappings;
	seen.layout = lines.kind == Lines::own ? join(lines.own, std::move(mappings)) : join(lines.addresses, std::move(mappings));
	// Own lines without a TEXT label pass, as nothing contradicts them; a six-line report with no
	// mappings fails.
	seen.from_this_process = !has_text(seen.layout) || text_in_program(seen.layout, held.exe, held.exe_inode);
	return seen;
}
