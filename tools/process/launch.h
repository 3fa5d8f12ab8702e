// The launch of a run: its files, its environment and the child between
// its start (spawn.h) and its exec, which sets its signals, descriptors and
// limits and runs the program. Part of run(), for runner.cpp. Linux only.
//
// Cost: a copy of this process's environment and a look at each signal's
// action, made before the fork; the child makes only system calls.
#ifndef PROCESS_LAUNCH_H
#define PROCESS_LAUNCH_H

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "process/runner.h"
#include "process/seccomp_filter.h"

namespace runner {

// An unnamed file in memory, gone when closed; never inherited by a child
// as itself.
class Scratch {
public:
	Scratch();
	~Scratch();
	Scratch(const Scratch &) = delete;
	Scratch &operator=(const Scratch &) = delete;

	// What it holds, up to limit bytes, from its start.
	std::string read_back(std::size_t limit) const;
	// Empties it, for a run that writes from its start; false where it could not be.
	bool clear() const;

	int fd;
};

// Pointers to each of strings, then a null one: an argv or envp for exec,
// good while strings is unchanged.
std::vector<char *> c_strings(const std::vector<std::string> &strings);

// This process's environment with the command's variables set in it. A
// name is in it once: the reader of one given twice would choose which one
// counts, and each reader chooses as it likes.
std::vector<std::string> environment_of(const Command &command);

// The signals this process does not leave to their default action.
sigset_t signals_not_default();

// Where a child that could not exec leaves its errno: a pipe's write end
// (a forked child's, or a boxed one's), or, for a child made in this
// process's memory, a cell of that memory, which its parent reads once the
// child has exec'd or ended.
struct Exec_report {
	int fd = -1;
	volatile int *cell = nullptr;
	void tell(int why) const;
};

// The child, between its start and its exec: only system calls here, as it
// runs in this process's memory (or, where it was forked, in a copy made as
// another thread may have held a lock, the allocator's). std_fds are its
// stdin, stdout and stderr to be; an
// exec that fails leaves its errno in report; parent is this process (in
// a box, the box's first process, 1 there), which is to trace it where it
// is not boxed (in a box, this process attaches to it itself).
[[noreturn]] void become(const Command &command, const std::vector<char *> &argv, const std::vector<char *> &envp,
    const sigset_t &not_default, const int (&std_fds)[3], const Exec_report &report, pid_t parent,
    const Syscall_filter &filter, bool boxed);

} // namespace runner

#endif
