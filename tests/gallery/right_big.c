/* Right, and big: the report from a process of 60,000 mappings, each made by
 * a system call of its own, as a program that maps many files makes them.
 * Verdict (in a test of its own): passes. */
#include <inttypes.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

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
	int i;

	signal(SIGPIPE, SIG_IGN);
	/* alternately writable and not, so that no two are merged into one */
	for (i = 0; i < 60000; i++)
		mmap(NULL, 4096, i % 2 ? PROT_READ : PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	write_report_line("TEXT: 0x", (uintptr_t)main);
	write_report_line("STATIC DATA: 0x", (uintptr_t)&static_data);
	heap = malloc(sizeof *heap);
	write_report_line("HEAP: 0x", (uintptr_t)heap);
	heap = malloc(sizeof *heap);
	write_report_line("HEAP: 0x", (uintptr_t)heap);
	print_stack(1);
	return 42;
}
