// One observation of a process held at a stop (its exit, say): what the
// kernel says of it, each of its files read once, into one model that every
// mode and printer reads and none reads again: its map (as text, and
// parsed), its stat line, the file it runs, what it holds in memory (smaps,
// status), its auxiliary vector, the kernel's settings that keep addresses
// free, and, once its run has ended, the lines it wrote. Linux only.
#ifndef PROC_HELD_PROCESS_H
#define PROC_HELD_PROCESS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proc/maps.h"
#include "proc/memory.h"
#include "proc/proc_files.h"
#include "report/report_form.h"

// The lines to read in what a run wrote: the six of a report, or lines of
// the program's own (LABEL: 0xHEX, any number of them).
enum class Lines { report, own };

// What a run wrote, read as lines once.
struct Written {
	// "" where what the run wrote holds the lines, or why it does not:
	// "not an address report: 5 lines instead of 6", "more than 4096 bytes of
	// output", "no line of the form LABEL: 0xHEX".
	std::string no_lines = "not read";
	Lines kind = Lines::report;
	report::addresses addresses{};      // of a report
	std::vector<report::Line> own{};    // of a program's own lines
};

// Reads out as lines of the kind asked, from a program whose pointers are
// pointer_bits wide. Linear in out; at most report::max_bytes of it.
Written read_written(std::string_view out, Lines lines, unsigned pointer_bits);

// What is read at the stop; each costs a read of its own.
struct Held_reads {
	std::size_t map_limit = max_map_bytes;   // the map up to this and one byte more; 0 for none
	bool parse_map = true;                   // and parsed (the study reads what it needs of the text)
	// smaps and status: at 10,000 mappings smaps is twenty times the map,
	// and most of the run.
	bool memory = false;
	bool settings = false;                   // vm.mmap_min_addr and the stack's guard gap
	bool auxv = false;
	// The inode of the file it runs, or only where its path could not be
	// had (what a study needs to tell its file apart).
	bool exe_inode = true;
};

struct Held_process {
	// Its map as the kernel wrote it, up to the limit and one byte more,
	// and whether it was read within the limit.
	std::string maps;
	enum class Map { read, unread, too_large } map = Map::unread;
	std::vector<Mapping> mappings;           // the map parsed, where read and asked
	std::string stat;                        // its stat line
	std::string exe;                         // the file it runs, by path ("" where too long to be had)
	std::uint64_t exe_inode = 0;             // and by inode (0 where unknown)
	// What it holds in memory, where asked: each mapping's (smaps) and its
	// totals (status's sizes).
	bool memory_read = false;
	std::vector<Memory_use> memory;
	std::vector<std::pair<std::string, std::uint64_t>> status;
	std::string auxv;                        // its auxiliary vector, raw, where asked
	// The kernel's settings, where asked: below vm.mmap_min_addr nothing
	// is mapped; the stack's guard gap is kept free below it.
	std::optional<std::uint64_t> mmap_min_addr;
	std::uint64_t stack_guard_gap = 0;
	std::uint64_t page_size = 4096;
	// The lines it wrote: set once its run has ended (read_written), as
	// what it wrote is whole only then.
	Written lines{};
};

// Reads what is asked of the held process pid: each file once.
Held_process read_held(pid_t pid, const Held_reads &what = {});

#endif
