// The runner's tasks and their end: the table of the process groups that
// run() has started and not yet ended (which end_all_runs(), the guard and
// sent_from_a_run() read), and the ways a task is ended and reaped, or
// found still running. Part of run(), for runner.cpp and trace.cpp; the
// public face of it is runner.h's. Linux only.
//
// Cost: the group table is 256 slots, each looked at once by a search.
// end_and_reap() and reap() wait at most about 5 s for a task that does not
// end; children_of() reads one small file a thread of the process.
#ifndef PROCESS_TASKS_H
#define PROCESS_TASKS_H

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

namespace runner {

// The process groups started and not yet ended, for end_all_runs(), and
// whether that has been called: then no run starts, and none goes on.
// The table is in memory shared with the guard, once there is one.
using Groups = std::atomic<pid_t>[256];
extern Groups *live_groups;
extern std::atomic<bool> stopping;

// A group into a free slot of the table (none where all 256 are taken),
// and out of it.
void remember(pid_t group);
void forget(pid_t group);

// Waits for pid, through EINTR, into status: what waitpid gives.
pid_t wait_for(pid_t pid, int &status);

// Ends a task and waits until it is gone, for at most about 5 s. A traced
// task that was stopped at its exit (PTRACE_EVENT_EXIT) when it was killed
// is not woken by SIGKILL: it waits for its tracer to let it go, and that
// stop may have been told of already. So it is let go again at every turn,
// and waited for without blocking. Calls only what a signal handler may.
void end_and_reap(pid_t pid);

// Waits for which (a pid, or a process group as -pgid) to have ended, where
// this process is its parent or traces it: a task that this process traces
// and that is in a stop of the tracer's is let go on, to die of the SIGKILL
// it has been sent, and so is any other task that this thread traces and
// that has stopped meanwhile (one just started, at its first stop, which
// would else hold it there). A task that does not end within 5 s (one held
// at its exit that no wait reports again) is let go of, not waited for.
void reap(pid_t which);

// The thread group a task of this machine belongs to; 0 if it has gone.
pid_t thread_group_of(pid_t task);

// What each of processes is, that is still running: "pid 123 (\"sleep\")".
// A small read of each one's stat.
std::vector<std::string> still_running(const std::vector<pid_t> &processes, pid_t but);

// Up to max children of process pid (0: this one), into kids, from what the
// kernel keeps of each of its threads (platform::task_path's children): a
// child is listed by the thread that started it, or that it was left to.
// How many; -1 where the kernel does not tell. System calls alone, for a
// signal handler.
int children_of(pid_t pid, pid_t *kids, int max);

// The processes with marker in their environment, still running: what a
// run left running. Each is ended, and reaped where this process may.
// Looks among this process's descendants alone, at most 65536 of them.
std::vector<std::string> left_by(const std::string &marker);

} // namespace runner

#endif
