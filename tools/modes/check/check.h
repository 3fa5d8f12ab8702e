// address_layout --check: runs a program that claims to write the report
// as many times and in as many surroundings as its rules need, and judges
// what it did by each rule: pass, fail (with what was expected, what came,
// and a hint at the likely cause) or skip (with the reason). Linux only.
#ifndef CHECK_H
#define CHECK_H

#include <string>
#include <vector>

#include "process/runner.h"

namespace check {

enum class Result { pass, fail, skip };

struct Finding {
	std::string rule;
	Result result = Result::pass;
	std::string expected, came, hint;   // for a failure
	std::string reason;                 // for a skip
	bool tool_fault = false;            // the skip is this tool's: a helper of its own is broken
};

// Judges the program that command runs (its argv[0], found), into
// findings. refuse_library is the library preloaded to refuse allocations,
// or "" where there is none (then that rule is skipped, no_library saying
// why). Where budget is above 0, no run after the first is begun once the
// runs made have taken that many seconds of wall-clock time: the rules that need those
// are skipped, saying so. Returns "", or why the program could not be run
// at all.
std::string check(const Command &command, const std::string &refuse_library, const std::string &no_library,
    std::vector<Finding> &findings, double budget = 0);

// The findings, one line each, then the counts; and the same as JSON.
std::string text(const std::string &program, const std::vector<Finding> &findings);
std::string json(const std::string &program, const std::vector<Finding> &findings);

bool any_failed(const std::vector<Finding> &findings);

// Whether a skip is there because another rule failed: its reason points at
// that rule ("(see form)"). Such a rule was not judged, so it earns nothing.
bool follows_another(const Finding &f);

// One program of a class, checked: its path (or, of a class's folders, the
// folder's name), how it is shown, and its findings, or why it could not be
// checked at all (it could not be run, or did not build); its score (see
// grading.h) and how long its check took.
struct Checked {
	std::string program, shown, error;
	std::vector<Finding> findings;
	double score = 0, max_score = 0, seconds = 0;
	bool done = false;   // checked to its end: not cut short by a signal or the deadline
};

// The same for a checked program, with its score (text: a last line
// "score: 11 of 13"); its JSON is a class's of one (below).
std::string text(const Checked &c);

// Whether it passed: no rule failed, and under strict none was skipped.
bool passed(const Checked &c, bool strict);

// Several programs: every program's findings as JSON; one table, a row a
// program and a column a rule (abbreviated, with a key), within 100
// columns; and JUnit XML, a testsuite a program and a testcase a rule, each
// finding its message, written by the module beside the tool whose file is
// tool (findings_writer.h), loaded for it alone: "" where it cannot be, and
// trouble says why.
// JSON has one shape for one program or many: "strict", "interrupted"
// (a signal or the deadline cut the class short: these are the programs
// checked to their end) and "programs", a record each; one program's
// document also holds its record at the top. Under strict, JUnit counts a
// skip as a failure, but for a skip because another rule failed.
std::string json(const Checked &one, bool strict = false);
std::string json(const std::vector<Checked> &checked, bool strict, bool interrupted = false);
std::string table(const std::vector<Checked> &checked, bool strict);
std::string junit(const std::vector<Checked> &checked, bool strict, const std::string &tool, std::string &trouble);

// The programs checked to their end in a document of json(), to be
// resumed: their records as they were; nothing and why where it is none.
std::vector<Checked> resumed(const std::string &document, std::string &why);

// Whether the check of one program could not be made right because a
// helper of this tool is broken: the text says which, and how.
std::string tool_fault(const std::vector<Finding> &findings);

// A helper file of the tool whose file is tool, by name: where it is
// installed, ../libexec/address_layout from the tool's directory, or in a
// build tree, libexec/address_layout; its path with no link or "..", or ""
// where there is none.
std::string helper_file(const std::string &tool, const std::string &name);

// The library that refuses allocations, beside the tool, as helper_file
// finds it.
std::string refusing_library(const std::string &tool);

} // namespace check

#endif
