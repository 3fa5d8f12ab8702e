#include "modes/place/inside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "modes/place/explainer.h"
#include "proc/platform.h"
#include "proc/proc_files.h"
#include "process/x86_call.h"

namespace place {

Held_memory::Held_memory(std::size_t pointer_bytes_, std::vector<std::uint64_t> at_)
    : at(std::move(at_)), pointer_bytes(pointer_bytes_)
{
	output.limit = report::max_bytes + 1;
}

void
Held_memory::take(pid_t pid, std::uint64_t address, bool at_write, std::uint64_t stack_pointer)
{
	if (snapshots.count(address) != 0 || snapshots.size() > report::max_lines + at.size())
		return;
	Snapshot s;
	std::size_t below = 2 * pointer_bytes;
	if (address >= below)
		s.below = read_memory(pid, address - below, below);
	s.above = read_memory(pid, address, window);
	s.at_write = at_write;
	// Below it: from the writing call's stack pointer, where it lies below
	// the address (as it does for a line of the stack), else a window.
	if (address > window / 4 && (stack_pointer == 0 || (stack_pointer < address && address - stack_pointer <= 16 * window))) {
		std::uint64_t from = stack_pointer != 0 ? stack_pointer : address - window / 4;
		s.under = read_memory(pid, from, static_cast<std::size_t>(address - from));
		s.under_from = from;
		if (s.under.size() != address - from)
			s.under.clear();
	}
	snapshots.emplace(address, std::move(s));
}

std::size_t
Held_memory::take_lines(pid_t pid, std::string_view text, std::size_t from, bool at_write, std::uint64_t stack_pointer)
{
	for (std::size_t end; (end = text.find('\n', from)) != std::string_view::npos; from = end + 1) {
		std::vector<report::Line> line;
		if (report::parse_any(text.substr(from, end + 1 - from), line, "\n", pointer_bytes).empty())
			take(pid, line[0].address, at_write, stack_pointer);
	}
	return from;
}

void
Held_memory::see(pid_t pid, const Syscall &call)
{
	std::size_t before = output.writes.size();
	output.see(pid, call);
	// A line's frame is live while it is written: read around it then, each
	// line once, as its end is written.
	if (output.writes.size() == before)
		return;
	std::string all = output.all();
	// A write cut short at its exit changed what was read before: read it
	// again from the start (a line already taken is not taken twice).
	if (all.compare(0, lines_read, written, 0, lines_read) != 0)
		lines_read = 0;
	written = std::move(all);
	lines_read = take_lines(pid, written, lines_read, true, call.stack_pointer);
}

void
Held_memory::at_exit(pid_t pid, const Held_process &held)
{
	// Lines that no traced write showed (a thread's) are in its stdout,
	// where that is a file: what it has written by now.
	int fd = open(platform::fd_path(pid, 1).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	struct stat file;
	if (fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
		(void)take_lines(pid, read_fd(fd, report::max_bytes + 1), 0, false);
	if (fd >= 0)
		(void)close(fd);
	for (std::uint64_t a : at)
		take(pid, a, false);
	// The code before each word that could be a return address.
	const std::vector<Mapping> &mappings = held.mappings;
	for (const auto &[address, s] : snapshots) {
		std::vector<std::pair<std::uint64_t, std::uint64_t>> words = aligned_words(s.above, address, pointer_bytes);
		for (const auto &w : aligned_words(s.under, s.under_from, pointer_bytes))
			words.push_back(w);
		for (const auto &w : words) {
			std::uint64_t word = w.second;
			if (code.size() >= 8192)
				break;
			int m = holding(mappings, word);
			if (m < 0 || word < x86::call_bytes || code.count(word) != 0)
				continue;
			const Mapping &mapping = mappings[static_cast<std::size_t>(m)];
			if (mapping.perms.size() >= 3 && mapping.perms[2] == 'x' && word - x86::call_bytes >= mapping.start)
				code.emplace(word, read_memory(pid, word - x86::call_bytes, x86::call_bytes));
		}
	}
}


std::vector<Placed_section>
placed_sections(const Elf_file &image, std::uint64_t bias)
{
	std::vector<Placed_section> placed;
	for (const Elf_section &section : image.sections)
		placed.push_back({section.name, section.address + bias, section.address + bias + section.size,
		    section.in_file ? std::optional<std::uint64_t>(section.offset) : std::nullopt, section.per_thread});
	return placed;
}

std::optional<std::uint64_t>
program_bias(const std::vector<Mapping> &mappings, const Elf_file &image, std::uint64_t exe_inode,
    std::uint64_t page_size)
{
	for (const Mapping &m : mappings)
		if (exe_inode != 0 && m.inode == exe_inode)
			return bias_from_mapping(image, m.start, m.offset, page_size);
	return std::nullopt;
}

Explanation
explain(const Layout &layout, const Held_memory &memory, const Held_process &held, std::size_t pointer_bytes)
{
	return Explainer(layout, memory, held, pointer_bytes).run();
}

} // namespace place
