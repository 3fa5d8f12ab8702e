// A program of a learner's own, for address_layout --any-lines: a block
// from main's arena, one a second thread takes from an arena of its own,
// and one too large for either, which the C library maps on its own. The
// thread is left blocked to the end.
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "learner_line.h"

int
main()
{
	line("MAIN BLOCK", std::malloc(4));
	std::promise<void> written;
	std::thread([&written] {
		line("THREAD BLOCK", std::malloc(4));
		written.set_value();
		for (;;)
			(void)pause();
	}).detach();
	written.get_future().wait();
	line("BIG BLOCK", std::malloc(16 << 20));
	return 0;
}
