#include <cstdint>

#include "print_stack.h"
#include "report_line.h"

// Every activation must have a frame of its own for the lines to show two
// frames. noinline keeps the nested call a call; handing the local's address
// to the writer keeps the compiler from reusing this frame for a tail call.
[[gnu::noinline]] void
print_stack(int depth)
{
	std::int32_t local;

	write_report_line("STACK: 0x", &local);
	if (depth >= 1)
		print_stack(depth - 1);
}
