// Refuses a traced program's allocations where nothing can be preloaded
// into it (a static program): a trap at the entry of its C library's
// malloc, calloc and realloc, set once its main begins, makes each call the
// program's own code makes return the null address at once, as an
// allocator does when memory runs out, and lets the others run. Which are
// refused: the first, the second, or every one of them, counted as
// refuse_alloc.cpp counts them for a dynamic program.
//
// Failing its brk and mmap from main on would not do: a static C library
// fills its heap before main (its search path for libraries is allocated
// there), so the program's small blocks need no call of the kernel's.
//
// Whose a call is: the program's own where the function it returns to
// (its caller, by the symbol table) is not the C or C++ library's, whose
// names begin with an underscore (_IO_file_doallocate, __libc_start_main)
// or, mangled, are in std, __gnu_cxx or __cxxabiv1; from operator new
// (_Znwm, _Znam and their nothrow forms), the caller of the new, found as
// the first return address above it on the stack that follows a call. So
// stdio's buffer and std::cout's are given, as refuse_alloc.cpp gives them.
// What it asks for before main is never refused. A refused call leaves
// errno as it was.
//
// Limits: x86-64 programs alone (unsupported() says why elsewhere), with a
// symbol table that names main and malloc, whose functions begin with an
// instruction the trap can stand in for (endbr64, or a push of a register,
// as glibc's do): trouble() says why not. A program it runs by exec runs
// with nothing refused.
//
// Cost: the program's ELF file read once; a stop and a few ptrace calls at
// each allocation from main on.
#ifndef PROCESS_ALLOCATION_REFUSER_H
#define PROCESS_ALLOCATION_REFUSER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proc/elf_file.h"
#include "process/breakpoint.h"
#include "process/runner.h"

class Allocation_refuser {
public:
	enum class Which { first, second, all };

	// Why this build cannot refuse the allocations of a program of this
	// ELF machine (e_machine) and width, or "".
	static std::string unsupported(unsigned machine, unsigned bits);

	explicit Allocation_refuser(Which which) : which(which) {}

	// Sets command's at_exec and at_trap (which it may not have had); this
	// object must outlive the run.
	void attach(Command &command);

	std::size_t refused() const { return refused_allocations; }
	// "" or why its allocations could not be watched (nothing was refused).
	const std::string &trouble() const { return note; }

private:
	struct Entry {
		std::uint64_t address = 0;   // where it is loaded
		long saved = 0;              // the word there before the trap
	};
	bool at_trap(pid_t tid);
	std::string plant_entries(pid_t pid);
	const Elf_symbol *function_at(std::uint64_t address) const;
	bool own(pid_t tid, std::uint64_t stack_pointer, std::uint64_t return_address) const;
	bool step_over(pid_t tid, const Entry &entry);

	Which which;
	Breakpoint main_start;
	Elf_file elf;
	std::uint64_t bias = 0;
	std::vector<Entry> entries;
	std::size_t made = 0, refused_allocations = 0;
	std::string note;
};

#endif
