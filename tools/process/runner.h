// Runs a program as a child process, bounded in time and in output, and
// tells how it ended. Linux only.
//
// Made of its spawn (spawn.h), its tracing loop (trace.h), its tasks and
// their end (tasks.h) and its time limit (time_limit.h). Cost: a fork and
// an exec a run, and its output read back from memory; traced, a stop at
// each event and at each system call the command asks for, which its
// timeout does not charge it. Limits: the table of the runs' process
// groups, which end_all_runs() ends, holds 256, and run_many() runs at most
// that many at once; what it writes, output_limit bytes a file.
#ifndef RUNNER_H
#define RUNNER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "proc/proc_files.h"
#include "process/syscalls.h"

struct Command {
	std::vector<std::string> argv;          // argv[0] without a slash is looked up in PATH
	// NAME=VALUE each, set in this process's own environment for it: a
	// name set here replaces that name there, and the last of a name wins.
	std::vector<std::string> environment;
	// Where its stdout goes: -1 for a file that is read back into
	// Ended::out, or a descriptor of the caller's, who reads it.
	int stdout_fd = -1;
	bool stdout_closed = false;             // descriptor 1 not open at all
	bool no_randomisation = false;          // as setarch -R does
	std::size_t output_limit = 0;           // the most each of its files may hold; 0: no limit
	// Traced, its stdout and stderr are files the calling thread keeps for
	// its next run, emptied, rather than new ones each run (two files a run
	// fewer, which every other run's child would copy and close at its
	// exec). They are kept only after a run that is known to have left
	// nothing that may still write to them: one that started no process,
	// for which its forks are traced (each seen, then let go).
	bool reuse_output = false;
	// Seconds of its own time, past which it is killed; 0: none. Traced, its
	// own is its time less what the trace costs it: the time it is held at
	// a stop, and, for at most 4 times the timeout, each stop's round trip
	// through the kernel (what passed since its thread was let go, up to
	// 20 ms) and what it and the tracing thread waited for a CPU (which a
	// busy machine makes each round trip do), but never less than the time
	// it spent in its own code (its user time); and at most 20 times the
	// timeout in all.
	double timeout = 0;
	// Where it runs, and what it may use: its working directory ("" for
	// this process's), the most processes its user may have (RLIMIT_NPROC,
	// which the kernel does not apply to root), and its CPU time
	// (RLIMIT_CPU, whole seconds; SIGXCPU there, SIGKILL a second later;
	// traced, raised by the 4 times the timeout that its stops may cost it).
	// 0 for no limit of this tool's.
	std::string working_directory;
	unsigned long max_processes = 0;
	unsigned long cpu_seconds = 0;
	// The most memory it may map (RLIMIT_AS) and its data may take
	// (RLIMIT_DATA), in bytes; 0 for no limit of this tool's.
	std::size_t memory_limit = 0;
	// Run in a box of its own (process/sandbox.h), with its working
	// directory the one place it may write; where no box can be made here,
	// it runs with the limits above alone, and that is said once on stderr.
	bool boxed = false;
	// Files besides its program that it is to see in its box, where the box
	// hides the folder they lie in (/tmp): a library preloaded into it.
	std::vector<std::string> box_keeps;
	// Traced, its threads are traced too (their system calls reach
	// at_syscall with their own thread id), and each process started by it
	// or by those it started is counted (traced at its events only, not its
	// system calls); with more than max_running of them running at once, it
	// is ended. After it ends, the processes it left running, even outside
	// its group, are found by a mark in their environment, told in
	// Ended::left_running, and ended.
	bool follow_children = false;
	std::size_t max_running = 0;            // 0: no bound
	// Where any of these is set, the child runs traced, and each is called
	// with it stopped, its address space there to be read through /proc:
	// at_exec once its new image is mapped and before any of it has run (the
	// place for a breakpoint); at_syscall at each system call, on its way in
	// and on its way out; at_trap at each SIGTRAP it gets, which it is not
	// given where at_trap says it was its own (a breakpoint's); at_exit when
	// it is about to exit.
	std::function<void(pid_t)> at_exec;
	std::function<void(pid_t, const Syscall &)> at_syscall;
	std::function<bool(pid_t)> at_trap;
	std::function<void(pid_t)> at_exit;
	// Where not 0, the calls at_syscall is for: those of these kinds
	// (syscall_kind::Flag; reads: of descriptor 0, writes: to descriptor 1), each
	// exec (its way out alone) and exit_group. The program is then stopped
	// at those alone, by a seccomp filter (process/seccomp_filter.h), where
	// the kernel and this build have one; elsewhere at every call, as with 0.
	unsigned syscall_kinds = 0;
	// Where set with another of them, at_signal is called with each signal
	// but SIGTRAP that it gets, which then goes on to it.
	std::function<void(pid_t, int)> at_signal;
	bool traced() const { return at_exec || at_syscall || at_trap || at_exit; }
};

struct Ended {
	std::string error;      // "" or why it could not be run or traced
	int wait_status = 0;    // as waitpid() gives it
	bool timed_out = false; // it was killed when its time was up
	// Timed out: what it was doing then, in words ("blocked reading its
	// standard input", "running its own code (looping?)", "sleeping
	// (nanosleep)"; "" where the kernel did not say), and the seconds since
	// it started, by the clock.
	std::string doing;
	double after = 0;
	std::string out, err;   // what it wrote to stdout (when in a file) and stderr
	// With Command::follow_children: the processes it started (fork, vfork),
	// whether it was ended for having more than Command::max_running of them
	// running at once, and those it left running ("pid 123 (\"sleep\")").
	std::size_t started = 0;
	std::size_t started_since_exec = 0;   // of those, the ones started since its last exec
	bool too_many_processes = false;
	// Traced with Command::follow_children or reuse_output, or through a
	// filter: whether it started any process.
	bool started_any = false;
	bool boxed = false;                   // it ran in a box
	std::vector<std::string> left_running;
	bool exited_with(int code) const;
	std::string describe() const;   // how it ended, in words, for messages
};

// What process pid (a child of this one, traced by this process where
// traced says so) is doing, in words, from its state, its system call and
// where it waits in the kernel; "" where none of them can be read. A few
// small reads of /proc.
std::string what_it_does(pid_t pid, bool traced);

// At Command::at_exit, the wait status that the stopped task is exiting
// with, as waitpid will give it; nullopt where the kernel does not say.
// One ptrace call.
std::optional<int> exiting_status(pid_t pid);

// Stdin is /dev/null; signals start as they would from a shell. The child
// leads a process group of its own, which is ended when it has ended, so
// that nothing it started outlives it.
Ended run(const Command &command);

// Runs command n times, up to jobs at once, and calls done with how each
// run ended, on the thread that ran it, as soon as it has ended: calls on
// different threads overlap, so that each can do its own work at once, and
// done guards what they share. The child's environment, and which signals
// it sets back to their default, are found once for all n runs.
void run_many(const Command &command, std::size_t n, unsigned jobs,
    const std::function<void(const Ended &)> &done);

// The path a program name runs from: itself if it has a slash, or the
// first executable of that name on PATH; "" if there is none.
std::string find_program(const std::string &name);

// Ends every process group that run() has started and not yet ended, and
// every one it starts from then on: for a signal handler of the caller
// (it is safe there), so that nothing outlives an interrupted tool.
void end_all_runs();

// Whether process sender is of a run that run() has started and not yet
// ended (in its process group), for a signal handler of the caller (it is
// safe there), which may ignore what a program sends it. A boxed program
// cannot signal this process at all.
bool sent_from_a_run(pid_t sender);

// Starts a process that ends every process group run() has started and
// not yet ended, once this process has ended, however it ends: by SIGKILL,
// too, where no handler runs. Call it before the first run, once.
void guard_runs();

// Ends and reaps every child of this process that no run() is waiting for.
// A caller that has made itself its descendants' subreaper
// (PR_SET_CHILD_SUBREAPER) ends with it what left its run's process group.
// It finds them in what the kernel lists of this process's own children
// (the children file of each of its threads, platform.h), so that its cost is in the children there
// are, not in the processes of the machine. Only system calls: it is safe
// in a signal handler.
void end_strays();

#endif
