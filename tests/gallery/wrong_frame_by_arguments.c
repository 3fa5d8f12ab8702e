/* Wrong: the frame of print_stack is as large as its arguments are many.
 * Verdict: fails across_runs, hinting "frame of print_stack". */
#include <inttypes.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int static_data = 43;
static int arguments;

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
	volatile char room[16 * arguments + 1];

	room[0] = (char)depth;
	write_report_line("STACK: 0x", (uintptr_t)&local);
	if (room[0] >= 1)
		print_stack(depth - 1);
}

int
main(int argc, char **argv)
{
	int *heap;

	(void)argv;
	arguments = argc;
	signal(SIGPIPE, SIG_IGN);
	write_report_line("TEXT: 0x", (uintptr_t)main);
	write_report_line("STATIC DATA: 0x", (uintptr_t)&static_data);
	heap = malloc(sizeof *heap);
	write_report_line("HEAP: 0x", (uintptr_t)heap);
	heap = malloc(sizeof *heap);
	write_report_line("HEAP: 0x", (uintptr_t)heap);
	print_stack(1);
	return 42;
}
