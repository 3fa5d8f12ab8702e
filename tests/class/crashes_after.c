/* Expected: FAIL status: it crashed
 * A right report, and then a crash on its way out: one fault, which the
 * status shows. */
#include "report.h"

int
main(void)
{
	volatile int *nowhere = NULL;

	write_report();
	return *nowhere + 42;
}
