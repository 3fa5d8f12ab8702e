// The place mode's printers: a run's lines in the kernel's map of its
// process, and what lies inside the mappings, as a table, a picture and JSON.
#ifndef LAYOUT_H
#define LAYOUT_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modes/observe.h"
#include "modes/place/explained.h"
#include "proc/memory.h"

// What the table shows besides the lines: the program's sections, every
// mapping's memory, the gaps.
struct Table_parts {
	bool sections = false, memory = false, gaps = false;
};

// inside: what was read inside the mappings, if anything (the timeline
// and the tests give a map alone).
std::string table(const Layout &layout, const Explanation &inside = Explanation{}, const Table_parts &parts = {});
std::string svg(const Layout &layout, const Explanation &inside = Explanation{});

// The same as JSON: the lines, each with the index of the mapping that holds
// it (or null) and what it is, the mappings, each with its kind as the
// pictures colour it and its memory, the gaps and the program's sections.
std::string json(const Layout &layout, const std::string &program, const Explanation &inside = Explanation{});
// The same, appended to text; its mappings are written one at a time, so
// that what it holds besides the text is one mapping's worth.
void json(std::string &text, const Layout &layout, const std::string &program, const Explanation &inside = Explanation{});

// An explanation in words, one phrase each: "main+0x0", "in .text+0x90",
// "file offset 0x1090", ...; the table joins them, the picture's hover text
// lists them.
std::vector<std::string> phrases(const Layout &layout, const Explanation &inside, const Explained &e);

// Mapping k's memory in words, as the table writes it with --memory:
// "resident 4.0 KiB, dirty 4.0 KiB, swapped 0 bytes (smaps)"; "" where it
// was not read.
std::string memory_words(const Explanation &inside, std::size_t k);

// What the kernel keeps free in a gap, in words: its lowest pages, below
// vm.mmap_min_addr; the stack's guard gap.
std::vector<std::string> gap_notes(const Layout &layout, const Explanation &inside, const Gap &g);

#endif
