/* Right: each line gathered from three pieces by one writev(2).
 * Verdict: passes. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

/* Writes a six-line report of addresses, passing label, digits and newline to the kernel together,
   with no joined copy and no stdio buffer to flush. */
int static_data = 43;

static void
write_report_line(const char *label, uintptr_t address)
{
	char digits[32];
	struct iovec pieces[3];

	(void)snprintf(digits, sizeof digits, "%08llX", (unsigned long long)address);
	/* iov_base is not const, hence the cast; writev only reads from it. The pieces go out in array
	   order. */
	pieces[0].iov_base = (void *)label;
	pieces[0].iov_len = strlen(label);
	pieces[1].iov_base = digits;
	pieces[1].iov_len = strlen(digits);
	pieces[2].iov_base = "\n";
	pieces[2].iov_len = 1;
	(void)writev(1, pieces, 3);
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
	/* The first block is never freed, so two successful calls give different addresses. */
	heap = malloc(sizeof *heap);
	write_report_line("HEAP: 0x", (uintptr_t)heap);
	print_stack(1);
	return 42;
}
