// Right: in C++, each block from new (std::nothrow), which gives a null
// pointer when memory runs out.
// Verdict: passes.
#include <csignal>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <new>

// Prints six labelled addresses (code, static data, two heap blocks, two stack frames) in the
// order main asks for them, and exits with 42.
int static_data = 43;

static void
write_report_line(const char *label, std::uintptr_t address)
{
	// Pads to at least eight digits: 0x2B gives 0000002B, while a longer address keeps all its
	// digits.
	std::printf("%s%08" PRIXPTR "\n", label, address);
	std::fflush(stdout);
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

	std::signal(SIGPIPE, SIG_IGN);
	write_report_line("TEXT: 0x", reinterpret_cast<std::uintptr_t>(&main));
	write_report_line("STATIC DATA: 0x", reinterpret_cast<std::uintptr_t>(&static_data));
	heap = new (std::nothrow) int;
	write_report_line("HEAP: 0x", reinterpret_cast<std::uintptr_t>(heap));
	// The first block is not freed, so the second cannot get the same address.
	heap = new (std::nothrow) int;
	write_report_line("HEAP: 0x", reinterpret_cast<std::uintptr_t>(heap));
	print_stack(1);
	return 42;
}
