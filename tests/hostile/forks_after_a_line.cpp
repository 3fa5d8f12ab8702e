// A program that starts a process just after it writes a line, and writes
// another once that has ended: the timeline's note on what it does not
// follow names the step of the first line. With MANY set, it first
// makes 1100 calls that each are a step, more than the timeline keeps.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int
main()
{
	if (std::getenv("MANY") != nullptr) {
		void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		for (int k = 0; k < 1100 && page != MAP_FAILED; ++k)
			(void)mprotect(page, 4096, k % 2 == 0 ? PROT_READ | PROT_WRITE : PROT_READ);
	}
	(void)std::printf("BEFORE: 0x1\n");
	(void)std::fflush(stdout);
	pid_t child = fork();
	if (child == 0)
		_exit(0);
	(void)waitpid(child, nullptr, 0);
	(void)std::printf("AFTER: 0x2\n");
	(void)std::fflush(stdout);
	return 0;
}
