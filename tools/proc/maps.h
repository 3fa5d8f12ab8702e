// The kernel's map of a process (platform.h's File::maps, in Linux's
// form), as a list of mappings.
// Pure functions over its text: no file is read here.
#ifndef PROC_MAPS_H
#define PROC_MAPS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Mapping {
	std::uint64_t start = 0, end = 0;   // [start, end)
	std::string perms, name;            // name: a file, [heap], [stack], or ""
	std::uint64_t inode = 0;            // of the file, 0 for none
	std::string line;                   // the whole line of the map
	std::uint64_t offset = 0;           // into the file, where start lies
};

// Whether two mappings are alike in all but the line of text they were
// read from.
bool same_mapping(const Mapping &a, const Mapping &b);

// The mappings of a maps text. A line that is not one is left
// out. Takes time linear in the input, whatever it is.
std::vector<Mapping> parse_maps(std::string_view maps);

// One line of a maps text (without its newline) into m, whose strings keep
// their storage from line to line; false, with m's fields left in no
// particular state, where the line is not one. Linear in the line.
bool parse_map_line(std::string_view line, Mapping &m);

// The index of the mapping that holds address, or -1 for none, in a map in
// the order of its addresses, each mapping apart from the next, as the
// kernel writes it (and parse_maps keeps it): a binary search, log n in the
// mappings. In a list of any other order it may miss one, never more.
int holding(const std::vector<Mapping> &mappings, std::uint64_t address);

// A stretch of addresses [start, end) that no mapping holds; an end of 0
// is the top of a 64-bit address space, 2^64 (end - start is its size all
// the same).
struct Gap {
	std::uint64_t start = 0, end = 0;
};

// The holes of a map, by address: below the lowest mapping (from 0),
// between each two, and above the highest up to top where top lies above it
// (0: none above). Takes time n log n in the number of mappings.
std::vector<Gap> gaps(const std::vector<Mapping> &mappings, std::uint64_t top = 0);

// The index into gaps (as gaps() gives them, in order) of the one that
// holds address, or -1: log n in the gaps.
int gap_holding(const std::vector<Gap> &gaps, std::uint64_t address);

// A file's path as the map names it: the kernel writes a newline in a
// name as \012.
std::string map_name(std::string_view path);

#endif
