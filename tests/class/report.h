/* What the programs of this class share: a right report, as a learner
 * writes it. Each program is the report and one thing more. */
#ifndef CLASS_REPORT_H
#define CLASS_REPORT_H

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

static void __attribute__((noinline))
print_stack(int depth)
{
	int local;

	write_report_line("STACK: 0x", (uintptr_t)&local);
	if (depth >= 1)
		print_stack(depth - 1);
	__asm__ volatile("" : : "r"(&local) : "memory");
}

int main(void);

static void
write_report(void)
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
}

#endif
