/* Expected: FAIL time: waits
 * It writes its report and then sleeps for ever. */
#include <unistd.h>

#include "report.h"

int
main(void)
{
	write_report();
	for (;;)
		(void)pause();
}
