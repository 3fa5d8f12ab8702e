// The log of a traced program's standard input and output: what it writes
// to descriptor 1 and which calls read descriptor 0, system call by system
// call, as Command::at_syscall is told of them. Linux only.
//
// Cost: a read of the stopped child's memory (process_vm_readv) at each
// write. Limits: at most limit bytes of writes are kept (then truncated).
#ifndef PROCESS_STDIO_LOG_H
#define PROCESS_STDIO_LOG_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "process/syscalls.h"

struct Stdio_log {
	struct Write {
		std::string bytes;                // what left in it (all that was asked, where it failed)
		std::uint64_t stack_pointer = 0;  // the program's, as it made the call
		bool failed = false;
	};
	std::vector<Write> writes;            // to descriptor 1, in order
	std::vector<std::string> reads;       // the calls that read descriptor 0 ("read", "readv", ...)
	std::size_t limit = 1 << 16;          // the most bytes of writes kept; past it, truncated is set
	bool truncated = false;
	std::size_t kept = 0;

	// Called with each stop of Command::at_syscall.
	void see(pid_t pid, const Syscall &syscall);
	// All the writes' bytes, one after another.
	std::string all() const;
};

// Whether the call writes to the program's standard output: a line's write,
// for the checker and the timeline alike. Any call whose row says it writes
// (write, writev, pwrite64, pwritev, pwritev2), to descriptor 1.
bool writes_stdout(const Syscall &syscall);

// The bytes a call that writes gives, up to limit of them, read from the
// stopped child's memory: from its one buffer, or one iovec after another.
// On the way out, call still holds the way in's arguments.
std::string bytes_written(pid_t pid, const Syscall &syscall, std::size_t limit);

// Up to length bytes of a stopped child's memory at address; fewer where
// some of it cannot be read.
std::string read_memory(pid_t pid, std::uint64_t address, std::size_t length);

#endif
