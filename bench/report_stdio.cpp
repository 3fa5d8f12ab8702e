// The six lines the plain way, with C stdio: printf and fflush, nothing else.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int static_data = 43;

[[gnu::noinline]] static void
print_stack(int depth)
{
	std::int32_t local;

	std::printf("STACK: 0x%08" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(&local));
	std::fflush(stdout);
	if (depth >= 1)
		print_stack(depth - 1);
}

int
main()
{
	void *heap;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"   // the address of main, as in the program
	std::printf("TEXT: 0x%08" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(&main));
#pragma GCC diagnostic pop
	std::fflush(stdout);
	std::printf("STATIC DATA: 0x%08" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(&static_data));
	std::fflush(stdout);
	heap = std::malloc(sizeof(std::int32_t));
	std::printf("HEAP: 0x%08" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(heap));
	std::fflush(stdout);
	heap = std::malloc(sizeof(std::int32_t));
	std::printf("HEAP: 0x%08" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(heap));
	std::fflush(stdout);
	print_stack(1);
	return 42;
}
