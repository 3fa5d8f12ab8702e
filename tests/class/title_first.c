/* Expected: FAIL form: a line that is not one of the six, before them
 * A title before the report, which is right after it. */
#include "report.h"

int
main(void)
{
	signal(SIGPIPE, SIG_IGN);
	puts("My address report");
	fflush(stdout);
	write_report();
	return 42;
}
