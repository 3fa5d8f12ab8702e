// What the kernel says of a process's memory: each mapping's resident,
// dirty and swapped size (its smaps), the process's totals (its status),
// each in Linux's form as platform.h reads it, and two settings that keep addresses free:
// vm.mmap_min_addr and the stack's guard gap. Pure functions over the
// text of those files: no file is read here. Each takes time linear in its
// input, whatever it is.
#ifndef PROC_MEMORY_H
#define PROC_MEMORY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One mapping as smaps counts it, in bytes. A field the kernel did not
// write is 0.
struct Memory_use {
	std::uint64_t start = 0, end = 0;   // the mapping, as in maps
	std::uint64_t rss = 0;              // resident: in memory now
	std::uint64_t pss = 0;              // resident, each shared page divided among its sharers
	std::uint64_t dirty = 0;            // resident and written since read (Shared_ + Private_Dirty)
	std::uint64_t anonymous = 0;        // resident and backed by no file
	std::uint64_t swap = 0;             // swapped out
};

// The mappings of a smaps text, in its order; one whose header
// line is not a map's line is left out with its fields.
std::vector<Memory_use> parse_smaps(std::string_view smaps);

// The same, given a line at a time (without its newline), for a smaps read
// in pieces: what it has read so far is in uses.
class Smaps_reader {
public:
	void line(std::string_view line);
	std::vector<Memory_use> uses;

private:
	bool in_mapping = false;
};

// The one that covers [start, end), or nullptr.
const Memory_use *use_of(const std::vector<Memory_use> &uses, std::uint64_t start, std::uint64_t end);

// The sizes of a status text ("VmRSS:  1234 kB"), in bytes, in
// its order: each field whose value is a number of kB.
std::vector<std::pair<std::string, std::uint64_t>> parse_status(std::string_view status);

// The value of one of them, or nullopt where status has none.
std::optional<std::uint64_t> status_size(const std::vector<std::pair<std::string, std::uint64_t>> &sizes,
    std::string_view name);

// A sysctl's whole-number value as the kernel writes it (platform::setting) ("65536\n"), or
// nullopt for any other text.
std::optional<std::uint64_t> parse_sysctl_number(std::string_view text);

// The stack's guard gap, in bytes: what the kernel's command line sets with
// stack_guard_gap=PAGES, or its default, 256 pages of page_size.
std::uint64_t stack_guard_gap(std::string_view cmdline, std::uint64_t page_size);

#endif
