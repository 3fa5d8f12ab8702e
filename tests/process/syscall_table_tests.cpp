// The system-call table's numbers against the kernel's own headers: this
// build's (asm/unistd.h) and, on x86-64, i386's (asm/unistd_32.h), whose
// programs an x86-64 kernel also runs. Only the kernel's header is included
// here, so that its numbers are not this build's.
#include <gtest/gtest.h>
#include <linux/audit.h>

#if defined(__x86_64__) && !defined(__ILP32__)
#include <asm/unistd_32.h>
#define I386_TABLE 1
#endif

#include <string>
#include <vector>

#include "process/syscalls.h"

namespace {

#ifdef I386_TABLE
struct Row {
	unsigned long nr;
	const char *name;
	unsigned flags;
};

// Each i386 call the tool watches, with the kernel's number for it.
TEST(SyscallTable, I386NumbersAreTheKernels)
{
	using namespace syscall_kind;
	const std::vector<Row> rows = {
	    {__NR_read, "read", reads}, {__NR_readv, "readv", reads | vectored},
	    {__NR_pread64, "pread64", reads}, {__NR_preadv, "preadv", reads | vectored},
	    {__NR_preadv2, "preadv2", reads | vectored},
	    {__NR_write, "write", writes}, {__NR_writev, "writev", writes | vectored},
	    {__NR_pwrite64, "pwrite64", writes}, {__NR_pwritev, "pwritev", writes | vectored},
	    {__NR_pwritev2, "pwritev2", writes | vectored},
	    {__NR_brk, "brk", changes_map | gives_address}, {__NR_mmap, "mmap", changes_map | gives_address},
	    {__NR_mmap2, "mmap2", changes_map | gives_address}, {__NR_munmap, "munmap", changes_map | takes_away},
	    {__NR_mremap, "mremap", changes_map | gives_address | takes_away},
	    {__NR_mprotect, "mprotect", changes_map | takes_away},
	    {__NR_pkey_mprotect, "pkey_mprotect", changes_map | takes_away},
	    {__NR_shmat, "shmat", changes_map | gives_address}, {__NR_shmdt, "shmdt", changes_map | takes_away},
	    {__NR_execve, "execve", runs_program}, {__NR_execveat, "execveat", runs_program},
	    {__NR_fork, "fork", starts_task}, {__NR_vfork, "vfork", starts_task},
	    {__NR_clone, "clone", starts_task}, {__NR_clone3, "clone3", starts_task},
	    {__NR_exit_group, "exit_group", 0},
	};
	for (const Row &row : rows) {
		Syscall syscall;
		syscall.arch = AUDIT_ARCH_I386;
		syscall.nr = row.nr;
		EXPECT_EQ(std::string(row_of(syscall).name), row.name) << "i386 call " << row.nr;
		EXPECT_EQ(row_of(syscall).flags, row.flags) << row.name;
	}
	// a number no row has, and another machine's calls, are no call of the table
	Syscall none;
	none.arch = AUDIT_ARCH_I386;
	none.nr = 100000;
	EXPECT_EQ(name_of(none), "");
	none.arch = AUDIT_ARCH_AARCH64;
	none.nr = __NR_write;
	EXPECT_EQ(name_of(none), "");
}
#endif

#if defined(__x86_64__) && !defined(__ILP32__)
// This build's own calls that carry what a program reads and writes, by the
// numbers of x86-64's system-call table (fixed by its ABI, and written here
// as it gives them, not taken from a header this build also reads): each a
// row of its kind, so that a report written by any of them is seen as lines.
TEST(SyscallTable, X86_64ReadsAndWritesAreTheKernels)
{
	using namespace syscall_kind;
	const struct {
		unsigned long nr;
		const char *name;
		unsigned flags;
	} rows[] = {{0, "read", reads}, {19, "readv", reads | vectored}, {17, "pread64", reads},
	    {295, "preadv", reads | vectored}, {327, "preadv2", reads | vectored}, {1, "write", writes},
	    {20, "writev", writes | vectored}, {18, "pwrite64", writes}, {296, "pwritev", writes | vectored},
	    {328, "pwritev2", writes | vectored}, {59, "execve", runs_program}, {231, "exit_group", 0}};
	for (const auto &row : rows) {
		Syscall syscall;
		syscall.arch = AUDIT_ARCH_X86_64;
		syscall.nr = row.nr;
		EXPECT_EQ(std::string(row_of(syscall).name), row.name) << "x86-64 call " << row.nr;
		EXPECT_EQ(row_of(syscall).flags, row.flags) << row.name;
	}
}
#endif

} // namespace
