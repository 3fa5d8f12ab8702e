/* Wrong: uses its first block without asking whether malloc gave it, and so
 * crashes where it is refused.
 * Verdict: fails allocation_refused, hinting "it crashed when malloc gives NULL".
 * Verdict of wrong_crashes_refused_static: fails allocation_refused, hinting "it crashed when malloc gives NULL". */
#include <inttypes.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int static_data = 43;

static void
write_report_line(const char *label, uintptr_t address)
{
	printf("%s%08" PRIXPTR "\n", label, address);
	fflush(stdout);
}

static void
print_stack(int depth)
{
	int local;

	write_report_line("STACK: 0x", (uintptr_t)&local);
	if (depth >= 1)
		print_stack(depth - 1);
}

int
main(void)
{
	int *heap;

	signal(SIGPIPE, SIG_IGN);
	write_report_line("TEXT: 0x", (uintptr_t)main);
	write_report_line("STATIC DATA: 0x", (uintptr_t)&static_data);
	heap = malloc(sizeof *heap);
	*heap = 7;
	write_report_line("HEAP: 0x", (uintptr_t)heap);
	heap = malloc(sizeof *heap);
	write_report_line("HEAP: 0x", (uintptr_t)heap);
	print_stack(1);
	return 42;
}
