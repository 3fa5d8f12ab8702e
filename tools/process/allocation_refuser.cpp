/*
 * Makes a traced x86-64 program's own calls of malloc, calloc and realloc return null by stopping
 * at their first instruction. At the exec a breakpoint is put at main and the symbols are read;
 * once main is reached, the entries get traps that stay in place. Each later trap is matched to an
 * entry and its caller looked up through the symbol table and the stack; the call is then either
 * ended with null or carried past the trap. The entry list, the load bias and the count of own
 * calls link these steps.
 */
#include "process/allocation_refuser.h"

#include <sys/ptrace.h>
#include <sys/user.h>

#include <elf.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "proc/platform.h"

std::string
Allocation_refuser::unsupported(unsigned machine, unsigned bits)
{
#if defined(__x86_64__)
	if (machine == EM_X86_64 && bits == 64)
		return "";
	return "this build refuses its allocations by a trap only in a 64-bit x86-64 program";
#else
	(void)machine;
	(void)bits;
	return "this build refuses its allocations by a trap only on x86-64";
#endif
}

void
Allocation_refuser::attach(Command &command)
{
	command.at_exec = [this](pid_t pid) {
		note = main_start.plant_at_main(pid);
		if (note.empty()) {
			elf = read_elf(platform::path(pid, platform::File::exe), {"malloc", "calloc", "realloc"});
			std::optional<std::uint64_t> at = load_bias(pid, elf);
			bias = at ? *at : 0;
			// Only malloc is required: a calloc or realloc that the table lacks is passed over
			// when the traps are set.
			if (elf.wanted.count("malloc") == 0)
				note = "its symbol table has no malloc";
		}
	};
	command.at_trap = [this](pid_t tid) { return at_trap(tid); };
}

std::string
Allocation_refuser::plant_entries(pid_t pid)
{
#if defined(__x86_64__)
	for (const char *name : {"malloc", "calloc", "realloc"}) {
		auto found = elf.wanted.find(name);
		if (found == elf.wanted.end())
			continue;
		Entry e;
		e.address = bias + found->second;
		// A peek returns the word itself, and -1 may be real data, so errno is cleared first and
		// alone tells a failure.
		errno = 0;
		e.saved = ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void *>(e.address), nullptr);
		if (errno != 0)
			return std::string("its ") + name + " cannot be read (" + std::strerror(errno) + ")";
		unsigned char first[sizeof(long)];
		std::memcpy(first, &e.saved, sizeof first);
		bool endbr64 = std::memcmp(first, "\xF3\x0F\x1E\xFA", 4) == 0;
		// A push is one byte, 50 to 57, or for r8 to r15 two, 41 50 to 41 57; 54 (push rsp) is not
		// accepted. step_over handles just these forms and endbr64, so the two must change
		// together.
		bool push = (first[0] >= 0x50 && first[0] <= 0x57 && first[0] != 0x54) || (first[0] == 0x41 && first[1] >= 0x50 && first[1] <= 0x57);
		if (!endbr64 && !push)
			return std::string("its ") + name + " begins with an instruction that a trap cannot stand in for";
		// The low byte of the word is the first in memory: for endbr64 the low four bytes FA1E0FF3
		// become FA1E0FCC.
		long trap = static_cast<long>((static_cast<unsigned long>(e.saved) & ~0xFFul) | 0xCC);   // int3
		if (ptrace(PTRACE_POKETEXT, pid, reinterpret_cast<void *>(e.address), trap) != 0)
			return std::string("its code at ") + name + " cannot be written (" + std::strerror(errno) + ")";
		entries.push_back(e);
	}
	return "";
#else
	(void)pid;
	return "this build sets no traps on this machine";
#endif
}

namespace {

// Whether a function of this name is the C or C++ library's: a C name with
// a leading underscore (_IO_file_doallocate, __libc_start_main), or a C++
// one in std, __gnu_cxx or __cxxabiv1 (mangled: std's start with S).
bool
library_function(const std::string &name)
{
	if (name.empty() || name[0] != '_')
		return false;
	if (name.rfind("_Z", 0) != 0)
		return true;
	std::size_t at = 2;
	while (at < name.size() && (name[at] == 'N' || name[at] == 'K' || name[at] == 'L'))
		++at;
	if (at < name.size() && name[at] == 'S')
		return true;
	std::size_t digits = at;
	while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
		++digits;
	// _ZN9__gnu_cxx... has an underscore after its length 9 and counts as the library's; _ZN3fooEv
	// has an f after its 3 and does not.
	return digits > at && digits < name.size() && name[digits] == '_';
}

bool
operator_new(const std::string &name)
{
	return name.rfind("_Znw", 0) == 0 || name.rfind("_Zna", 0) == 0;
}

} // namespace

const Elf_symbol *
Allocation_refuser::function_at(std::uint64_t address) const
{
	// The symbols hold the file's addresses, so the load bias comes off a run-time address first.
	const Elf_symbol *s = elf.holding(address - bias);
	return s != nullptr && s->function ? s : nullptr;
}

bool
Allocation_refuser::own(pid_t tid, std::uint64_t stack_pointer, std::uint64_t return_address) const
{
	const Elf_symbol *caller = function_at(return_address);
	if (caller == nullptr)
		return false;   // not the program's functions: code made as it ran
	if (!operator_new(caller->name))
		return !library_function(caller->name);
	// From operator new: whose the new is, by the return address above it
	// on the stack, the first that follows a call (E8 and its offset) from
	// a function that is not an operator new.
	for (std::uint64_t at = stack_pointer + 8; at < stack_pointer + 8 * 32; at += 8) {
		errno = 0;
		long word = ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void *>(at), nullptr);
		if (errno != 0)
			return false;
		auto back = static_cast<std::uint64_t>(word);
		const Elf_symbol *f = function_at(back);
		if (f == nullptr || operator_new(f->name))
			continue;
		errno = 0;
		// E8 and its four offset bytes make five, so the call would start at back - 5. A word that
		// points into a function without an E8 there is passed over, which includes the return
		// address of an indirect call.
		long code = ptrace(PTRACE_PEEKTEXT, tid, reinterpret_cast<void *>(back - 5), nullptr);
		if (errno == 0 && (static_cast<unsigned long>(code) & 0xFF) == 0xE8)
			return !library_function(f->name);
	}
	// With no answer in the 31 words looked at, the call counts as not the program's and runs.
	return false;
}

bool
Allocation_refuser::at_trap(pid_t tid)
{
	// The entries get their traps only here, so earlier allocations are neither stopped nor
	// counted. The answer is true even if planting fails, as the stop was still main's breakpoint;
	// note keeps the reason.
	if (main_start.reached(tid)) {
		if (note.empty())
			note = plant_entries(tid);
		return true;
	}
#if defined(__x86_64__)
	user_regs_struct regs;
	if (entries.empty() || ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0)
		return false;
	const Entry *hit = nullptr;
	for (const Entry &e : entries)
		if (regs.rip == e.address + 1)
			hit = &e;
	if (hit == nullptr)
		return false;
	// At the entry nothing has been pushed yet, so rsp still points at the return address.
	errno = 0;
	long back = ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void *>(regs.rsp), nullptr);
	if (errno != 0)
		return false;
	auto return_address = static_cast<std::uint64_t>(back);
	bool refuse = false;
	if (own(tid, regs.rsp, return_address)) {
		// Only own calls count: with Which::second the first own call runs, the second gets null
		// and the third runs again.
		++made;
		refuse = which == Which::all || made == (which == Which::first ? 1u : 2u);
	}
	if (!refuse)
		return step_over(tid, *hit);
	// returns the null address to its caller at once
	regs.rax = 0;
	regs.rip = return_address;
	// Drops the return address as a ret would, so the caller finds its stack as it left it.
	regs.rsp += 8;
	if (ptrace(PTRACE_SETREGS, tid, nullptr, &regs) != 0)
		return false;
	++refused_allocations;
	return true;
#else
	(void)tid;
	return false;
#endif
}

// Does what the instruction that the trap stands in for does, and goes on
// past it, the trap kept.
bool
Allocation_refuser::step_over(pid_t tid, const Entry &entry)
{
#if defined(__x86_64__)
	// The instruction is acted out on the registers and stack, never put back in the code, so the
	// trap is there for the next call.
	user_regs_struct regs;
	if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0)
		return false;
	unsigned char first[sizeof(long)];
	std::memcpy(first, &entry.saved, sizeof first);
	if (std::memcmp(first, "\xF3\x0F\x1E\xFA", 4) == 0) {
		regs.rip = entry.address + 4;   // endbr64: nothing to do
	} else {
		bool extended = first[0] == 0x41;
		// 55 gives k = 5, rbp; 41 57 gives k = 7, r15. Both tables follow the encoding's order, so
		// rsp must hold slot 4 although plant_entries lets no 54 through.
		unsigned k = (extended ? first[1] : first[0]) - 0x50u;
		unsigned long long *low[] = {&regs.rax, &regs.rcx, &regs.rdx, &regs.rbx, &regs.rsp, &regs.rbp, &regs.rsi, &regs.rdi};
		unsigned long long *high[] = {&regs.r8, &regs.r9, &regs.r10, &regs.r11, &regs.r12, &regs.r13, &regs.r14, &regs.r15};
		unsigned long long value = *(extended ? high : low)[k];
		regs.rsp -= 8;
		if (ptrace(PTRACE_POKEDATA, tid, reinterpret_cast<void *>(regs.rsp), reinterpret_cast<void *>(value)) != 0)
			return false;
		regs.rip = entry.address + (extended ? 2 : 1);
	}
	return ptrace(PTRACE_SETREGS, tid, nullptr, &regs) == 0;
#else
	(void)tid;
	(void)entry;
	return false;
#endif
}
