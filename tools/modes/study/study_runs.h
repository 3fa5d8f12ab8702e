// The study's runs: the program run many times at once, each run held at
// its exit, where its lines, its map and its stat line are read. Linux only.
#ifndef STUDY_RUNS_H
#define STUDY_RUNS_H

#include <csignal>
#include <cstddef>

#include "process/runner.h"
#include "modes/study/study.h"

namespace study {

// Runs command runs times, as many at once as there are cores, and studies
// what each wrote: the six lines of a report, or with any_lines the
// program's own. What ends once stop is set is not counted.
Study run_study(Command command, std::size_t runs, bool any_lines, const volatile std::sig_atomic_t &stop);

} // namespace study

#endif
