// A breakpoint at the first instruction of a traced program's main: the
// first byte of its code there replaced with a trap, and put back once it is
// reached. x86 (64 and 32 bits) alone; on other machines plant() says why
// not. Linux only.
//
// Cost: the program's ELF file read once (its symbol table), two ptrace
// calls to plant and three when it is reached.
#ifndef PROCESS_BREAKPOINT_H
#define PROCESS_BREAKPOINT_H

#include <sys/types.h>

#include <cstdint>
#include <string>

class Breakpoint {
public:
	// Plants it at main of the program pid now runs (stopped, just after
	// its exec); "" or why it is not.
	std::string plant_at_main(pid_t pid);

	// At a SIGTRAP of tid: whether it was this breakpoint's, which is then
	// taken away and the thread set back to run main's first instruction.
	bool reached(pid_t tid);

	std::uint64_t address = 0;   // main's, where planted

private:
	void *at() const;

	bool planted = false;
	long saved = 0;
};

#endif
