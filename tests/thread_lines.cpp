// A program of a learner's own, for address_layout --any-lines: a second
// thread writes where a local of its own and a thread_local variable lie;
// then main, where its stack, a large block and a mapped file lie.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "learner_line.h"

namespace {

thread_local int per_thread = 1;

} // namespace

int
main()
{
	int local = 0;
	line("MAIN STACK", &local);

	// The thread is left blocked to the end, so that its stack is still
	// mapped when the process exits.
	std::promise<void> written;
	std::thread([&written] {
		int on_its_stack = 0;
		line("THREAD STACK", &on_its_stack);
		line("THREAD LOCAL", &per_thread);
		written.set_value();
		for (;;)
			(void)pause();
	}).detach();
	written.get_future().wait();

	// Far above the C library's threshold for a mapping of its own.
	void *block = std::malloc(16 << 20);
	line("BIG BLOCK", block);

	int fd = open("/proc/self/exe", O_RDONLY);
	void *file = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
	line("MAPPED FILE", file);
	return 0;
}
