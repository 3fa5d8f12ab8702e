// What a traced program writes to its standard output and reads from its
// standard input, system call by system call, as the system-call watch sees
// them. Linux only.
#ifndef OUTPUT_WATCH_H
#define OUTPUT_WATCH_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "process/syscall_watch.h"

struct Output_watch {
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
	void see(pid_t pid, const Syscall &call);
	// All the writes' bytes, one after another.
	std::string all() const;
};

// Whether the call writes to the program's standard output: a line's write,
// for the checker and the timeline alike. Any call whose row says it writes
// (write, writev, pwrite64, pwritev, pwritev2), to descriptor 1.
bool writes_stdout(const Syscall &call);

// The bytes a call that writes gives, up to limit of them, read from the
// stopped child's memory: from its one buffer, or one iovec after another.
// On the way out, call still holds the way in's arguments.
std::string bytes_written(pid_t pid, const Syscall &call, std::size_t limit);

// Up to length bytes of a stopped child's memory at address; fewer where
// some of it cannot be read.
std::string read_memory(pid_t pid, std::uint64_t address, std::size_t length);

#endif
