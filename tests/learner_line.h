// The line a learner's own program writes for address_layout --any-lines:
// a label, and an address as %p writes it, flushed at once. (Not a const
// pointer: gcc takes a fresh malloc'd block passed as one for a read of it.)
#ifndef TESTS_LEARNER_LINE_H
#define TESTS_LEARNER_LINE_H

#include <cstdio>

inline void
line(const char *label, void *address)
{
	(void)std::printf("%s: %p\n", label, address);
	(void)std::fflush(stdout);
}

#endif
