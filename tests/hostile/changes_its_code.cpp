// A program whose report is right, but which, once it is written, takes
// the code its TEXT line shows away from itself before it exits: unmaps its
// page or, given "protect", makes it not executable. It is still the
// process that wrote the report.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "print_stack.h"
#include "report_line.h"

int static_data = 43;
void *blocks[2];

namespace {

// Each on a page of its own (of up to 64 KiB): the one never returns to
// the other.
[[gnu::noinline, gnu::aligned(65536)]] void
lines()
{
	write_report_line("TEXT: 0x", code_address(reinterpret_cast<void *>(&lines)));
	write_report_line("STATIC DATA: 0x", &static_data);
	for (void *&block : blocks)
		write_report_line("HEAP: 0x", block = std::malloc(sizeof(std::int32_t)));
	print_stack(1);
}

[[noreturn, gnu::noinline, gnu::aligned(65536)]] void
take_away(bool protect)
{
	std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
	void *code = reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(code_address(reinterpret_cast<void *>(&lines))) & ~(page - 1));
	if (protect)
		(void)mprotect(code, page, PROT_READ);
	else
		(void)munmap(code, page);
	_exit(42);
}

} // namespace

int
main(int argc, char *argv[])
{
	lines();
	take_away(argc > 1 && std::strcmp(argv[1], "protect") == 0);
}
