// The calls that change the map, as the timeline shows them: a row a call,
// as strace has a row and a decoder for each, with how the call is shown
// from its arguments and which stretches of addresses it changed, from
// those and its result. Pure: no process is read.
#ifndef MAP_CALLS_H
#define MAP_CALLS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/syscalls.h"

namespace steps {

// A stretch of addresses a call changed, [from, to).
using Stretch = std::pair<std::uint64_t, std::uint64_t>;

// What a call is read against: the program break before it, where known,
// and the page size, to which stretches are rounded out.
struct Call_context {
	std::uint64_t break_before = 0;
	bool break_known = false;
	std::uint64_t page = 4096;
};

struct Map_call_row {
	std::string_view name;   // as the system-call table names it: "brk", "mmap2", ...
	// The call as the timeline shows it, "mprotect(4.0 KiB, r--)"; null
	// for a call shown by its name alone.
	std::string (*shown)(std::string_view name, const Syscall &syscall, const Call_context &context);
	// The stretches it changed, each rounded out to pages; null for a call
	// whose arguments do not tell them (shmat's size), which is then read
	// from the kernel's map whole.
	void (*changed)(const Syscall &syscall, const Call_context &context, std::vector<Stretch> &out);
};

// The row named so, or null for a call of no row. Linear in the table's
// few rows.
const Map_call_row *map_call_row(std::string_view name);

// The rows, for tests and lists.
const std::vector<Map_call_row> &map_call_rows();

// The call as shown: by its row, or by its name where the row has no
// display or there is no row.
std::string shown_map_call(std::string_view name, const Syscall &syscall, const Call_context &context);

// The stretches the call changed; none where its row tells none.
std::vector<Stretch> stretches_of(std::string_view name, const Syscall &syscall, const Call_context &context);

} // namespace steps

#endif
