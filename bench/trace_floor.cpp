// The floor of one placed run: starting a program traced, stopping it once,
// as it is about to exit (PTRACE_O_TRACEEXIT), reading its map there once,
// and letting it end. Its output goes to /dev/null; the map's size is told
// on stderr, so that it is read and not optimised away.
//
//	trace_floor PROGRAM [ARG...]
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int
main(int argc, char **argv)
{
	if (argc < 2) {
		std::fprintf(stderr, "usage: trace_floor PROGRAM [ARG...]\n");
		return 2;
	}
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_WRONLY);
		(void)dup2(null, STDOUT_FILENO);
		(void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		execv(argv[1], argv + 1);
		_exit(127);
	}
	int status;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
		return 1;
	(void)ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
	(void)ptrace(PTRACE_CONT, pid, nullptr, 0);
	std::size_t map_bytes = 0;
	while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
		int signal = 0;
		if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
			std::string path = "/proc/" + std::to_string(pid) + "/maps";
			int fd = open(path.c_str(), O_RDONLY);
			std::vector<char> buffer(1 << 20);
			for (ssize_t n; fd >= 0 && (n = read(fd, buffer.data(), buffer.size())) > 0;)
				map_bytes += static_cast<std::size_t>(n);
			if (fd >= 0)
				(void)close(fd);
		} else if (WSTOPSIG(status) != SIGTRAP) {
			signal = WSTOPSIG(status);
		}
		(void)ptrace(PTRACE_CONT, pid, nullptr, signal);
	}
	std::fprintf(stderr, "map: %zu bytes\n", map_bytes);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
