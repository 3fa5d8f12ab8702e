/* Expected: FAIL status: starts processes without end
 * It forks for ever once its report is written. */
#include <unistd.h>

#include "report.h"

int
main(void)
{
	write_report();
	for (;;)
		(void)fork();
}
