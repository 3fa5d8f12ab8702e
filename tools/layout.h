// Joins the six lines of an address_report run with the kernel's map of the
// same process, and draws the result.
#ifndef LAYOUT_H
#define LAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

struct Mapping {
	std::uint64_t start = 0, end = 0;   // [start, end)
	std::string perms, name;            // name: a file, [heap], [stack], or ""
};

struct Sample {
	std::string line;    // as the program wrote it
	std::string label;   // TEXT, STATIC DATA, HEAP or STACK
	std::uint64_t address = 0;
	int mapping = -1;    // index of the mapping that holds it, -1 for none
};

// The lines of /proc/<pid>/maps.
std::vector<Mapping> parse_maps(const std::string &maps);

// The six report lines, or "" and an error in why.
std::vector<Sample> parse_report(const std::string &report, std::string &why);

// The index of the mapping that holds address, or -1 for none.
int holding(const std::vector<Mapping> &mappings, std::uint64_t address);

// Sets each sample's mapping.
void join(std::vector<Sample> &samples, const std::vector<Mapping> &mappings);

// A size in bytes as people read it: "4 KiB", "1.5 GiB".
std::string human_size(std::uint64_t bytes);

std::string table(const std::vector<Sample> &samples, const std::vector<Mapping> &mappings);
std::string svg(const std::vector<Sample> &samples, const std::vector<Mapping> &mappings);

#endif
