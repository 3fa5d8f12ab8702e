// Where a second thread's stack and its thread_local variable lie, beside
// the main thread's, a large block and a mapped file: each line written as
// LABEL: 0xHEX, for address_layout --any-lines.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

thread_local int per_thread = 1;   // one copy for each thread

static void
line(const char *label, const void *address)
{
	std::printf("%s: %p\n", label, address);
	std::fflush(stdout);
}

int
main()
{
	// The address of code of the program's own, so that address_layout can
	// tell that the lines came from the process whose map it reads.
	line("TEXT", reinterpret_cast<const void *>(&line));
	int local = 0;
	line("MAIN STACK", &local);
	line("MAIN LOCAL", &per_thread);

	// The thread writes its lines, then waits until the process exits, so
	// that its stack is still there when the map is read.
	std::promise<void> written;
	std::thread([&written] {
		int its_local = 0;
		line("THREAD STACK", &its_local);
		line("THREAD LOCAL", &per_thread);
		written.set_value();
		for (;;)
			pause();
	}).detach();
	written.get_future().wait();

	line("BIG BLOCK", std::malloc(16 << 20));
	int fd = open("/proc/self/exe", O_RDONLY);
	line("MAPPED FILE", mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
	return 0;
}
