/* Wrong: where its stdout is a pipe, its lines leave two at a time; to
 * a file or a terminal, one at a time.
 * Verdict: fails one_line_at_a_time, hinting "fflush(stdout)". */
#include <inttypes.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

int static_data = 43;

static void
write_report_line(const char *label, uintptr_t address)
{
	static int written;
	struct stat out;

	printf("%s%08" PRIXPTR "\n", label, address);
	if (++written % 2 == 0 || fstat(1, &out) != 0 || !S_ISFIFO(out.st_mode))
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
	write_report_line("HEAP: 0x", (uintptr_t)heap);
	heap = malloc(sizeof *heap);
	write_report_line("HEAP: 0x", (uintptr_t)heap);
	print_stack(1);
	return 42;
}
