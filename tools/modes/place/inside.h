// Looking inside a run's mappings, the explainer: what is read of the
// process's memory while it is held (around each line as the line is
// written, and at its exit), and the explanation of each line and of any
// other address (explained.h: its model) from that, from the model of the
// process at its exit (proc/held_process.h) and from the ELF files it has
// mapped. Linux only.
//
// Cost: one traced stop at each system call of the program; a few KiB of
// its memory read for each line (at most report::max_lines of them, and
// those asked about); each ELF file that holds one of them read once.
#ifndef PLACE_INSIDE_H
#define PLACE_INSIDE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modes/observe.h"
#include "modes/place/explained.h"
#include "proc/elf_file.h"
#include "proc/held_process.h"
#include "process/stdio_log.h"
#include "process/syscalls.h"

namespace place {

// What is read of a process around one address: the words just below it
// (where an allocator keeps a block's header) and a window above it (where
// a frame's return address lies).
struct Snapshot {
	std::string below, above;
	bool at_write = false;   // read as the line was written; else at the exit
	// As the line was written: the stack from the writing call's stack
	// pointer (or a window below the address) up to the address, where the
	// address lies above that pointer, as a line of the stack does.
	std::string under;
	std::uint64_t under_from = 0;
};

// What is read of a held process's memory as it runs: around each line as
// the line is written (its frame is live then) and at the exit, and the
// code before each word that could be a return address. Hand it every
// system call (Command::at_syscall) and the exit (Command::at_exit), with
// the model of the process read there.
class Held_memory {
public:
	Held_memory(std::size_t pointer_bytes, std::vector<std::uint64_t> at);
	void see(pid_t pid, const Syscall &call);
	void at_exit(pid_t pid, const Held_process &held);

	std::map<std::uint64_t, Snapshot> snapshots;           // by address
	std::map<std::uint64_t, std::string> code;              // the bytes before a likely return address
	std::vector<std::uint64_t> at;                          // the addresses asked about

private:
	void take(pid_t pid, std::uint64_t address, bool at_write, std::uint64_t stack_pointer = 0);
	// Each line of text from offset from that is whole, read once.
	std::size_t take_lines(pid_t pid, std::string_view text, std::size_t from, bool at_write,
	    std::uint64_t stack_pointer = 0);
	std::size_t pointer_bytes;
	Stdio_log output;
	std::string written;                                    // what the traced writes gave, in order
	std::size_t lines_read = 0;                             // how much of it is read as lines, each once
};

// What lies inside the layout's mappings, from what was read of the
// process's memory and of the process at its exit (its smaps, status, the
// kernel's settings, the file it ran) and the ELF files of its map.
Explanation explain(const Layout &layout, const Held_memory &memory, const Held_process &held,
    std::size_t pointer_bytes);

// The sections of an ELF file where a run placed it, moved by bias. For
// the study, whose rows they can be: read the program's file once
// (read_elf), and for each run take its bias from its map with
// program_bias. Every section moves with it, by one constant from TEXT:
// .data's distance from main is the file's, in every run.
std::vector<Placed_section> placed_sections(const Elf_file &image, std::uint64_t bias);

// How far a run moved the program's file (exe_inode, as /proc named it),
// from its first mapping of it; nullopt where its map has none.
std::optional<std::uint64_t> program_bias(const std::vector<Mapping> &mappings, const Elf_file &image,
    std::uint64_t exe_inode, std::uint64_t page_size);

} // namespace place

#endif
