// The model of an explained run: what an address is inside the mapping
// that holds it (its symbol, section, chunk, frame), and what the explainer
// says of the whole map. Made by place::explain (inside.h), read by the
// place mode's printers (layout.h) and the compare mode's.
#ifndef PLACE_EXPLAINED_H
#define PLACE_EXPLAINED_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proc/maps.h"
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

// What the explainer says of a run: each line and each address asked
// about, each mapping's memory, the gaps between them, the program's
// sections and the kernel's settings, from what was read while the process
// was held at its exit; empty where it was not asked for (a map alone, as
// the tests give).
struct Explanation {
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

#endif
