// The study of many runs: how far each line moves, and what moves together.
// Everything here is a pure function of the runs' addresses, except
// read_kernel, which asks the running kernel.
#ifndef STUDY_H
#define STUDY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report_form.h"

namespace study {

// What the kernel says about randomisation; nullopt where it does not say
// (not Linux, no such file, or not readable: mmap_rnd_bits is root's alone).
struct Kernel {
	std::string release;                  // uname's; "" when unknown
	std::optional<int> randomize_va_space;
	std::optional<int> mmap_rnd_bits;
	std::optional<int> mmap_rnd_compat_bits;
	bool no_randomize = false;            // this process's personality has ADDR_NO_RANDOMIZE
};

Kernel read_kernel();

// How a set of address-sized values spreads.
struct Spread {
	std::size_t distinct = 0;
	std::uint64_t fixed_0 = 0, fixed_1 = 0, changing = 0;   // bit masks
	std::uint64_t lowest = 0, highest = 0;
	double entropy_bits = 0;                // log2 of the positions spanned
	std::optional<double> collision_bits;   // from repeats, when 1 < distinct < runs
};

// An address of a line: lowest and highest as unsigned numbers.
Spread of_addresses(std::vector<std::uint64_t> values, unsigned pointer_bits);

// Differences b - a, taken modulo 2^pointer_bits as the machine does. They
// lie on a circle, so lowest and highest bound the shortest arc that holds
// them all: a set around zero spans from its most negative to its most
// positive member, not across the whole range.
Spread of_differences(std::vector<std::uint64_t> values, unsigned pointer_bits);

// The number of equally likely positions that drawing runs times would leave
// distinct of them, as log2: solves distinct = K (1 - (1 - 1/K)^runs) for K.
double collision_bits(std::size_t distinct, std::size_t runs);

// Why runs gave no report, each reason completing "K of N runs ...":
// "wrote no report", "timed out", "were killed by signal 11".
using Failures = std::map<std::string, std::size_t>;

struct Study {
	Kernel kernel;
	unsigned pointer_bits = 64;
	std::size_t runs = 0;       // the runs with a report, which the figures come from
	Failures failed;
	bool randomisation_off = false;
	std::array<Spread, report::lines> lines;
	// pairs[a][b], a < b: the spread of line b minus line a
	std::array<std::array<Spread, report::lines>, report::lines> pairs;
	std::vector<std::string> findings;
};

Study make_study(const std::vector<report::addresses> &runs, const Failures &failed,
    const Kernel &kernel, unsigned pointer_bits);

// A line's name where two share a label: "TEXT", "HEAP 1", "HEAP 2".
std::string name(report::line i);

// The bits of a spread high to low, pointer_bits of them: '0' and '1' where
// the bit is fixed, '*' where it changes.
std::string bit_strip(const Spread &spread, unsigned pointer_bits);

std::string text(const Study &study);
std::string json(const Study &study);
std::string svg(const Study &study);

} // namespace study

#endif
