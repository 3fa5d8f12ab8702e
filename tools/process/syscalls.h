// The system calls of a traced child, as the kernel tells them at each stop
// (PTRACE_GET_SYSCALL_INFO): the same code on every architecture, and one
// table of the calls this tool watches, each row with what the call does.
// Linux only.
//
// Cost: one ptrace call to read a stop; a look-up in a table of a few
// dozen rows. Limits: the calls of the table alone have a row; a program
// of another machine than this build's (but i386 on x86-64) has none.
#ifndef PROCESS_SYSCALLS_H
#define PROCESS_SYSCALLS_H

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

struct Syscall {
	bool entering = false;          // on its way in; else on its way out, with its result
	std::uint32_t arch = 0;         // AUDIT_ARCH_*, as it went in: a 32-bit program on a 64-bit kernel has numbers of its own
	std::uint64_t nr = 0;           // on the way out too: the call's, as it went in
	std::array<std::uint64_t, 6> args{};
	std::int64_t result = 0;        // on the way out: the value, or -errno where failed
	bool failed = false;
	std::uint64_t instruction_pointer = 0, stack_pointer = 0;
};

// Reads the stop a child traced with PTRACE_O_TRACESYSGOOD is in, or the
// stop of a seccomp filter (PTRACE_EVENT_SECCOMP), which is a way in. The way
// out is told with the number and arguments of the way in before it, kept in
// call. False if the kernel cannot say (before Linux 5.3).
bool read_syscall(pid_t pid, Syscall &syscall);

// The way in of an execve as this build's own architecture numbers it:
// for a trace that stops at an exec as an event alone (a filter's), to
// tell the call's way out by.
Syscall execve_entry();

// What a watched call does: the flags of its row.
namespace syscall_kind {
enum Flag : unsigned {
	reads = 1u << 0,          // reads the descriptor args[0]
	writes = 1u << 1,         // writes to the descriptor args[0]
	vectored = 1u << 2,       // reads or writes an iovec array: args[1], args[2] of them
	changes_map = 1u << 3,    // maps, unmaps, moves, grows or protects memory
	runs_program = 1u << 4,   // replaces the program (execve, execveat)
	starts_task = 1u << 5,    // starts a process or a thread (fork, clone...)
	gives_address = 1u << 6,  // its value is an address (brk, mmap...)
	takes_away = 1u << 7,     // unmaps, moves or protects anew memory it had (munmap, mprotect...)
};
}

struct Syscall_row {
	std::string_view name;    // "write", "brk", "mmap2", ...
	unsigned flags = 0;       // syscall_kind::Flag
};

// The row of the call: known for this build's own architecture and, on
// x86-64, for i386 programs too; a row with no name and no flags for any
// other call. Takes time linear in the table (a few dozen rows).
const Syscall_row &row_of(const Syscall &syscall);

// The rows of this build's tables (its own architecture's and, on x86-64,
// i386's) with any of these flags, each name once; with flags 0, the rows
// with no flag (exit_group). For a filter of the calls to stop at.
std::vector<Syscall_row> rows_with(unsigned flags);

// The name of its row, or "".
std::string_view name_of(const Syscall &syscall);

#endif
