// A run of a program as a timeline: a step at each system call that changes
// its address space, at each write to its stdout, where main begins and at
// its exit, each step holding what changed in the map since the one before.
// The map at any step is rebuilt from the changes, so that what is kept is
// linear in the largest map plus the changes, whatever the number of steps.
// Linux only. A file a concern: watch.cpp traces the run into a Timeline,
// diff.cpp compares and applies maps, and steps_text.cpp, steps_json.cpp
// and steps_svg.cpp are its printers, one a format; words.h holds what
// they share.
#ifndef STEPS_H
#define STEPS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "modes/place/layout.h"
#include "process/runner.h"

namespace steps {

// How a stretch of the address space changed from one map to the next.
enum class Kind { appeared, grew, shrank, went, permissions };

struct Change {
	Kind kind;
	std::uint64_t start = 0, end = 0;   // the stretch that changed, [start, end)
	// What held it before (went, shrank, permissions) and what holds it
	// after (appeared, grew, permissions): the whole mapping, over all its
	// range, of which the stretch is part.
	Mapping before, after;
	std::uint64_t size = 0;             // grew and shrank: the whole mapping's size now
};

// What changed from one map to the next, in address order, each stretch
// told once, whatever the maps hold; stretches next to each other that
// changed alike are told as one. Takes time n log n in their size.
std::vector<Change> diff(const std::vector<Mapping> &before, const std::vector<Mapping> &after);

// The same from the kernel's text of the maps. Only the lines between what
// the two have alike at their start and at their end are read, so that a
// step which changed one mapping of many costs little more than comparing
// the texts.
std::vector<Change> diff(std::string_view before, std::string_view after);

// The map after the changes, from the map before them: what went or shrank
// cut out, and every mapping that came or changed put over all its range.
// apply(a, diff(a, b)) is b, but for where b's kernel split or joined alike
// mappings with nothing to tell (their lines are left empty). Takes time
// linear in the map and the changes.
std::vector<Mapping> apply(const std::vector<Mapping> &map, const std::vector<Change> &changes);

// A change in words: "[heap] appeared at 0x55d0c4a6e000, 132.0 KiB, rw-p".
std::string describe(const Change &change);

struct Step {
	enum What { exec, call, main, line, exit } what = call;
	std::string shown;      // as shown: "brk(+132.0 KiB)", "write(1, 21 bytes)"
	std::string name;       // the system call's: "brk", "write"; "" for main and exit
	std::int64_t result = 0;
	bool gives_address = false;   // result is an address (brk, mmap...)
	bool failed = false;
	std::string text;       // a line: what it wrote (its first bytes)
	std::vector<Change> changes;   // since the step before (the first: since nothing)
	std::size_t map_bytes = 0;     // the kernel's text of the map at this step
	// A step that a lesson needs (a line, brk, main, exec, the exit, the
	// first mapping of a file): kept past the limit, up to a limit of its own.
	bool matters = false;
};

// The most steps kept, and the most of the kernel's text of their maps read;
// past either, the steps a lesson needs are kept, up to as many again (Limits).
constexpr std::size_t max_steps = 1000, max_map_text = 32 << 20;

// The map of a step that a call changed is followed from the call: the
// stretches its arguments and result name (and the calling thread's stack,
// which grows by itself), asked of the kernel alone (proc/map_query.h), not
// its whole map. The whole map is read at the first step of each program,
// at main, at each line written, at the exit, and every checkpoint_every
// steps, where the kernel has no such query at every step; and where a
// call's map was followed, it is compared with the kernel's there.
constexpr std::size_t checkpoint_every = 64;

struct Limits {
	std::size_t steps = max_steps, map_text = max_map_text;
	// 1: the whole map at every step, each compared with the one followed,
	// and each step's changes from the kernel's maps alone
	std::size_t checkpoint = checkpoint_every;
	// past those, the steps a lesson needs: as many, and as much text
	std::size_t lesson_steps = max_steps, lesson_map_text = max_map_text;
};

struct Timeline {
	std::string program;                    // as it was run
	std::vector<std::string> environment;   // NAME=VALUE each, set for it
	std::vector<Step> steps;
	std::vector<Mapping> first_map;  // the kernel's, at the first step
	std::string main_note;          // "" where main's start was marked, or why not
	std::uint64_t main_address = 0;
	std::size_t not_kept = 0;       // steps past the limit, counted only
	// Where they were: each run of them, after how many kept steps.
	struct Dropped {
		std::size_t after = 0, steps = 0;
	};
	std::vector<Dropped> dropped;
	std::string limit;              // "" or which limit was reached
	std::size_t children = 0;       // processes it started, which are not followed
	std::size_t first_child_step = 0;   // the step (from 1) after which the first was started
	std::size_t stops = 0;          // SIGSTOPs it was sent, which did not stop it
	std::vector<Mapping> final_map; // as it was about to exit
	// The steps (from 1) whose map, followed from the calls since the last
	// whole map read, was not the kernel's: each was taken from the kernel.
	std::vector<std::size_t> unfollowed;
	std::size_t followed = 0;       // steps whose map was followed, and compared or not
	std::string exe;                // the file it ran at the end, as /proc names it
	std::uint64_t exe_inode = 0;
	Ended ended;
	// What it wrote, read as a report once and placed in final_map
	// (observe_end), which the printers read.
	Observation seen{};
};

// Observes the end of a run, once: what it wrote read as a report and
// placed in its map as it was about to exit. watch() does; a timeline made
// otherwise (a recorded one) is observed so before it is printed.
void observe_end(Timeline &timeline);

// The map at step k (from 0): the changes of steps 0 to k applied in turn.
std::vector<Mapping> map_at(const Timeline &timeline, std::size_t k);

// Runs the command traced from its exec to its exit, and keeps its steps.
// kept, where given, is called with the timeline as each step is kept (it is
// the last of its steps); where it returns false, the run is ended there.
Timeline watch(Command command, const std::function<bool(const Timeline &)> &kept = {}, Limits limits = {});

// What the run did that the timeline does not follow, in words, a line
// each: the processes it started, the signals to stop it.
std::vector<std::string> notes(const Timeline &timeline);

// The timeline in words, ending with the map as it was at the exit: a
// table where the program wrote an address report, or else its mappings.
std::string text(const Timeline &timeline);

// The timeline as one JSON document, in lines: its start, one line for each
// step as it is kept, and its end, which json_start, json_step and json_end
// give apart, for a document written as the steps are made.
std::string json(const Timeline &timeline);
void json(std::string &text, const Timeline &timeline);   // the same, appended to text
std::string json_start(const Timeline &timeline);
std::string json_step(const Timeline &timeline, std::size_t k);
std::string json_end(const Timeline &timeline);

// The page's plain HTML of the timeline (for a browser without JavaScript):
// how many steps were kept, the lines written and the map at the exit.
std::string plain(const Timeline &timeline);

// A strip of columns, one a step, each the address space at that step;
// at most max_columns of them, spread over the run.
constexpr std::size_t max_columns = 160, max_rows = 120;
std::string svg(const Timeline &timeline);

} // namespace steps

#endif
