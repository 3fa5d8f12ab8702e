/*
 * Stops a traced program at its main by overwriting one byte of its code. Planting finds main in
 * the symbol table, adds where the file was loaded, saves the word there and writes the trap; the
 * check made at a SIGTRAP compares the instruction pointer and undoes the write. The planted flag
 * joins the two, so a check with nothing planted, or after a hit, answers false.
 */
#include "process/breakpoint.h"

#include <sys/ptrace.h>
#include <sys/user.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>

#include "proc/elf_file.h"
#include "proc/platform.h"

std::string
Breakpoint::plant_at_main(pid_t pid)
{
	planted = false;
	std::string exe = platform::path(pid, platform::File::exe);
	Elf_file file = read_elf(exe, {"main"});
	if (!file.error.empty())
		return "its file cannot be read as ELF (" + file.error + ")";
	if (!file.has_symbol_table)
		return file.symbol_trouble.empty() ? "its file has no symbol table" : "its file is taken as stripped, as " + file.symbol_trouble;
	auto main = file.wanted.find("main");
	if (main == file.wanted.end())
		return "its symbol table has no main";
	std::optional<std::uint64_t> bias = load_bias(pid, file);
	if (!bias)
		return "where its file was loaded cannot be read";
	// A main at 0x1139 in a file loaded with bias 0x555555554000 is at 0x555555555139.
	address = *bias + main->second;
#if defined(__x86_64__) || defined(__i386__)
	errno = 0;
	saved = ptrace(PTRACE_PEEKTEXT, pid, at(), nullptr);
	long trap = static_cast<long>((static_cast<unsigned long>(saved) & ~0xFFul) | 0xCC);   // int3
	// errno still speaks of the peek here, and is tested first so that no trap is written over a
	// word that was not saved.
	if (errno != 0 || ptrace(PTRACE_POKETEXT, pid, at(), trap) != 0)
		return "its code at main cannot be written (" + std::string(std::strerror(errno)) + ")";
	planted = true;
	return "";
#else
	return "this build of address_layout sets no breakpoints on this machine";
#endif
}

bool
Breakpoint::reached(pid_t tid)
{
	if (!planted)
		return false;
#if defined(__x86_64__) || defined(__i386__)
	user_regs_struct regs;
	if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0)
		return false;
#if defined(__x86_64__)
	auto &ip = regs.rip;
#else
	auto &ip = regs.eip;
#endif
	// after the trap, the instruction pointer is past its one byte
	if (static_cast<std::uint64_t>(static_cast<unsigned long>(ip)) != address + 1)
		return false;
	// ip refers into regs, so the SETREGS below is what moves the thread back onto the restored
	// byte.
	ip = static_cast<std::remove_reference_t<decltype(ip)>>(address);
	if (ptrace(PTRACE_POKETEXT, tid, at(), saved) != 0 || ptrace(PTRACE_SETREGS, tid, nullptr, &regs) != 0)
		return false;
	planted = false;
	return true;
#else
	(void)tid;
	return false;
#endif
}

void *
Breakpoint::at() const
{
	return reinterpret_cast<void *>(static_cast<std::uintptr_t>(address));
}
