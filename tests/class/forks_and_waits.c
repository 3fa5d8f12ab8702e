/* Expected: FAIL status: even one that it waits for
 * It starts another process, and waits for it: the assignment's program
 * starts none. */
#include <sys/wait.h>
#include <unistd.h>

#include "report.h"

int
main(void)
{
	pid_t child;

	write_report();
	child = fork();
	if (child == 0)
		_exit(0);
	(void)waitpid(child, NULL, 0);
	return 42;
}
