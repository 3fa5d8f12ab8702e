// libFuzzer target: the readers of what lies inside a process's mappings
// (smaps, status, a sysctl, the kernel's command line) and the place mode's
// printers of it, on any bytes. The input is a map, a NUL byte, its smaps,
// a NUL byte, its status. Whatever they hold, every mapping smaps tells is
// a range, smaps read from a file a line at a time is what it is whole, the
// gaps lie between the mappings, and the table, the picture and the JSON
// are written.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "modes/place/layout.h"
#include "proc/maps.h"
#include "proc/memory.h"
#include "proc/proc_files.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view input(reinterpret_cast<const char *>(data), size);
	std::size_t first = input.find('\0');
	std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
	if (second == std::string_view::npos)
		return 0;
	std::string_view maps = input.substr(0, first), smaps = input.substr(first + 1, second - first - 1),
	                 status = input.substr(second + 1);
	Explanation inside;
	inside.read = true;
	std::vector<Memory_use> uses = parse_smaps(smaps);
	for (const Memory_use &use : uses)
		if (use.end < use.start)
			std::abort();
	// Read from a file a line at a time, as a held process's is, the same.
	if (int fd = memfd_create("smaps", MFD_CLOEXEC); fd >= 0) {
		Smaps_reader reader;
		if (pwrite(fd, smaps.data(), smaps.size(), 0) == static_cast<ssize_t>(smaps.size()))
			(void)read_fd_lines(fd, smaps.size(), [&reader](std::string_view line) { reader.line(line); });
		(void)close(fd);
		if (reader.uses.size() != uses.size())
			std::abort();
		for (std::size_t k = 0; k < uses.size(); ++k)
			if (reader.uses[k].start != uses[k].start || reader.uses[k].rss != uses[k].rss)
				std::abort();
	}
	Layout layout = join(std::vector<report::Line>{{"DATA", 0x1000, "DATA: 0x1000"}}, parse_maps(maps));
	layout.user_end = user_space_end(layout.mappings, 64, 48, true);
	for (const Mapping &m : layout.mappings) {
		const Memory_use *use = use_of(uses, m.start, m.end);
		inside.memory.push_back(use != nullptr ? std::optional<Memory_use>(*use) : std::nullopt);
	}
	inside.gaps = gaps(layout.mappings, layout.user_end);
	for (const Gap &g : inside.gaps)
		if (g.end <= g.start || holding(layout.mappings, g.start) >= 0)
			std::abort();
	inside.status = parse_status(status);
	inside.mmap_min_addr = parse_sysctl_number(status);
	inside.stack_guard_gap = stack_guard_gap(status, 4096);
	Explained at;
	at.address = 0x1000;
	at.mapping = holding(layout.mappings, at.address);
	at.gap = gap_holding(inside.gaps, at.address);
	inside.at.push_back(at);
	if (table(layout, inside, {true, true, true}).empty() || svg(layout, inside).empty() ||
	    json(layout, "/x", inside).empty())
		std::abort();
	return 0;
}
