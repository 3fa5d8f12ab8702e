/* Right: no stdio at all, each line one write(2).
 * Verdict: passes. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Writes a six-line report of addresses, formatting each line in a local buffer and handing it
   straight to descriptor 1, so nothing waits for a flush. */
int static_data = 43;

static void
write_report_line(const char *label, uintptr_t address)
{
	char line[64];
	/* n leaves out the terminating NUL. The longest line, 15 label characters, 16 digits and a
	   newline, fits. */
	int n = snprintf(line, sizeof line, "%s%08llX\n", label, (unsigned long long)address);

	(void)!write(1, line, (size_t)n);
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
