// A program with N one-page anonymous mappings (N from its environment's
// MAPPINGS, 1000 where unset), for the timeline's benchmark: each mapped by a call of its own,
// every other one read-only so that the kernel keeps them apart. It writes
// one line, says on stderr how large its map's text has grown, and exits.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int
main()
{
	const char *mappings = std::getenv("MAPPINGS");
	long n = mappings != nullptr ? std::strtol(mappings, nullptr, 10) : 1000;
	long page = sysconf(_SC_PAGESIZE);
	for (long i = 0; i < n; ++i)
		if (mmap(nullptr, static_cast<std::size_t>(page), i % 2 == 0 ? PROT_READ : PROT_READ | PROT_WRITE,
		        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) {
			std::perror("mmap");
			return 1;
		}
	std::ifstream maps("/proc/self/maps");
	std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
	(void)std::printf("MAPPINGS: %ld\n", n);
	(void)std::fflush(stdout);
	(void)std::fprintf(stderr, "map text: %zu bytes\n", text.size());
	return 0;
}
