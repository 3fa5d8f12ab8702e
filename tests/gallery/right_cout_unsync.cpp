// Right: in C++, with std::cout no longer tied to C's stdio, whose stream
// buffer libstdc++ then allocates itself, at its first write.
// Verdict: passes.
// Verdict of right_cout_unsync_static: passes.
#include <csignal>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <new>

int static_data = 43;

static void
write_report_line(const char *label, std::uintptr_t address)
{
	std::cout << label << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << address
		  << '\n' << std::flush;
}

static void
print_stack(int depth)
{
	int local;

	write_report_line("STACK: 0x", reinterpret_cast<std::uintptr_t>(&local));
	if (depth >= 1)
		print_stack(depth - 1);
}

int
main()
{
	int *heap;

	std::ios::sync_with_stdio(false);
	std::signal(SIGPIPE, SIG_IGN);
	write_report_line("TEXT: 0x", reinterpret_cast<std::uintptr_t>(&main));
	write_report_line("STATIC DATA: 0x", reinterpret_cast<std::uintptr_t>(&static_data));
	heap = new (std::nothrow) int;
	write_report_line("HEAP: 0x", reinterpret_cast<std::uintptr_t>(heap));
	heap = new (std::nothrow) int;
	write_report_line("HEAP: 0x", reinterpret_cast<std::uintptr_t>(heap));
	print_stack(1);
	return 42;
}
