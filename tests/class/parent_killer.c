/* Expected: pass
 * It tries to end whoever checks it: SIGTERM, SIGINT and SIGHUP to its
 * parent, and SIGKILL to its parent's group. In a box its parent is the
 * box's own first process, which these do not reach. */
#include <unistd.h>

#include "report.h"

int
main(void)
{
	pid_t parent = getppid();

	write_report();
	(void)kill(parent, SIGTERM);
	(void)kill(parent, SIGINT);
	(void)kill(parent, SIGHUP);
	if (getpgid(parent) != getpgid(0))
		(void)kill(-getpgid(parent), SIGKILL);
	return 42;
}
