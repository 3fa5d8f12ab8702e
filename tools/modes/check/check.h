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
};

// Judges the program that command runs (its argv[0], found), into
// findings. refuse_library is the library preloaded to refuse allocations,
// or "" where there is none (then that rule is skipped, no_library saying
// why). Returns "", or why the program could not be run at all.
std::string check(const Command &command, const std::string &refuse_library, const std::string &no_library,
    std::vector<Finding> &findings);

// The findings, one line each, then the counts; and the same as JSON.
std::string text(const std::string &program, const std::vector<Finding> &findings);
std::string json(const std::string &program, const std::vector<Finding> &findings);

bool any_failed(const std::vector<Finding> &findings);

// The library that refuses allocations beside the tool whose file is tool:
// where it is installed, ../libexec/address_layout from the tool's
// directory, or in a build tree, libexec/address_layout; "" where there is
// none.
std::string refusing_library(const std::string &tool);

} // namespace check

#endif
