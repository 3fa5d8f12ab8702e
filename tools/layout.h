// Joins the six lines of an address_report run with the kernel's map of the
// same process, and shows the result as a table and as a picture.
#ifndef LAYOUT_H
#define LAYOUT_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report_form.h"

struct Mapping {
	std::uint64_t start = 0, end = 0;   // [start, end)
	std::string perms, name;            // name: a file, [heap], [stack], or ""
	std::uint64_t inode = 0;            // of the file, 0 for none
	std::string line;                   // the whole line of the map
};

// The mappings of a /proc/<pid>/maps text. A line that is not one is left
// out. Takes time linear in the input, whatever it is.
std::vector<Mapping> parse_maps(std::string_view maps);

// The index of the mapping that holds address, or -1 for none.
int holding(const std::vector<Mapping> &mappings, std::uint64_t address);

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
// virtual address width where it tells it (x86 does, in /proc/cpuinfo), or
// 0; and whether the kernel is a 64-bit one. 0 where it cannot be told.
std::uint64_t user_space_end(const std::vector<Mapping> &mappings, unsigned pointer_bits,
    unsigned virtual_bits, bool kernel_64);

// A size in bytes as people read it: "4 KiB", "1.5 GiB".
std::string human_size(std::uint64_t bytes);

// The colour a mapping is drawn in, by what it is: heap, stack, code,
// writable, read-only, no access.
const char *colour(const Mapping &m);

std::string table(const Layout &layout);
std::string svg(const Layout &layout);

#endif
