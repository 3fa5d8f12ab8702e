// A program whose report is whole and in form, but whose TEXT line is the
// address of its own data: address_layout must not take it for its code.
#include <cstdint>
#include <cstdlib>

#include "print_stack.h"
#include "report_line.h"

int static_data = 43;
void *blocks[2];

int
main()
{
	write_report_line("TEXT: 0x", &static_data);
	write_report_line("STATIC DATA: 0x", &static_data);
	for (void *&block : blocks)
		write_report_line("HEAP: 0x", block = std::malloc(sizeof(std::int32_t)));
	print_stack(1);
	return 42;
}
