// Joins the six lines of an address_report run with the kernel's map of the
// same process, and shows the result as a table and as a picture.
#ifndef LAYOUT_H
#define LAYOUT_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proc/maps.h"
#include "proc/memory.h"
#include "report/report_form.h"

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
	};
	std::optional<Frame> frame;
	std::vector<std::string> unknown;
};

// A section of the program's own file where the run placed it.
struct Placed_section {
	std::string name;
	std::uint64_t start = 0, end = 0;
	std::optional<std::uint64_t> file_offset;  // none for one that takes no room in the file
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
	std::vector<std::pair<std::string, std::uint64_t>> status;   // /proc/PID/status's sizes
	std::optional<std::uint64_t> mmap_min_addr;
	std::uint64_t stack_guard_gap = 0;
	std::string allocator;                     // whose malloc the process uses, "" not known
};

struct Layout {
	report::addresses addresses;
	std::vector<Mapping> mappings;
	std::array<int, report::lines> holder;   // index into mappings, or -1
	// Where the process's own part of the address space ends (what lies
	// above is the kernel's, or no address at all); 0 where not known.
	std::uint64_t user_end = 0;
	// A program's own lines, in its order, and the mapping that holds each
	// (or -1); empty for a report of six lines, which the above hold.
	std::vector<report::Line> own{};
	std::vector<int> own_holder{};
	Inside inside{};
};

Layout join(const report::addresses &addresses, std::vector<Mapping> mappings);

// The same for a program's own lines; addresses and holder are left
// zero and -1.
Layout join(std::vector<report::Line> lines, std::vector<Mapping> mappings);

// Whether the layout has a TEXT line: a report always has; a program's own
// lines where one of them is labelled TEXT.
bool has_text(const Layout &layout);

// Whether TEXT (of a program's own lines, the first so labelled) lies in an
// executable mapping of the program's file, named by its path, or where
// that is too long to be had, by its inode: if not, the report came from
// another process than the one whose map this is.
bool text_in_program(const Layout &layout, const std::string &path, std::uint64_t inode = 0);

// Where a process's own part of the address space ends, from its map and
// from what the machine says: the program's pointer width; the machine's
// virtual address width where it tells it (x86 does, in /proc/cpuinfo), or
// 0; and whether the kernel is a 64-bit one. 0 where it cannot be told.
std::uint64_t user_space_end(const std::vector<Mapping> &mappings, unsigned pointer_bits,
    unsigned virtual_bits, bool kernel_64);

// What the table shows besides the lines: the program's sections, every
// mapping's memory, the gaps.
struct Table_parts {
	bool sections = false, memory = false, gaps = false;
};

std::string table(const Layout &layout, const Table_parts &parts = {});
std::string svg(const Layout &layout);

// An explanation in words, one phrase each: "main+0x0", "in .text+0x90",
// "file offset 0x1090", ...; the table joins them, the picture's hover text
// lists them.
std::vector<std::string> phrases(const Layout &layout, const Explained &e);

#endif
