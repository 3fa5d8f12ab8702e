// A program that never ends, asleep a second at a time: each of its traced
// stops comes a second after it was let go, which is its own time, not the
// trace's.
#include <unistd.h>

int
main()
{
	for (;;)
		(void)sleep(1);
}
