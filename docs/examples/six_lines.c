/*
 * The six lines of address_report, written plainly in C: compile it the
 * ways the pages show (-no-pie, -static) and hold it against the kernel's
 * map with address_layout.
 */
#include <inttypes.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int static_data = 43;

static void
line(const char *label, const void *address)
{
	printf("%s: 0x%08" PRIXPTR "\n", label, (uintptr_t)address);
	fflush(stdout);
}

static void __attribute__((noinline))
print_stack(int depth)
{
	int local;

	line("STACK", &local);
	if (depth > 0)
		print_stack(depth - 1);
}

int
main(void)
{
	int *heap;

	/* A reader that has gone must cost lines, never the exit status. */
	signal(SIGPIPE, SIG_IGN);
	line("TEXT", (const void *)(uintptr_t)main);
	line("STATIC DATA", &static_data);
	heap = malloc(sizeof(*heap));
	line("HEAP", heap);
	heap = malloc(sizeof(*heap));
	line("HEAP", heap);
	print_stack(1);
	return 42;
}
