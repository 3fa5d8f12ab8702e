// A program that writes address_report's six lines from a process of many
// mappings: one page in two of a large area made writable, so that each
// page is a mapping of its own. How many: the first argument, 60000 by
// default (the kernel allows about 65530, vm.max_map_count). It exits 42,
// as address_report does.
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int static_data = 43;

namespace {

void
line(const char *label, const void *address)
{
	std::printf("%s: 0x%08" PRIXPTR "\n", label, reinterpret_cast<std::uintptr_t>(address));
	std::fflush(stdout);
}

void
print_stack(int depth)
{
	volatile int local = depth;
	line("STACK", const_cast<const int *>(&local));
	if (depth > 0)
		print_stack(depth - 1);
}

} // namespace

int
main(int argc, char **argv)
{
	long mappings = argc > 1 ? std::atol(argv[1]) : 60000;
	long page = sysconf(_SC_PAGESIZE);
	auto *area = static_cast<char *>(mmap(nullptr, static_cast<std::size_t>(mappings * page), PROT_READ,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	if (area == MAP_FAILED)
		return 1;
	for (long i = 0; i < mappings; i += 2)
		(void)mprotect(area + i * page, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE);
	// Any function of the program's own lies in its code, as main does.
	line("TEXT", reinterpret_cast<const void *>(&print_stack));
	line("STATIC DATA", &static_data);
	int *block = static_cast<int *>(std::malloc(4));
	line("HEAP", block);
	block = static_cast<int *>(std::malloc(4));
	line("HEAP", block);
	print_stack(1);
	return 42;
}
