// The floor of a study of many runs: starting a program N times, as many at
// once as there are cores, with nothing else done. Its output goes to
// /dev/null.
//
//	spawn_floor N PROGRAM
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

extern char **environ;

int
main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: spawn_floor N PROGRAM\n");
		return 2;
	}
	long n = std::atol(argv[1]);
	char *child_argv[] = {argv[2], nullptr};
	posix_spawn_file_actions_t actions;
	(void)posix_spawn_file_actions_init(&actions);
	(void)posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	std::atomic<long> next{0};
	auto worker = [&] {
		while (next++ < n) {
			pid_t pid;
			int status;
			if (posix_spawn(&pid, argv[2], &actions, nullptr, child_argv, environ) == 0)
				(void)waitpid(pid, &status, 0);
		}
	};
	std::vector<std::thread> workers;
	for (unsigned k = 1; k < std::thread::hardware_concurrency(); ++k)
		workers.emplace_back(worker);
	worker();
	for (std::thread &t : workers)
		t.join();
	return 0;
}
