// A program that writes a whole address report of its own and then dies by
// SIGABRT: address_layout must show the table and say how it ended.
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "print_stack.h"
#include "report_line.h"

int static_data = 43;

int
main()
{
	write_report_line("TEXT: 0x", reinterpret_cast<void *>(&write_report_line));
	write_report_line("STATIC DATA: 0x", &static_data);
	write_report_line("HEAP: 0x", std::malloc(sizeof(std::int32_t)));
	write_report_line("HEAP: 0x", std::malloc(sizeof(std::int32_t)));
	print_stack(1);
	(void)std::raise(SIGABRT);
	return 0;
}
