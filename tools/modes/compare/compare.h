// Two runs side by side (--compare): two programs, or one program under two
// settings. What differs line by line (the mapping kind that holds each
// line, its offset into it, its distance to the next line), what differs in
// the maps (mappings only one has, a file at another place, sizes), and a
// sentence for each thing the build or the setting changed. Pure functions
// of the two placed runs, linear in their lines and maps (n log n to sort).
#ifndef COMPARE_H
#define COMPARE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modes/place/layout.h"
#include "modes/study/study.h"
#include "render/json.h"

namespace compare {

// What the program's ELF header says of how it was built.
struct Build {
	bool read = false;                 // the header could be read
	bool position_independent = false; // ELF type DYN, else EXEC
	bool dynamic = false;              // names an interpreter
};

// One of the two runs.
struct Side {
	std::string program;               // as it ran
	std::string exe;                   // the file it ran at its exit (a script's exec), "" not known
	std::vector<std::string> settings; // what it ran with, in words: "LD_PRELOAD=...", "randomisation off"
	Build build;
	bool randomised = true;            // run without ADDR_NO_RANDOMIZE
	Layout layout;
	Explanation inside;
	unsigned pointer_bits = 64;
};

// A line in one run: where it lies, and in what.
struct Held {
	std::uint64_t address = 0;
	int mapping = -1;                  // index into the side's mappings, or -1
	std::string kind;                  // render::svg's name: "code", "heap", ...; "" in none
	std::string in;                    // the mapping: a file's last component, "[heap]", "anonymous"
	std::uint64_t offset = 0;          // into the mapping
	// The next line's address less this one's, where it lies in the same
	// mapping or file; nullopt where not.
	std::optional<std::uint64_t> to_next;
};

// A line both runs wrote (the i-th of its label in each).
struct Line {
	std::string label;                 // "HEAP 1", "STACK 2", or a program's own label
	Held a, b;
	bool kind = false, offset = false, distance = false;   // where they differ
};

// A difference of the maps, by what each mapping holds: a file, [heap],
// [stack], [vdso]..., the program's own file, or the anonymous ones.
struct Mapped {
	enum What { only_a, only_b, moved, resized } what;
	std::string name;                  // as shown: "libc.so.6", "the program's file", "anonymous"
	std::uint64_t a_start = 0, b_start = 0;   // its lowest start in each
	std::uint64_t a_size = 0, b_size = 0;     // the size of all its mappings in each
	std::size_t a_count = 0, b_count = 0;     // how many mappings it takes
};

struct Comparison {
	std::vector<Line> lines;
	std::vector<std::string> only_a, only_b;   // labels one run wrote and the other did not
	std::vector<Mapped> maps;
	std::vector<std::string> summary;   // what changed, a sentence each
};

Comparison compare(const Side &a, const Side &b);

// The comparison as a table, the maps' differences and the sentences, each
// line within line_columns.
std::string text(const Side &a, const Side &b, const Comparison &c);

// One document of kind "compare": both runs (each as the one run's JSON
// gives it), their settings, and the differences.
render::json::value json(const Side &a, const Side &b, const Comparison &c);

// Two maps side by side on one address axis, a row for each stretch where
// either changes, coloured by the one scheme, the lines marked in each.
std::string svg(const Side &a, const Side &b, const Comparison &c);

// With --runs: the two studies row by row, each row's figures for A and
// for B, and whether its randomisation differs: it moves in one and not in
// the other, or the bits that change in it differ in number by more than
// two (a few runs may leave a bit of a wide range unchanged by chance).
struct Study_row {
	std::string name;
	std::size_t a_distinct = 0, b_distinct = 0;
	unsigned a_changing = 0, b_changing = 0;   // bits that changed between runs
	bool a_present = false, b_present = false;
	bool differs = false;
};

std::vector<Study_row> compare(const study::Study &a, const study::Study &b);
// a and b: each run as the header names it, its settings after it.
std::string text(const study::Study &a, const study::Study &b, const std::vector<Study_row> &rows,
    const std::string &shown_a, const std::string &shown_b);
render::json::value json(const study::Study &a, const study::Study &b, const std::vector<Study_row> &rows);

} // namespace compare

#endif
