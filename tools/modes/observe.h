// One observation of a run: what it wrote read as lines, joined with the
// kernel's map of its process as it was at its exit, and judged whether the
// lines came from that process. Every mode places lines this way: the one
// run, each run of a study, the checker's runs and the timeline's end.
#ifndef MODES_OBSERVE_H
#define MODES_OBSERVE_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proc/maps.h"
#include "report/report_form.h"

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
	// The program that ran, which the picture's title names; empty where
	// not known.
	std::string program{};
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
// virtual address width where it tells it (x86 does, in what it says of its processors), or
// 0; and whether the kernel is a 64-bit one. 0 where it cannot be told.
std::uint64_t user_space_end(const std::vector<Mapping> &mappings, unsigned pointer_bits,
    unsigned virtual_bits, bool kernel_64);

struct Observation {
	// "" where what the run wrote holds the lines, or why it does not:
	// "not an address report: 5 lines instead of 6", "more than 4096 bytes of
	// output", "no line of the form LABEL: 0xHEX".
	std::string no_lines;
	// Whether the map was read at its exit, within max_map_bytes.
	enum class Map { read, unread, too_large } map = Map::unread;
	// Whether the lines came from the process whose map it is: their TEXT
	// line, if they have one, lies in its program's code.
	bool from_this_process = false;
	// The lines joined with the map (with no mappings where it was not read).
	Layout layout{};
	bool placed() const { return no_lines.empty() && map == Map::read && from_this_process; }
};

// Observes a run from its model at its exit: its lines (read once, when
// its run ended) joined with its map, and judged whether they came from
// it. Pure: reads nothing; copies the map where the lines were read.
// Linear in the lines and the map. Linux only.
struct Held_process;
Observation observe(const Held_process &held);

#endif
