// A program of many mappings, for the benchmarks of scale: N one-page
// anonymous mappings, each mapped by a call of its own (so that a timeline
// has a step for each), every other one read-only so that the kernel keeps
// them apart; then address_report's six lines, and it exits 42 as that does.
// N is its first argument, or else its environment's MAPPINGS, or else
// 60000 (the kernel allows about 65530, vm.max_map_count). It says on
// stderr how large its map's text has grown. With MAPS_READ set, it has its
// map read once more by cat before it exits: the floor of one placed run
// (scale.py).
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

namespace {

void
line(const char *label, const void *address)
{
	std::printf("%s: 0x%08" PRIXPTR "\n", label, reinterpret_cast<std::uintptr_t>(address));
	std::fflush(stdout);
}

void
print_stack(int depth)
{
	volatile int local = depth;
	line("STACK", const_cast<const int *>(&local));
	if (depth > 0)
		print_stack(depth - 1);
}

} // namespace

int
main(int argc, char **argv)
{
	const char *given = argc > 1 ? argv[1] : std::getenv("MAPPINGS");
	long n = given != nullptr ? std::strtol(given, nullptr, 10) : 60000;
	long page = sysconf(_SC_PAGESIZE);
	for (long i = 0; i < n; ++i)
		if (mmap(nullptr, static_cast<std::size_t>(page), i % 2 == 0 ? PROT_READ : PROT_READ | PROT_WRITE,
		        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) == MAP_FAILED) {
			std::perror("mmap");
			return 1;
		}
	std::ifstream maps("/proc/self/maps");
	std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
	(void)std::fprintf(stderr, "map text: %zu bytes\n", text.size());
	// Any function of the program's own lies in its code, as main does.
	line("TEXT", reinterpret_cast<const void *>(&print_stack));
	line("STATIC DATA", &static_data);
	int *block = static_cast<int *>(std::malloc(4));
	line("HEAP", block);
	block = static_cast<int *>(std::malloc(4));
	line("HEAP", block);
	print_stack(1);
	if (std::getenv("MAPS_READ") != nullptr) {
		std::string path = "/proc/" + std::to_string(getpid()) + "/maps";
		char cat[] = "cat";
		char *cat_argv[] = {cat, path.data(), nullptr};
		posix_spawn_file_actions_t actions;
		(void)posix_spawn_file_actions_init(&actions);
		(void)posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
		pid_t pid;
		int status;
		if (posix_spawnp(&pid, "cat", &actions, nullptr, cat_argv, environ) == 0)
			(void)waitpid(pid, &status, 0);
	}
	return 42;
}
