// The floor of one placed run: a program started traced, stopped once, as
// it is about to exit, its map read there once, and let end (floor_run.h).
// Its output goes to /dev/null; the map's size is told on stderr, so that it
// is read and not optimised away.
//
//	trace_floor PROGRAM [ARG...]
#include <cstdio>

#include "floor_run.h"

int
main(int argc, char **argv)
{
	if (argc < 2) {
		std::fprintf(stderr, "usage: trace_floor PROGRAM [ARG...]\n");
		return 2;
	}
	std::vector<char> buffer(1 << 20);
	Floor_run run = floor_run(argv + 1, open("/dev/null", O_WRONLY | O_CLOEXEC), buffer, false);
	if (!run.stopped)
		return 1;
	std::fprintf(stderr, "map: %zu bytes\n", run.map_bytes);
	return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 1;
}
