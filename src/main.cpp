#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#include "print_stack.h"
#include "report_line.h"

// Both heap blocks are kept until the process ends, on purpose. (gcc tells
// of AddressSanitizer by __SANITIZE_ADDRESS__, clang by __has_feature.)
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define KEPT_UNTIL_EXIT(p) __lsan_ignore_object(p)
#endif
#endif
#ifndef KEPT_UNTIL_EXIT
#define KEPT_UNTIL_EXIT(p) ((void)(p))
#endif

int static_data = 43;

int
main(int, char *[])
{
	// stdout's buffer is the program's own, so that it is always there: each
	// line is gathered in it and leaves in one write when flushed. A C library
	// that cannot allocate a buffer leaves stdout unbuffered, and a line then
	// leaves in pieces.
	static char out_buffer[BUFSIZ];
	void *heap;

	(void)std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

#ifdef SIGPIPE
	// A reader that has gone must cost lines, never the exit status.
	(void)std::signal(SIGPIPE, SIG_IGN);
#endif

#pragma GCC diagnostic push
	// The code region is sampled by main itself, whose address ISO C++ does
	// not let a program take; gcc and clang allow it as an extension.
#pragma GCC diagnostic ignored "-Wpedantic"
	write_report_line("TEXT: 0x", code_address(reinterpret_cast<void *>(&main)));
#pragma GCC diagnostic pop
	write_report_line("STATIC DATA: 0x", &static_data);

	heap = std::malloc(sizeof(std::int32_t));
	KEPT_UNTIL_EXIT(heap);
	write_report_line("HEAP: 0x", heap);
	heap = std::malloc(sizeof(std::int32_t));
	KEPT_UNTIL_EXIT(heap);
	write_report_line("HEAP: 0x", heap);

	print_stack(1);
	return 42;
}
