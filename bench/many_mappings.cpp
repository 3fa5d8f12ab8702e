// A program with N one-page anonymous mappings (N from its environment's
// MAPPINGS, 1000 where unset), that every mode is measured on at scale
// (scale.py, steps_scale.py): each mapped by a call of its own, every other
// one read-only so that the kernel keeps them apart. Then it writes the six
// lines as address_report does, and exits with status 42. With MAPS_READ
// set, it has its map read once by cat before it exits: the floor of one
// placed run. With MAP_TEXT set, it says on stderr how large its map's text
// has grown.
//
//	MAPPINGS=N [MAPS_READ=1] [MAP_TEXT=1] many_mappings
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern char **environ;

int static_data = 43;

[[gnu::noinline]] static void
print_stack(int depth)
{
	std::int32_t local;

	std::printf("STACK: 0x%08" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(&local));
	std::fflush(stdout);
	if (depth >= 1)
		print_stack(depth - 1);
}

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

	void *heap;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"   // the address of main, as in the program
	std::printf("TEXT: 0x%08" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(&main));
#pragma GCC diagnostic pop
	std::fflush(stdout);
	std::printf("STATIC DATA: 0x%08" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(&static_data));
	std::fflush(stdout);
	heap = std::malloc(sizeof(std::int32_t));
	std::printf("HEAP: 0x%08" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(heap));
	std::fflush(stdout);
	heap = std::malloc(sizeof(std::int32_t));
	std::printf("HEAP: 0x%08" PRIXPTR "\n", reinterpret_cast<std::uintptr_t>(heap));
	std::fflush(stdout);
	print_stack(1);

	if (std::getenv("MAP_TEXT") != nullptr) {
		std::ifstream maps("/proc/self/maps");
		std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
		(void)std::fprintf(stderr, "map text: %zu bytes\n", text.size());
	}
	if (std::getenv("MAPS_READ") != nullptr) {
		std::string maps = "/proc/" + std::to_string(getpid()) + "/maps";
		char cat[] = "cat";
		char *argv[] = {cat, maps.data(), nullptr};
		posix_spawn_file_actions_t actions;
		(void)posix_spawn_file_actions_init(&actions);
		(void)posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
		pid_t pid;
		int status;
		if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) == 0)
			(void)waitpid(pid, &status, 0);
	}
	return 42;
}
