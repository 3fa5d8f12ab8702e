// What the command line hands a mode, and what a mode gives back: each mode
// of address_layout is one function of this form, in its own folder, and one
// row of the command line's table of modes. Linux only.
#ifndef MODES_MODE_H
#define MODES_MODE_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modes/format.h"
#include "process/runner.h"

struct Invocation {
	Command command;         // the program (argv[0], found), its environment and bounds
	std::string shown;       // the program as messages quote it
	std::string tool;        // this tool's own file, beside which its helpers lie
	Formats formats;         // what it writes: text or JSON on stdout, and the files asked for
	bool any_lines = false;  // the program's own lines, not the six of a report
	std::size_t runs = 0;    // --runs
	bool steps = false;      // --steps
	std::vector<std::string> programs;   // --check: every program given, found (command's argv[0] the first)
	std::vector<std::string> refused;    // --check: for each of programs, why it cannot be run at all, or ""
	bool strict = false;     // --check: a skip is not a pass
	unsigned jobs = 0;       // --check: programs checked at once; 0 for the default
	double budget = 0;       // --check: wall-clock seconds for one program's runs; 0 none
	double deadline = 0;     // --check: wall-clock seconds for them all; 0 none
	std::string resume_file; // --check: "" or the JSON of a class checked before, in part
	// --check, for a class: the rules judged (--rule; all where empty), the
	// points file's text (--points), CodeGrade's points line; the build
	// command (--build, with {src} and {out}), programs then being sources;
	// the names of a class's folders (--class), programs then being the
	// folders, one a name. Gradescope's file may hold {name}: one each.
	std::vector<std::string> rules;
	std::string points_text, build;
	bool codegrade = false;
	std::vector<std::string> names;
	// One run: what the table also lists (--sections, --memory, --gaps),
	// and the addresses it also explains (--at).
	bool sections = false, memory = false, gaps = false;
	std::vector<std::uint64_t> at;
	// --compare: B, the second program or the first under B's settings.
	Command command_b;
	std::string shown_b;
	// Set once a signal has stopped the tool: what ends then is not shown.
	const volatile std::sig_atomic_t *stop = nullptr;
	bool stopped() const { return stop != nullptr && *stop != 0; }
};

// Where a mode's output goes, as the command line has set it up. Each gives
// 0, or 1 once it has said on stderr why not.
struct Output {
	// Text for stdout (what, for a message: "the table").
	std::function<int(const std::string &text, const std::string &what)> out;
	// A document for a file the user named.
	std::function<int(const std::string &file, const std::string &document)> file;
	// One line on stderr, "address_layout: " and why; gives 1.
	std::function<int(const std::string &why)> fail;
	// Text for stdout as all there is so far, where stdout is a regular
	// file (not one appended to): written over what was written so far,
	// so that the file is whole after each; the text out() writes last
	// takes its place. Elsewhere nothing. Gives 0.
	std::function<int(const std::string &text)> so_far = [](const std::string &) { return 0; };
};

// The modes, each in its folder under modes/; each gives the tool's exit
// status: 0 done, 1 the program or its report failed (or was judged to).
namespace place { int run(const Invocation &invocation, const Output &output); }
namespace study { int run(const Invocation &invocation, const Output &output); }
namespace steps { int run(const Invocation &invocation, const Output &output); }
namespace check { int run(const Invocation &invocation, const Output &output); }
// The timeline and a study on one page (--steps --runs N --html FILE).
namespace steps_and_study { int run(const Invocation &invocation, const Output &output); }
// Two runs side by side (--compare): two programs, or one under two settings.
namespace compare { int run(const Invocation &invocation, const Output &output); }

#endif
