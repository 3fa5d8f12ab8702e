// The floor of a study of many runs: the run of bench/trace_floor
// (floor_run.h) on a thread per core, each child made with vfork, as the
// tool makes its runs in its own memory. Its output goes to /dev/null; the
// maps' size is told on stderr, so that they are read and not optimised away.
//
//	spawn_floor N PROGRAM
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "floor_run.h"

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
	char *child_argv[] = {argv[2], nullptr};
	auto worker = [&] {
		std::vector<char> buffer(1 << 20);
		while (next++ < n)
			map_bytes += floor_run(child_argv, null, buffer, true).map_bytes;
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
