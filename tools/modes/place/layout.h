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
#include "proc/memory.h"

// What an address is, inside the mapping that holds it (or the gap), as far
// as the kernel's map, the ELF files and the held process's memory tell it.
// Each field is what is known; unknown says what is not, and why.
struct Explained {
	std::uint64_t address = 0;
	int mapping = -1;                          // index into the layout's mappings, or -1
	int gap = -1;                              // index into its gaps where no mapping holds it
	std::optional<std::uint64_t> file_offset;  // in the mapped file
	std::string region;                        // what the mapping or the gap is, in words
	// In the image of an ELF file the process has mapped:
	std::string object;                        // its path, "" for none
	bool own = false;                          // the program's own file
	std::string symbol;                        // and the offset into it
	std::uint64_t symbol_offset = 0;
	bool function = false;
	std::string section;                       // and the offset into it
	std::uint64_t section_offset = 0;
	// A block of the allocator: its chunk, where it can be known.
	struct Chunk {
		std::string allocator;                 // "glibc", or the file that defines malloc
		std::optional<std::uint64_t> size_word;   // the word before the block
		std::uint64_t start = 0, size = 0;     // glibc's: the chunk, from its header
		bool previous_in_use = false, mmapped = false, other_arena = false;
		std::string next;                      // what it says of the next line's distance
	};
	std::optional<Chunk> chunk;
	// A place on a stack: the frame that held it when it was written.
	struct Frame {
		std::uint64_t slot = 0;                // where the return address lies
		std::uint64_t return_address = 0;
		std::string returns_into;              // "main+0x2e"
		std::string function;                  // the one called there, whose frame it is ("" unknown)
		bool at_write = false;                 // read as the line was written, not at the exit
		bool confirmed = false;                // a frame above called the function it returns into
	};
	std::optional<Frame> frame;
	std::vector<std::string> unknown;
};

// A section of the program's own file where the run placed it.
struct Placed_section {
	std::string name;
	std::uint64_t start = 0, end = 0;
	std::optional<std::uint64_t> file_offset;  // none for one that takes no room in the file
	bool per_thread = false;                   // thread-local (.tdata, .tbss): each thread's copy lies elsewhere
};

// Everything inside the mappings, read while the process was held at its
// exit; empty where it was not asked for (a map alone, as the tests give).
struct Inside {
	bool read = false;
	std::vector<Explained> lines;              // one for each line, in their order
	std::vector<Explained> at;                 // one for each address asked about
	std::vector<std::optional<Memory_use>> memory;   // one for each mapping
	std::vector<Gap> gaps;
	std::vector<Placed_section> sections;      // of the program's own file
	std::string sections_unknown;              // why there are none
	std::vector<std::pair<std::string, std::uint64_t>> status;   // its status's sizes
	std::optional<std::uint64_t> mmap_min_addr;
	std::uint64_t stack_guard_gap = 0;
	std::string allocator;                     // whose malloc the process uses, "" not known
};

// What the table shows besides the lines: the program's sections, every
// mapping's memory, the gaps.
struct Table_parts {
	bool sections = false, memory = false, gaps = false;
};

// inside: what was read inside the mappings, if anything (the timeline
// and the tests give a map alone).
std::string table(const Layout &layout, const Inside &inside = Inside{}, const Table_parts &parts = {});
std::string svg(const Layout &layout, const Inside &inside = Inside{});

// The same as JSON: the lines, each with the index of the mapping that holds
// it (or null) and what it is, the mappings, each with its kind as the
// pictures colour it and its memory, the gaps and the program's sections.
std::string json(const Layout &layout, const std::string &program, const Inside &inside = Inside{});
// The same, appended to text; its mappings are written one at a time, so
// that what it holds besides the text is one mapping's worth.
void json(std::string &text, const Layout &layout, const std::string &program, const Inside &inside = Inside{});

// An explanation in words, one phrase each: "main+0x0", "in .text+0x90",
// "file offset 0x1090", ...; the table joins them, the picture's hover text
// lists them.
std::vector<std::string> phrases(const Layout &layout, const Inside &inside, const Explained &e);

// Mapping k's memory in words, as the table writes it with --memory:
// "resident 4.0 KiB, dirty 4.0 KiB, swapped 0 bytes (smaps)"; "" where it
// was not read.
std::string memory_words(const Inside &inside, std::size_t k);

// What the kernel keeps free in a gap, in words: its lowest pages, below
// vm.mmap_min_addr; the stack's guard gap.
std::vector<std::string> gap_notes(const Layout &layout, const Inside &inside, const Gap &g);

#endif
