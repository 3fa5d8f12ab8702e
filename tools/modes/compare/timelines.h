// --compare --steps: two timelines side by side. Linux only, as the
// timeline is.
#ifndef COMPARE_TIMELINES_H
#define COMPARE_TIMELINES_H

#include <string>
#include <vector>

#include "modes/steps/steps.h"

namespace compare {

// With --steps: the two timelines aligned by the lines written, a stretch
// for the start and for each line: what each run did before it, as the
// number of its steps and of each system call among them.
struct Stretch {
	std::string line;                      // the line it ends with, or "exit"
	std::string a, b;                      // "12 steps: mmap 8, mprotect 3, brk 1"; "" where it has none
};

std::vector<Stretch> align(const steps::Timeline &a, const steps::Timeline &b);
std::string text(const std::vector<Stretch> &stretches, const std::string &a, const std::string &b);

} // namespace compare

#endif
