// The six lines the C++ way: iostreams, and new for the heap blocks.
#include <cstdint>
#include <iomanip>
#include <iostream>

int static_data = 43;

static void
line(const char *label, const void *address)
{
	std::cout << label << std::hex << std::uppercase << std::setw(8) << std::setfill('0')
		  << reinterpret_cast<std::uintptr_t>(address) << std::endl;
}

[[gnu::noinline]] static void
print_stack(int depth)
{
	std::int32_t local = 0;

	line("STACK: 0x", &local);
	if (depth >= 1)
		print_stack(depth - 1);
}

int
main()
{
	std::int32_t *heap;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"   // the address of main, as in the program
	line("TEXT: 0x", reinterpret_cast<const void *>(&main));
#pragma GCC diagnostic pop
	line("STATIC DATA: 0x", &static_data);
	heap = new std::int32_t;
	line("HEAP: 0x", heap);
	heap = new std::int32_t;
	line("HEAP: 0x", heap);
	print_stack(1);
	return 42;
}
