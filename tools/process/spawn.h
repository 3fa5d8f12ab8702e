// Starting a child that is to exec at once, without copying this process.
// Linux only.
//
// fork() copies this process's page tables and makes every page it holds
// copy-on-write, which every thread of a study then pays for in faults, at
// each run. start_child() makes the child in this process's memory instead
// (clone with CLONE_VM | CLONE_VFORK, on a stack of its own, as glibc's
// posix_spawn does), and this thread waits until the child has exec'd or
// ended. So the child may make system calls alone (no allocation, no lock),
// as between fork and exec.
//
// A child that does not get to its exec (its exec waits, on a file system
// that does not answer) would hold the thread there for ever: each child
// still starting is killed once `within` seconds have passed (0: no bound),
// by an alarm (alarm.h), and by end_starting(), which kills them all.
#ifndef PROCESS_SPAWN_H
#define PROCESS_SPAWN_H

#include <sys/types.h>

namespace process {

// Whether start_child() makes its children in this process's memory: not
// in a build with AddressSanitizer, whose shadow of the stack the child
// would change under this thread. Where it does not, it forks.
bool spawn_shares_memory();

// Starts a child that runs body(arg), which must exec or _exit and never
// return, and returns its pid (or -1, with errno, where none could be made):
// once it has exec'd or ended, where it was made in this memory, which
// past_exec is then set to say. too_slow tells whether the guard killed it
// as it had not got to its exec within `within` seconds.
pid_t start_child(void (*body)(void *), void *arg, double within, bool &too_slow, bool *past_exec = nullptr);

// Kills every child still starting. Calls only what a signal handler may.
void end_starting();

} // namespace process

#endif
