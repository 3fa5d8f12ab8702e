/*
 * Parses a program's output, and gathers what /proc tells of a process into one value. The two
 * functions share no state. read_held takes stat, the exe link and the page size each time, the
 * rest as its caller asks, and does not return early when one of them fails.
 */
#include "proc/held_process.h"

#include "proc/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

Written
read_written(std::string_view out, Lines lines, unsigned pointer_bits)
{
	Written w;
	w.kind = lines;
	// Size is checked before either parser runs; output of exactly max_bytes is still parsed. Own
	// lines take the pointer width in bytes: 32 bits gives 4.
	if (out.size() > report::max_bytes)
		w.no_lines = "more than " + std::to_string(report::max_bytes) + " bytes of output";
	else if (lines == Lines::own)
		w.no_lines = report::parse_any(out, w.own, "\n", pointer_bits / 8);
	else if (std::string why = report::parse(out, w.addresses); !why.empty())
		w.no_lines = "not an address report: " + why;
	else
		w.no_lines.clear();
	return w;
}

Held_process
read_held(pid_t pid, const Held_reads &what)
{
	Held_process held;
	// Its map up to the limit and one byte more, so that a larger one shows.
	if (what.map_limit > 0)
		held.maps = platform::read(pid, platform::File::maps, what.map_limit + 1);
	held.stat = platform::read(pid, platform::File::stat, 4096);
	std::string exe = platform::path(pid, platform::File::exe);
	char target[PATH_MAX];
	ssize_t n = exe.empty() ? -1 : readlink(exe.c_str(), target, sizeof target);
	// readlink cuts silently and adds no terminator, so a full buffer counts as unread.
	if (n > 0 && n < static_cast<ssize_t>(sizeof target))
		held.exe.assign(target, static_cast<std::size_t>(n));
	struct stat file;
	// stat follows the link, so the inode can still tell the program where its path was not had.
	if (!exe.empty() && (what.exe_inode || held.exe.empty()) && stat(exe.c_str(), &file) == 0)
		held.exe_inode = file.st_ino;
	// With a limit of 100, 101 bytes is too_large and 100 is read.
	held.map = held.maps.empty() ? Held_process::Map::unread
	    : held.maps.size() > what.map_limit ? Held_process::Map::too_large : Held_process::Map::read;
	if (what.parse_map && held.map == Held_process::Map::read)
		held.mappings = parse_maps(held.maps);
	long page = sysconf(_SC_PAGESIZE);
	if (page > 0)
		held.page_size = static_cast<std::uint64_t>(page);
	if (what.memory) {
		held.memory_read = true;
		// a line at a time: at 60,000 mappings it is 60 MB of text
		Smaps_reader smaps;
		(void)platform::read_lines(pid, platform::File::smaps, 4 * max_map_bytes,
		    [&smaps](std::string_view line) { smaps.line(line); });
		held.memory = std::move(smaps.uses);
		held.status = parse_status(platform::read(pid, platform::File::status, 1 << 16));
	}
	if (what.settings) {
		held.mmap_min_addr = parse_sysctl_number(platform::setting(platform::Setting::mmap_min_addr));
		// Needs page_size, so it stays after the sysconf step.
		held.stack_guard_gap = stack_guard_gap(platform::kernel_command_line(1 << 16), held.page_size);
	}
	if (what.auxv)
		held.auxv = platform::read(pid, platform::File::auxv, 1 << 16);
	return held;
}
