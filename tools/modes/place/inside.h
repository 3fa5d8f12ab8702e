// Looking inside a run's mappings: what is read of the process while it is
// held (its memory around each line as the line is written, its smaps and
// status at its exit), and the explanation of each line and of any other
// address from that and from the ELF files it has mapped. Linux only.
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
#include <vector>

#include "modes/place/layout.h"
#include "proc/elf_file.h"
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

// Follows one run: hand it every system call (Command::at_syscall) and the
// exit (Command::at_exit).
class Watch {
public:
	Watch(std::size_t pointer_bytes, std::vector<std::uint64_t> at);
	void see(pid_t pid, const Syscall &call);
	void at_exit(pid_t pid, const std::string &maps);

	std::map<std::uint64_t, Snapshot> snapshots;           // by address
	std::map<std::uint64_t, std::string> code;              // the bytes before a likely return address
	std::string smaps, status;
	// Whether what the kernel says of its memory (smaps, status) is read at
	// the exit: what --memory, the picture, the JSON and the page show. At
	// 10,000 mappings smaps is twenty times the map, and most of the run.
	bool memory = true;
	std::optional<std::uint64_t> mmap_min_addr;
	std::uint64_t stack_guard_gap = 0, page_size = 4096;
	std::vector<std::uint64_t> at;

private:
	void take(pid_t pid, std::uint64_t address, bool at_write, std::uint64_t stack_pointer = 0);
	void take_lines(pid_t pid, const std::string &text, bool at_write, std::uint64_t stack_pointer = 0);
	std::size_t pointer_bytes;
	Stdio_log output;
};

// What lies inside the layout's mappings, from what was held and the ELF
// files of its map; exe and exe_inode name the program's own file as /proc
// named it.
Inside explain(const Layout &layout, const Watch &held, const std::string &exe, std::uint64_t exe_inode,
    std::size_t pointer_bytes);

// The sections of an ELF file where a run placed it, moved by bias. For
// the study, whose rows they can be: read the program's file once
// (read_elf_image), and for each run take its bias from its map with
// program_bias. Every section moves with it, by one constant from TEXT:
// .data's distance from main is the file's, in every run.
std::vector<Placed_section> placed_sections(const Elf_image &image, std::uint64_t bias);

// How far a run moved the program's file (exe_inode, as /proc named it),
// from its first mapping of it; nullopt where its map has none.
std::optional<std::uint64_t> program_bias(const std::vector<Mapping> &mappings, const Elf_image &image,
    std::uint64_t exe_inode, std::uint64_t page_size);

} // namespace place

#endif
