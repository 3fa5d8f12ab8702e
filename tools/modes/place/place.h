// One run held at its exit, its lines placed in the map of its process, and
// what lies inside the mappings: what the default mode shows, and what
// --compare sets beside another. Linux only.
#ifndef PLACE_H
#define PLACE_H

#include <cstdint>
#include <string>
#include <vector>

#include "modes/place/inside.h"
#include "modes/place/layout.h"
#include "process/runner.h"

namespace place {

struct Placed {
	// "" where the lines were placed, or why not, as one message says it
	// ("\"./a\": not an address report: 5 lines instead of 6").
	std::string failure;
	// "" or what it did to its own code before it exited (its TEXT line's
	// mapping unmapped or made not executable): placed all the same, and
	// said as its one line.
	std::string own_code_changed;
	Ended ended;
	Layout layout;       // its program the one run
	Explanation inside;
	std::string exe;     // the file it ran at its exit, as /proc names it
	unsigned pointer_bits = 64;
};

// Runs command traced, held as it writes each line and at its exit, and
// places what it wrote: the six lines, or with any_lines its own; at lists
// the addresses also explained. shown is the program as messages quote it;
// memory, whether what the kernel says of its memory is read (smaps, at
// 10,000 mappings twenty times the map). Costs one traced run, stopped at
// its writes to its standard output and its exit, and the reading of its
// map and ELF files.
Placed place_run(const Command &command, const std::string &shown, bool any_lines,
    const std::vector<std::uint64_t> &at = {}, bool memory = true);

} // namespace place

#endif
