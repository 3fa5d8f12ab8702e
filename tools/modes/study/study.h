// The study of many runs: how far each line moves, and what moves together.
// Everything here is a pure function of the runs' addresses and maps,
// except read_kernel, which asks the running kernel.
#ifndef STUDY_H
#define STUDY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modes/place/layout.h"
#include "render/json.h"
#include "report/report_form.h"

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
	// Values seen before: runs minus distinct. For addresses, from them,
	// the number of equally likely positions that would repeat as often, as
	// log2, when 1 < distinct < runs, and its 95 % range; with no repeat,
	// only the range's low end.
	std::size_t repeats = 0;
	std::optional<double> collision_bits, collision_low, collision_high;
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
double collision_bits(double distinct, std::size_t runs);

// The 95 % range of collision_bits(runs - repeats, runs): the repeats taken
// as a Poisson count. The high end is nullopt where no repeat bounds it.
std::pair<double, std::optional<double>> collision_range(std::size_t repeats, std::size_t runs);

// Why runs gave no report, each reason completing "K of N runs ...":
// "wrote no report", "timed out", "were killed by signal 11".
using Failures = std::map<std::string, std::size_t>;

// The places a run's map and /proc/PID/stat give, beside its report.
enum place : std::size_t {
	c_library,        // the first mapping of libc.so
	loader,           // the first mapping of the dynamic loader, ld-*.so
	vdso,             // [vdso]
	first_anonymous,  // the lowest anonymous mapping above the heap
	start_brk,        // where the brk heap starts
	stack_top,        // the end of [stack]
	arg_start,        // where the arguments start
	env_start,        // where the environment starts
	places
};

using Places = std::array<std::optional<std::uint64_t>, places>;

// The mapping that holds a line in one run: where it starts, and its name
// as the study shows it ("[heap]", "anonymous", a file's last component),
// which outlives the run.
struct Holder {
	std::uint64_t start = 0;
	std::string_view name;
};

// A holder's name kept for as long as this process runs, once for every
// run that has it, and cut to its first 64 bytes: a program that names
// its mappings at will adds little to a study of a million runs.
std::string_view kept_name(std::string_view name);

struct Run {
	report::addresses lines{};
	bool mapped = false;   // its map was read: places and holders are set
	Places places;
	std::array<std::optional<Holder>, report::lines> holders;   // nullopt: in no mapping
	// Lines of the program's own, where those were studied: their
	// addresses in its order and, where its map was read, the name of the
	// mapping that holds each ("" for none). lines and holders are unused.
	std::vector<std::uint64_t> own{};
	std::vector<std::string_view> own_in{};
};

// A run's places and holders, from its map and its /proc/PID/stat.
Run mapped_run(const report::addresses &lines, const std::vector<Mapping> &mappings,
    std::string_view stat);

// The same for a program's own lines.
Run mapped_run(const std::vector<std::uint64_t> &own, const std::vector<Mapping> &mappings,
    std::string_view stat);

// What was studied: the program and the variables set for it.
struct Subject {
	std::string program;
	std::vector<std::string> environment;
	bool held = false;   // each run was held at its exit for its map
	// The labels of the program's own lines, each run's in its order,
	// where those were studied instead of the six of a report.
	std::vector<std::string> labels{};
};

// One row of the study: a line of the report, or a place.
struct Row {
	std::string name;                          // "TEXT", "HEAP 1", "C library"
	std::size_t present = 0;                   // the runs that have it
	Spread spread;                             // over those runs
	std::map<std::string, std::size_t> lies_in;   // a line's mappings, and in how many runs
	// For each bit, bit 0 first: in how many of the runs that have the row,
	// after the first of them, it differed from the run before; compared
	// is how many such runs there were.
	std::array<std::size_t, 64> bit_changes{};
	std::size_t compared = 0;
};

struct Study {
	Subject subject;
	Kernel kernel;
	unsigned pointer_bits = 64;
	std::size_t runs = 0;       // the runs with a report, which the figures come from
	std::size_t mapped = 0;     // of them, those whose map was read
	Failures failed;
	bool randomisation_off = false;
	// The six lines first (or the program's own, line_rows of them), then,
	// if the runs were held or any run's map was read, the places.
	std::vector<Row> rows;
	std::size_t line_rows = report::lines;
	// pairs[a][b], a < b: the spread of row b minus row a, over the runs
	// that have both
	std::vector<std::vector<Spread>> pairs;
	// For each pair within a region: the runs whose two lines lay in
	// different mappings (not counted for the code and its data, which
	// have mappings of their own by design).
	std::array<std::size_t, report::within_region.size()> apart{};
	std::vector<std::string> findings;
	// The first runs as they came, at most sample_runs of them: each row's
	// value in each, or nullopt where the run has none. For a page that
	// sets two runs side by side.
	std::vector<std::vector<std::optional<std::uint64_t>>> sample;
};

constexpr std::size_t sample_runs = 20;

Study make_study(const std::vector<Run> &runs, const Failures &failed, const Kernel &kernel,
    unsigned pointer_bits, const Subject &subject = {});
Study make_study(const std::vector<report::addresses> &runs, const Failures &failed,
    const Kernel &kernel, unsigned pointer_bits, const Subject &subject = {});

// The spread of b minus a, for any two rows.
const Spread &difference(const Study &study, std::size_t a, std::size_t b);

// At most how many bits are left to guess of row target once row known is
// known: no more than target has alone, nor than target - known spreads
// over. nullopt where no run has both.
std::optional<double> bits_left(const Study &study, std::size_t target, std::size_t known);

// A line's name where two share a label: "TEXT", "HEAP 1", "HEAP 2".
std::string name(report::line i);

// The same for each of a program's own lines.
std::vector<std::string> names(const std::vector<std::string> &labels);

// What each place is, as the study names it and says it.
extern const std::array<const char *, places> place_names;
extern const std::array<const char *, places> place_meanings;

// The bits of a spread high to low, pointer_bits of them: '0' and '1' where
// the bit is fixed, '*' where it changes.
std::string bit_strip(const Spread &spread, unsigned pointer_bits);

std::string text(const Study &study);
std::string json(const Study &study);

// json() with the sample of runs beside it, as "sample": {"pointer_bits",
// "runs": each run's row values (null for none), "bits": for each row,
// {"compared", "changed": per bit, bit 0 first}}. For the page of --html,
// which compares two runs.
render::json::value json_with_sample(const Study &study);
std::string svg(const Study &study);

} // namespace study

#endif
