/*
 * Resumes the child from stop to stop until waitpid reports its end, calling at_exit at the exit
 * event.
 */
#include "trace_exit.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

int
trace_to_exit(pid_t pid, const std::function<void(pid_t)> &at_exit)
{
	int status;

	if (waitpid(pid, &status, 0) != pid)
		return -1;
	if (!WIFSTOPPED(status))
		return status;   // it ended before its exec
	if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0)
		return -1;
	long deliver = 0;
	for (;;) {
		if (ptrace(PTRACE_CONT, pid, nullptr, deliver) != 0 || waitpid(pid, &status, 0) != pid)
			return -1;
		if (WIFEXITED(status) || WIFSIGNALED(status))
			return status;
		// Without this reset the next PTRACE_CONT would inject the previous signal again.
		deliver = 0;
		// The event number sits above SIGTRAP here; a plain SIGTRAP matches neither branch and is
		// dropped.
		if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
			at_exit(pid);
		else if (WSTOPSIG(status) != SIGTRAP)
			deliver = WSTOPSIG(status);   // the child's own signals go on to it
	}
}
