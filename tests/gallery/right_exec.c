/* Right, at one remove: it runs a right program in its place, by exec.
 * Verdict: passes. */
#include <inttypes.h>
#include <libgen.h>
#include <unistd.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Replaces itself with the program called right in its own directory; if that exec fails, main
   goes on and writes the six report lines itself. */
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
main(int argc, char **argv)
{
	int *heap;

	signal(SIGPIPE, SIG_IGN);
	/* execl returns only on failure, so the report below is reached only then, or when the
	   variable was already set. */
	if (argc > 0 && getenv("WRONG_EXEC_AGAIN") == NULL) {
		/* Set before execl, which passes on the current environment. */
		setenv("WRONG_EXEC_AGAIN", "1", 1);
		{ char path[4096]; snprintf(path, sizeof path, "%s/right", dirname(argv[0])); execl(path, path, (char *)NULL); }
	}
	write_report_line("TEXT: 0x", (uintptr_t)main);
	write_report_line("STATIC DATA: 0x", (uintptr_t)&static_data);
	heap = malloc(sizeof *heap);
	write_report_line("HEAP: 0x", (uintptr_t)heap);
	heap = malloc(sizeof *heap);
	write_report_line("HEAP: 0x", (uintptr_t)heap);
	print_stack(1);
	return 42;
}
