// The system calls of a traced child, as the kernel tells them at each stop
// (PTRACE_GET_SYSCALL_INFO): the same code on every architecture. Linux only.
#ifndef SYSCALL_WATCH_H
#define SYSCALL_WATCH_H

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string_view>

struct Syscall {
	bool entering = false;          // on its way in; else on its way out, with its result
	std::uint32_t arch = 0;         // AUDIT_ARCH_*, as it went in: a 32-bit program on a 64-bit kernel has numbers of its own
	std::uint64_t nr = 0;           // on the way out too: the call's, as it went in
	std::array<std::uint64_t, 6> args{};
	std::int64_t result = 0;        // on the way out: the value, or -errno where failed
	bool failed = false;
	std::uint64_t instruction_pointer = 0, stack_pointer = 0;
};

// Reads the stop a child traced with PTRACE_O_TRACESYSGOOD is in. The way
// out is told with the number and arguments of the way in before it, kept in
// call. False if the kernel cannot say (before Linux 5.3).
bool read_syscall(pid_t pid, Syscall &call);

// The name of a call that this tool watches ("write", "brk", "mmap", ...),
// or "" for any other. Known for this build's own architecture and, on
// x86-64, for i386 programs too.
std::string_view name_of(const Syscall &call);

#endif
