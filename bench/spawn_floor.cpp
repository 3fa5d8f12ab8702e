// The floor of a study of many runs: the loop of bench/trace_floor on a
// thread per core, each child made with vfork. Each run of the program is started traced, stopped once,
// as it is about to exit (PTRACE_O_TRACEEXIT), its map read there once, and
// let end, with nothing else done. Its output goes to /dev/null; the maps'
// size is told on stderr, so that they are read and not optimised away.
//
//	spawn_floor N PROGRAM
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// One run, as trace_floor makes it, but with vfork, as the tool makes its
// runs in its own memory: the bytes of its map read at its exit.
std::size_t
one_run(const char *program, int null, std::vector<char> &buffer)
{
	char *child_argv[] = {const_cast<char *>(program), nullptr};
	pid_t pid = vfork();
	if (pid == 0) {
		(void)dup2(null, STDOUT_FILENO);
		(void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		execv(program, child_argv);
		_exit(127);
	}
	int status;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
		return 0;
	(void)ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
	(void)ptrace(PTRACE_CONT, pid, nullptr, 0);
	std::size_t map_bytes = 0;
	while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
		int signal = 0;
		if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
			std::string path = "/proc/" + std::to_string(pid) + "/maps";
			int fd = open(path.c_str(), O_RDONLY);
			for (ssize_t n; fd >= 0 && (n = read(fd, buffer.data(), buffer.size())) > 0;)
				map_bytes += static_cast<std::size_t>(n);
			if (fd >= 0)
				(void)close(fd);
		} else if (WSTOPSIG(status) != SIGTRAP) {
			signal = WSTOPSIG(status);
		}
		(void)ptrace(PTRACE_CONT, pid, nullptr, signal);
	}
	return map_bytes;
}

} // namespace

int
main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: spawn_floor N PROGRAM\n");
		return 2;
	}
	long n = std::atol(argv[1]);
	std::atomic<long> next{0};
	std::atomic<std::size_t> map_bytes{0};
	int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	auto worker = [&] {
		std::vector<char> buffer(1 << 20);
		while (next++ < n)
			map_bytes += one_run(argv[2], null, buffer);
	};
	std::vector<std::thread> workers;
	for (unsigned k = 1; k < std::thread::hardware_concurrency(); ++k)
		workers.emplace_back(worker);
	worker();
	for (std::thread &t : workers)
		t.join();
	std::fprintf(stderr, "maps: %zu bytes\n", map_bytes.load());
	return 0;
}
