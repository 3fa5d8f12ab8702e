// A filter of the kernel's (seccomp) that stops a traced program only at the
// system calls a trace asks for, as strace --seccomp-bpf does: the others
// run as if untraced, with no stop on their way in or out. Linux only.
//
// The filter is built here, in the tool, and installed by the child between
// PTRACE_TRACEME and its exec, with PR_SET_NO_NEW_PRIVS (which a traced
// program has in effect already: the kernel gives no set-user-ID program its
// privileges under a tracer). It stays with the program and every process it
// starts, so each of those must be traced too: a call the filter stops at in
// a process no one traces fails with ENOSYS.
//
// A filter of the program's own stacks on this one (the kernel takes the
// strictest answer), so a program that filters its calls runs as it would;
// one that asks for the kernel's strict mode cannot have it (EBUSY), and
// should be traced with the filter turned off (see Syscall_filter::wanted).
//
// Cost: built once for each set of kinds (a few dozen instructions of BPF),
// a few instructions of the kernel's at each system call of the program.
#ifndef PROCESS_SECCOMP_FILTER_H
#define PROCESS_SECCOMP_FILTER_H

#include <sys/types.h>

#include <memory>
#include <string>

struct Syscall_filter_program;

class Syscall_filter {
public:
	// The filter that lets through every call but those of these kinds
	// (syscall_kind::Flag of syscalls.h: the calls of each row with one of
	// them), which it stops at, and exit_group, which it always stops at.
	// Not execve: the trace stops at each exec as an event of its own,
	// where the runner tells it as the call's way out. A row that reads or writes is taken as reading
	// descriptor 0 or writing descriptor 1, the only ones the tool watches;
	// a call of an architecture this build does not know stops always.
	// Empty where this build has no libseccomp or the environment turns
	// filters off (wanted()).
	static Syscall_filter of(unsigned kinds);

	// Whether a filter may be used: not where ADDRESS_LAYOUT_SECCOMP=0 is in
	// the environment, which traces every call instead (for a program that
	// uses seccomp's strict mode, and for the tests, to compare).
	static bool wanted();

	explicit operator bool() const { return program != nullptr; }

	// In the child, between fork and exec, system calls alone: sets
	// PR_SET_NO_NEW_PRIVS and installs the filter. False if the kernel
	// refused (it lacks seccomp filters): the child is then traced at
	// every call.
	bool install() const noexcept;

	// In the tool, with the child stopped after its exec: whether the
	// child has a filter of the kernel's beyond those this process has,
	// which is this one, installed.
	static bool installed_in(pid_t pid);

private:
	std::shared_ptr<const Syscall_filter_program> program;
};

#endif
