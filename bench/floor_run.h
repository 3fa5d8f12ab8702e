// One run as the floors make it: the program started traced, its output to
// null, stopped once as it is about to exit (PTRACE_O_TRACEEXIT), its map read
// there once into buffer, and let end, with nothing else done. The child is
// made by fork (one placed run) or by vfork (as the tool makes a study's
// runs, in its own memory).
#ifndef BENCH_FLOOR_RUN_H
#define BENCH_FLOOR_RUN_H

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

struct Floor_run {
	bool stopped = false;      // it was started and stopped at its exec
	std::size_t map_bytes = 0;
	int status = 0;            // as waitpid gave its end
};

inline Floor_run
floor_run(char *const argv[], int null, std::vector<char> &buffer, bool vforked)
{
	Floor_run run;
	pid_t pid = vforked ? vfork() : fork();
	if (pid == 0) {
		(void)dup2(null, STDOUT_FILENO);
		(void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		execv(argv[0], argv);
		_exit(127);
	}
	if (pid < 0 || waitpid(pid, &run.status, 0) != pid || !WIFSTOPPED(run.status))
		return run;
	run.stopped = true;
	(void)ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
	(void)ptrace(PTRACE_CONT, pid, nullptr, 0);
	while (waitpid(pid, &run.status, 0) == pid && WIFSTOPPED(run.status)) {
		int signal = 0;
		if (run.status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
			std::string path = "/proc/" + std::to_string(pid) + "/maps";
			int fd = open(path.c_str(), O_RDONLY);
			for (ssize_t n; fd >= 0 && (n = read(fd, buffer.data(), buffer.size())) > 0;)
				run.map_bytes += static_cast<std::size_t>(n);
			if (fd >= 0)
				(void)close(fd);
		} else if (WSTOPSIG(run.status) != SIGTRAP) {
			signal = WSTOPSIG(run.status);
		}
		(void)ptrace(PTRACE_CONT, pid, nullptr, signal);
	}
	return run;
}

#endif
