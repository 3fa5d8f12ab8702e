/* Expected: FAIL time: waits
 * On its way out it stops itself, with a child of its own stopped too:
 * untraced, it would wait for ever. */
#include <unistd.h>

#include "report.h"

static void
stop_here(void)
{
	(void)raise(SIGSTOP);
}

int
main(void)
{
	write_report();
	atexit(stop_here);
	return 42;
}
