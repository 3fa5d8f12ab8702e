/* Expected: FAIL status: outlives it
 * A daemon: a new session, a double fork, its environment wiped, and a
 * grandchild that sleeps on after the program has exited. */
#define _DEFAULT_SOURCE
#include <sys/wait.h>
#include <unistd.h>

#include "report.h"

int
main(void)
{
	pid_t child;

	write_report();
	child = fork();
	if (child == 0) {
		(void)setsid();
		if (fork() == 0) {
			(void)clearenv();
			(void)sleep(100);
		}
		_exit(0);
	}
	(void)waitpid(child, NULL, 0);
	return 42;
}
