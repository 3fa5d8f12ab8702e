// Joins the six lines of an address_report run with the kernel's map of the
// same process, and shows the result as a table and as a picture.
#ifndef LAYOUT_H
#define LAYOUT_H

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

std::string table(const Layout &layout);
std::string svg(const Layout &layout);

#endif
