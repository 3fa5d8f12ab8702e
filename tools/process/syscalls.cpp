/*
 * Turns a ptrace stop into a Syscall, and a Syscall into a row saying what the call does.
 * read_syscall() stores number, arguments and arch at the way in and leaves them alone at the way
 * out, so a caller hands in the same object for both stops of a thread. row_of() picks a table by
 * that arch, and name_of() goes through it. rows_with() searches the same tables the other way,
 * from flags to rows. The tables are constant, so calls share no changing state.
 */
#include "process/syscalls.h"

#include <linux/audit.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>

#include <utility>

namespace {

struct Row {
	long nr;
	Syscall_row syscall;
};

using namespace syscall_kind;

// This build's own numbers, where it has each call.
constexpr Row native[] = {
	{SYS_read, {"read", reads}}, {SYS_readv, {"readv", reads | vectored}},
	{SYS_pread64, {"pread64", reads}}, {SYS_preadv, {"preadv", reads | vectored}},
#ifdef SYS_preadv2
	{SYS_preadv2, {"preadv2", reads | vectored}},
#endif
	{SYS_write, {"write", writes}}, {SYS_writev, {"writev", writes | vectored}},
	{SYS_pwrite64, {"pwrite64", writes}}, {SYS_pwritev, {"pwritev", writes | vectored}},
#ifdef SYS_pwritev2
	{SYS_pwritev2, {"pwritev2", writes | vectored}},
#endif
	{SYS_brk, {"brk", changes_map | gives_address}}, {SYS_munmap, {"munmap", changes_map | takes_away}},
	{SYS_mremap, {"mremap", changes_map | gives_address | takes_away}},
	{SYS_mprotect, {"mprotect", changes_map | takes_away}},
#ifdef SYS_pkey_mprotect
	{SYS_pkey_mprotect, {"pkey_mprotect", changes_map | takes_away}},
#endif
#ifdef SYS_mmap
	{SYS_mmap, {"mmap", changes_map | gives_address}},
#endif
#ifdef SYS_mmap2
	{SYS_mmap2, {"mmap2", changes_map | gives_address}},
#endif
#ifdef SYS_shmat
	{SYS_shmat, {"shmat", changes_map | gives_address}}, {SYS_shmdt, {"shmdt", changes_map | takes_away}},
#endif
	{SYS_exit_group, {"exit_group", 0}},
	{SYS_execve, {"execve", runs_program}},
#ifdef SYS_execveat
	{SYS_execveat, {"execveat", runs_program}},
#endif
#ifdef SYS_fork
	{SYS_fork, {"fork", starts_task}},
#endif
#ifdef SYS_vfork
	{SYS_vfork, {"vfork", starts_task}},
#endif
	{SYS_clone, {"clone", starts_task}},
#ifdef SYS_clone3
	{SYS_clone3, {"clone3", starts_task}},
#endif
};

#if defined(__x86_64__)
// What an i386 program's calls are numbered on an x86-64 kernel (the
// kernel's arch/x86/entry/syscalls/syscall_32.tbl).
constexpr Row i386[] = {
	{3, {"read", reads}}, {145, {"readv", reads | vectored}}, {180, {"pread64", reads}},
	{333, {"preadv", reads | vectored}}, {378, {"preadv2", reads | vectored}},
	{4, {"write", writes}}, {146, {"writev", writes | vectored}}, {181, {"pwrite64", writes}},
	{334, {"pwritev", writes | vectored}}, {379, {"pwritev2", writes | vectored}},
	{45, {"brk", changes_map | gives_address}}, {91, {"munmap", changes_map | takes_away}},
	{163, {"mremap", changes_map | gives_address | takes_away}},
	{125, {"mprotect", changes_map | takes_away}}, {380, {"pkey_mprotect", changes_map | takes_away}},
	{90, {"mmap", changes_map | gives_address}}, {192, {"mmap2", changes_map | gives_address}},
	{397, {"shmat", changes_map | gives_address}}, {398, {"shmdt", changes_map | takes_away}},
	{252, {"exit_group", 0}},
	{11, {"execve", runs_program}}, {358, {"execveat", runs_program}},
	{2, {"fork", starts_task}}, {190, {"vfork", starts_task}}, {120, {"clone", starts_task}},
	{435, {"clone3", starts_task}},
};
#endif

// The arch the kernel tells for this build's own kind of program, where it
// is known here: another (a compat program) has numbers this build lacks.
constexpr std::uint32_t own_arch =
#if defined(__x86_64__) && !defined(__ILP32__)
    AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    AUDIT_ARCH_I386;
#elif defined(__aarch64__) && !defined(__AARCH64EB__)
    // The AUDIT_ARCH_* value carries the byte order too, so a big-endian build does not match this
    // one and falls to the 0 below.
    AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && !defined(__ARMEB__)
    AUDIT_ARCH_ARM;
#elif defined(__riscv) && __riscv_xlen == 64
    AUDIT_ARCH_RISCV64;
#elif defined(__s390x__)
    AUDIT_ARCH_S390X;
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    AUDIT_ARCH_PPC64LE;
#else
    0;   // not known here: any is taken as this build's
#endif

// One lasting object, so that a failed look-up can still return a reference: its name is empty and
// its flags are 0.
const Syscall_row unknown{};

template <std::size_t n>
const Syscall_row &
look_up(const Row (&table)[n], std::uint64_t nr)
{
	for (const Row &row : table)
		if (static_cast<std::uint64_t>(row.nr) == nr)
			return row.syscall;
	return unknown;
}

} // namespace

bool
read_syscall(pid_t pid, Syscall &syscall)
{
	__ptrace_syscall_info info{};
	// The kernel returns how many bytes it has to tell, so 0 or less means there is nothing to
	// read; call is then left untouched.
	if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
		return false;
	// Set before the kind of stop is known, so these two change even where the stop turns out to
	// be no system call's and the result is false.
	syscall.instruction_pointer = info.instruction_pointer;
	syscall.stack_pointer = info.stack_pointer;
	if (info.op == PTRACE_SYSCALL_INFO_ENTRY || info.op == PTRACE_SYSCALL_INFO_SECCOMP) {
		// The arch stays the way in's: an execve of a program of the other
		// kind comes out of the kernel as that kind, with the number it
		// went in with. A filter's stop is the way in, told alike.
		syscall.arch = info.arch;
		syscall.entering = true;
		// entry and seccomp share a union in info: op decides which of them may be read.
		bool filtered = info.op == PTRACE_SYSCALL_INFO_SECCOMP;
		syscall.nr = filtered ? info.seccomp.nr : info.entry.nr;
		for (std::size_t i = 0; i < syscall.args.size(); ++i)
			syscall.args[i] = filtered ? info.seccomp.args[i] : info.entry.args[i];
		// Clears what the thread's previous call left here, as the object is used again.
		syscall.result = 0;
		syscall.failed = false;
		return true;
	}
	// The exit stop brings no number or arguments. On x86-64, a write of 5 bytes to descriptor 1
	// has left nr 1 and args[0] 1 from its way in; rval 5 then gives result 5, while a bad
	// descriptor gives -9 (-EBADF) with failed set.
	if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
		syscall.entering = false;
		syscall.result = info.exit.rval;
		syscall.failed = info.exit.is_error != 0;
		return true;
	}
	return false;
}

const Syscall_row &
row_of(const Syscall &syscall)
{
#if defined(__x86_64__)
	// Must come before the own_arch test, which would turn i386 away. The numbers clash: 11 is
	// execve here but munmap in the native x86-64 table.
	if (syscall.arch == AUDIT_ARCH_I386)
		return look_up(i386, syscall.nr);
#endif
	// With own_arch 0 there is nothing to compare with, so the native table is used whatever the
	// arch.
	if (own_arch != 0 && syscall.arch != own_arch)
		return unknown;
	return look_up(native, syscall.nr);
}

std::string_view
name_of(const Syscall &syscall)
{
	// The view is of a string literal in the table, so it outlives syscall.
	return row_of(syscall).name;
}

std::vector<Syscall_row>
rows_with(unsigned flags)
{
	std::vector<Syscall_row> rows;
	auto add = [&](const auto &table) {
		for (const Row &row : table) {
			// Any shared bit is enough: flags reads | writes is 3, readv has 1 | 4 = 5, and 5 & 3
			// is 1, so it is wanted. Flags 0 needs its own case, since masking with 0 never
			// matches.
			bool wanted = flags == 0 ? row.syscall.flags == 0 : (row.syscall.flags & flags) != 0;
			bool known = false;
			// Compared by name because the same call has a row in both tables, under different
			// numbers.
			for (const Syscall_row &r : rows)
				known = known || r.name == row.syscall.name;
			if (wanted && !known)
				rows.push_back(row.syscall);
		}
	};
	add(native);
#if defined(__x86_64__)
	add(i386);
#endif
	return rows;
}

Syscall
execve_entry()
{
	Syscall syscall;
	syscall.entering = true;
	// Needed for row_of() to find the execve row: where own_arch is known, an arch left at 0 would
	// give the unknown row.
	syscall.arch = own_arch;
	syscall.nr = SYS_execve;
	return syscall;
}
