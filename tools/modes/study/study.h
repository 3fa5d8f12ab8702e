// The study of many runs: how far each line moves, and what moves together.
// A study counts its runs as they come (Counts) and keeps no run once
// counted; make_study turns the counts into its figures and findings, and
// text, json and svg print them. Everything here is a pure function of the
// runs' addresses and maps. The parts: statistics.h (how values spread),
// places.h (what a run's map and stat give), findings.cpp (what the figures
// say, in words), counts.cpp (combining runs), and a printer for each
// format (study_text.cpp, study_json.cpp, study_svg.cpp).
#ifndef STUDY_H
#define STUDY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modes/study/places.h"
#include "modes/study/statistics.h"
#include "render/json.h"
#include "report/report_form.h"

namespace study {

// Why runs gave no report, each reason completing "K of N runs ...":
// "wrote no report", "timed out", "were killed by signal 11".
using Failures = std::map<std::string, std::size_t>;


// How many of a study's first runs it keeps as they were.
constexpr std::size_t sample_runs = 20;

// The runs of a study as they are counted: for each row (the lines, then
// the places) and for each pair of rows a Tally, the mappings that held
// each line and how often, how often each bit of a row changed from one
// run to the next, and the first sample_runs runs' rows as they were. Memory does not grow with the runs: each Tally keeps at most a
// share of a budget of 2^22 slots (48 MiB), 16,384 slots (192 KiB) at most,
// and grows to it only as distinct values come; with the six lines, 105
// tallies take 20 MiB at most.
struct Counts {
	// line_rows: the six of a report, or the number of a program's own
	// lines (own_lines).
	Counts(std::size_t line_rows, bool own_lines, unsigned pointer_bits);

	void add(const Run &run);

	std::size_t line_rows;
	bool own_lines;
	unsigned pointer_bits;
	std::size_t runs = 0, mapped = 0;
	std::vector<Tally> rows;    // line_rows + places of them
	std::vector<Tally> pairs;   // for a < b, at pair_index(a, b)
	std::vector<std::map<std::string, std::size_t>> lies_in;   // for each line
	std::array<std::size_t, report::within_region.size()> apart{};
	std::vector<std::vector<std::optional<std::uint64_t>>> sample;   // each run's rows
	std::vector<std::optional<std::uint64_t>> last;   // each row's value in the last run that had it
	std::vector<std::array<std::size_t, 64>> bit_changes;   // each row's, bit 0 first
	std::vector<std::size_t> compared;
	std::array<Library, libraries> libraries_seen;   // as the last run that had each gave it

	std::size_t pair_index(std::size_t a, std::size_t b) const;
};

// A run's value in row i of counts, or nullopt where it has none.
std::optional<std::uint64_t> row_value(const Counts &counts, const Run &run, std::size_t i);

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
	std::array<Library, libraries> libraries_seen;   // the C library's and the loader's files
	std::vector<std::string> findings;
	// The first runs counted, at most sample_runs of them, in the order they
	// ended: each row's value in each, or nullopt where the run has none.
	// For a page that sets two runs side by side.
	std::vector<std::vector<std::optional<std::uint64_t>>> sample;
};

// threads: how many make its spreads (each sorts what its tally kept:
// from some thousands of runs, a hundred of them are most of the study's
// end); 1 makes them on the calling thread alone.
Study make_study(const Counts &counts, const Failures &failed, const Kernel &kernel,
    const Subject &subject = {}, unsigned threads = 1);
Study make_study(const std::vector<Run> &runs, const Failures &failed, const Kernel &kernel,
    unsigned pointer_bits, const Subject &subject = {});
Study make_study(const std::vector<report::addresses> &runs, const Failures &failed,
    const Kernel &kernel, unsigned pointer_bits, const Subject &subject = {});

// Why a study of runs runs has no report to count, in words: what became
// of them ("3 of 3 runs did not exit in time; ..."), from its failures.
std::string no_report(const Study &study, std::size_t runs, bool any_lines);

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

// The bits of a spread high to low, pointer_bits of them: '0' and '1' where
// the bit is fixed, '*' where it changes.
std::string bit_strip(const Spread &spread, unsigned pointer_bits);

std::string text(const Study &study);

// The page's plain HTML of the study (for a browser without JavaScript):
// how far each row moves, and the findings.
std::string plain(const Study &study);
std::string json(const Study &study);

// json() as a value, for the page of --html, which compares two runs from
// its "sample".
render::json::value json_with_sample(const Study &study);
std::string svg(const Study &study);

} // namespace study

#endif
