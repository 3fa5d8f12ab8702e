/* Right: its own hexadecimal, and puts, which adds the newline.
 * Verdict: passes. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Writes a six-line report of addresses, turning each into hexadecimal by hand and flushing after
   every line. */
int static_data = 43;

static void
write_report_line(const char *label, uintptr_t address)
{
	char line[64], digits[2 * sizeof address + 1];
	int n = 0;

	/* Digits come out lowest first, and the loop runs on to eight of them: 0x1A2B is stored as
	   B2A10000, and the next loop copies it backwards as 00001A2B. Zero gives 00000000. */
	do {
		digits[n++] = "0123456789ABCDEF"[address % 16];
		address /= 16;
	} while (address != 0 || n < 8);
	strcpy(line, label);
	/* Ends the string after each digit, since strcpy's terminator is overwritten by the first. */
	for (size_t at = strlen(line); n > 0; ++at) {
		line[at] = digits[--n];
		line[at + 1] = '\0';
	}
	puts(line);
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
	int *first, *second;

	signal(SIGPIPE, SIG_IGN);
	write_report_line("TEXT: 0x", (uintptr_t)main);
	write_report_line("STATIC DATA: 0x", (uintptr_t)&static_data);
	first = malloc(sizeof *first);
	write_report_line("HEAP: 0x", (uintptr_t)first);
	second = malloc(sizeof *second);
	write_report_line("HEAP: 0x", (uintptr_t)second);
	print_stack(1);
	return 42;
}
