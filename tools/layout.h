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
};

Layout join(const report::addresses &addresses, std::vector<Mapping> mappings);

// Whether TEXT lies in an executable mapping of the program's file, named
// by its path, or where that is too long to be had, by its inode: if not, the
// report came from another process than the one whose map this is.
bool text_in_program(const Layout &layout, const std::string &path, std::uint64_t inode = 0);

// A size in bytes as people read it: "4 KiB", "1.5 GiB".
std::string human_size(std::uint64_t bytes);

std::string table(const Layout &layout);
std::string svg(const Layout &layout);

#endif
