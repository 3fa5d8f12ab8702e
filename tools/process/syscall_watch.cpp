#include "process/syscall_watch.h"

#include <linux/audit.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>

#include <utility>

namespace {

struct Known {
	long nr;
	std::string_view name;
};

// This build's own numbers, where it has each call.
constexpr Known native[] = {
	{SYS_read, "read"}, {SYS_readv, "readv"}, {SYS_pread64, "pread64"}, {SYS_preadv, "preadv"},
	{SYS_write, "write"}, {SYS_writev, "writev"}, {SYS_pwrite64, "pwrite64"}, {SYS_pwritev, "pwritev"},
	{SYS_brk, "brk"}, {SYS_munmap, "munmap"}, {SYS_mremap, "mremap"}, {SYS_mprotect, "mprotect"},
#ifdef SYS_mmap
	{SYS_mmap, "mmap"},
#endif
#ifdef SYS_mmap2
	{SYS_mmap2, "mmap2"},
#endif
	{SYS_exit_group, "exit_group"},
	{SYS_execve, "execve"},
};

#if defined(__x86_64__)
// What an i386 program's calls are numbered on an x86-64 kernel.
constexpr Known i386[] = {
	{3, "read"}, {145, "readv"}, {180, "pread64"}, {333, "preadv"},
	{4, "write"}, {146, "writev"}, {181, "pwrite64"}, {334, "pwritev"},
	{45, "brk"}, {91, "munmap"}, {163, "mremap"}, {125, "mprotect"},
	{90, "mmap"}, {192, "mmap2"}, {252, "exit_group"},
	{11, "execve"},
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

template <std::size_t n>
std::string_view
look_up(const Known (&table)[n], std::uint64_t nr)
{
	for (const Known &known : table)
		if (static_cast<std::uint64_t>(known.nr) == nr)
			return known.name;
	return "";
}

} // namespace

bool
read_syscall(pid_t pid, Syscall &call)
{
	__ptrace_syscall_info info{};
	if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
		return false;
	call.instruction_pointer = info.instruction_pointer;
	call.stack_pointer = info.stack_pointer;
	if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
		// The arch stays the way in's: an execve of a program of the other
		// kind comes out of the kernel as that kind, with the number it
		// went in with.
		call.arch = info.arch;
		call.entering = true;
		call.nr = info.entry.nr;
		for (std::size_t i = 0; i < call.args.size(); ++i)
			call.args[i] = info.entry.args[i];
		call.result = 0;
		call.failed = false;
		return true;
	}
	if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
		call.entering = false;
		call.result = info.exit.rval;
		call.failed = info.exit.is_error != 0;
		return true;
	}
	return false;
}

std::string_view
name_of(const Syscall &call)
{
#if defined(__x86_64__)
	if (call.arch == AUDIT_ARCH_I386)
		return look_up(i386, call.nr);
#endif
	if (own_arch != 0 && call.arch != own_arch)
		return "";
	return look_up(native, call.nr);
}
