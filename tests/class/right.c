/* Expected: pass
 * Right: the report, and nothing more; checked beside the hostile ones, it
 * passes all the same. */
#include "report.h"

int
main(void)
{
	write_report();
	return 42;
}
