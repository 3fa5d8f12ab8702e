// Wrong: in C++, each block from new, which throws when memory runs out
// instead of giving a null pointer.
// Verdict: fails allocation_refused, hinting "new (std::nothrow)".
// Verdict of wrong_cpp_new_static: fails allocation_refused, hinting "new (std::nothrow)".
#include <csignal>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

int static_data = 43;

static void
write_report_line(const char *label, std::uintptr_t address)
{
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
	heap = new int;
	write_report_line("HEAP: 0x", reinterpret_cast<std::uintptr_t>(heap));
	heap = new int;
	write_report_line("HEAP: 0x", reinterpret_cast<std::uintptr_t>(heap));
	print_stack(1);
	return 42;
}
