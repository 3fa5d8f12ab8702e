// A run of a program as a timeline: its map at each system call that changes
// its address space, at each write to its stdout and where main begins, and
// what changed between one and the next. Linux only.
#ifndef STEPS_H
#define STEPS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modes/place/layout.h"
#include "process/runner.h"

namespace steps {

// How a stretch of the address space changed from one map to the next.
enum class Kind { appeared, grew, shrank, went, permissions };

struct Change {
	Kind kind;
	std::uint64_t start = 0, end = 0;   // the stretch that changed, [start, end)
	Mapping before, after;              // what held it (perms, name); after only for appeared, grew, permissions
	std::uint64_t size = 0;             // grew and shrank: the whole mapping's size now
};

// What changed from one map to the next, in address order, each stretch
// told once, whatever the maps hold. Takes time n log n in their size.
std::vector<Change> diff(const std::vector<Mapping> &before, const std::vector<Mapping> &after);

// A change in words: "[heap] appeared at 0x55d0c4a6e000, 132.0 KiB, rw-p".
std::string describe(const Change &change);

struct Step {
	enum What { exec, call, main, line, exit } what = call;
	std::string shown;      // as shown: "brk(+132.0 KiB)", "write(1, 21 bytes)"
	std::string name;       // the system call's: "brk", "write"; "" for main and exit
	std::int64_t result = 0;
	bool failed = false;
	std::string text;       // a line: what it wrote (its first bytes)
	std::vector<Change> changes;
	std::vector<Mapping> mappings;   // the map at this step
};

struct Timeline {
	std::string program;                    // as it was run
	std::vector<std::string> environment;   // NAME=VALUE each, set for it
	std::vector<Step> steps;
	std::string main_note;          // "" where main's start was marked, or why not
	std::uint64_t main_address = 0;
	std::size_t not_kept = 0;       // steps past the limit, counted only
	std::string limit;              // "" or which limit was reached
	std::vector<Mapping> final_map; // as it was about to exit
	std::string exe;                // the file it ran at the end, as /proc names it
	std::uint64_t exe_inode = 0;
	Ended ended;
};

// The most steps kept, and the most of the kernel's text of their maps.
constexpr std::size_t max_steps = 1000, max_map_text = 32 << 20;

// Runs the command traced from its exec to its exit, and keeps its steps.
Timeline watch(Command command);

// The timeline in words, ending with the map as it was at the exit: a
// table where the program wrote an address report, or else its mappings.
std::string text(const Timeline &timeline);
std::string json(const Timeline &timeline);

// A strip of columns, one a step, each the address space at that step;
// at most max_columns of them, spread over the run.
constexpr std::size_t max_columns = 160, max_rows = 120;
std::string svg(const Timeline &timeline);

} // namespace steps

#endif
