// Runs a traced child to its end, stopping it once just before it exits,
// while its address space is still whole. Linux only.
#ifndef TRACE_EXIT_H
#define TRACE_EXIT_H

#include <sys/types.h>

#include <functional>

// pid is a child that called PTRACE_TRACEME before its exec. Returns its
// wait status, or -1 (with errno set) if it could not be traced.
int trace_to_exit(pid_t pid, const std::function<void(pid_t)> &at_exit);

#endif
