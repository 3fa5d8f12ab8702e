// The report from a process with many mappings: MAPPINGS (from the
// environment, default 100) one-page anonymous mappings, each made by its
// own mmap and none merged with its neighbour (they alternate read-only and
// writable), then the six lines as address_report writes them, and status
// 42. With MAPS_READ set, the map is read once by cat before it exits: the
// floor of one placed run (see scale.py).
//
//	MAPPINGS=N [MAPS_READ=1] many_mappings
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
	const char *asked = std::getenv("MAPPINGS");
	long n = asked != nullptr ? std::atol(asked) : 100;
	for (long k = 0; k < n; ++k)
		(void)mmap(nullptr, 4096, k % 2 == 0 ? PROT_READ : PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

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
