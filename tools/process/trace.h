// The runner's tracing loop, as strace has it: next_event() waits for what
// a traced task did and classifies it into an event; dispatch_event() acts
// on it (tells the command, counts a process, passes a signal on) and lets
// the task go on. Part of run(), for runner.cpp; classify() is pure, and
// tested on its own. Linux only.
//
// Cost: a wait and one or two ptrace calls at each stop, and a small read
// of /proc for each task's first stop and each new thread; what the
// command's callbacks cost besides. Limits: tasks are kept in ordered sets,
// so each stop costs a few lookups in the tasks there are.
#ifndef PROCESS_TRACE_H
#define PROCESS_TRACE_H

#include <sys/types.h>

#include <functional>

#include "process/runner.h"
#include "process/seccomp_filter.h"
#include "process/time_limit.h"

namespace runner {

// What a wait of the trace told of a task, classified. The order of the
// kinds is the order they are told apart in: a stop is what its first
// matching kind says.
enum class Event_kind {
	ended,              // the task exited or was killed (a process's leader is told of last)
	not_a_stop,         // neither ended nor stopped: nothing to act on
	new_task,           // the first stop of a task not yet known, which may come before the event that tells of it
	syscall_stop,       // one of the run's threads at a system call's way in or out (PTRACE_O_TRACESYSGOOD)
	filter_stop,        // one of the run's threads at the filter's stop: the way in of a call it stops at
	exiting,            // PTRACE_EVENT_EXIT: about to exit
	exec,               // PTRACE_EVENT_EXEC: a new program in place
	clone,              // PTRACE_EVENT_CLONE: a thread started
	fork,               // PTRACE_EVENT_FORK or _VFORK: a process started
	other_event,        // any other event of ptrace's: nothing to give it
	trap,               // a SIGTRAP of no event: a breakpoint's, or the program's own
	thread_first_stop,  // a new thread's first stop, the kernel's SIGSTOP
	signal,             // a signal of its own (or a group stop), to go on to it
};

// What the trace knows of the task a wait told of.
struct Task_known {
	bool known = false;     // a thread of the run's, or a task of a process it started
	bool own = false;       // a thread of the run's own process
	bool filtered = false;  // the run has the filter in it (it stops at the filter's calls alone)
	bool starting = false;  // a thread whose first stop is still to come
};

// The kind of what a wait gave: status as waitpid gave it, for a task the
// trace knows so. Pure.
Event_kind classify(int status, const Task_known &task);

// The options a boxed run is seized with, before its exec: those trace()
// sets once it has stopped there, and the filter's, should it have one.
long seize_options(const Command &command, const Syscall_filter &filter);

// Follows a child that called PTRACE_TRACEME before its exec (or that this
// thread has seized, in a box, before its exec) to its end,
// with every thread it starts, stopping each where the command asks; and
// where the command follows its children, the processes it starts too, at
// their events alone, counting them. Its wait status goes into
// ended.wait_status; end_it ends the whole run (for too many processes).
// Returns false if it could not.
bool trace(pid_t pid, const Command &command, Ended &ended, const std::function<void()> &end_it, Trace_cost &cost,
    const Syscall_filter &filter);

} // namespace runner

#endif
