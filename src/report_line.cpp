#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "report_line.h"

void
write_report_line(const char *label, void *address)
{
	(void)std::printf("%s%08" PRIXPTR "\n", label, reinterpret_cast<std::uintptr_t>(address));
	(void)std::fflush(stdout);
}

void *
code_address(void *function)
{
#if defined(__arm__)
	// Bit 0 of a pointer to a function says it is Thumb code; the code
	// starts at the even address.
	std::uintptr_t p = reinterpret_cast<std::uintptr_t>(function);
	return reinterpret_cast<void *>(p & ~std::uintptr_t{1});
#elif defined(__powerpc64__) && (!defined(_CALL_ELF) || _CALL_ELF != 2)
	// ELF ABI v1: the pointer is to the function's descriptor, whose first
	// word is the code address.
	return *static_cast<void **>(function);
#elif defined(__hppa__)
	// A pointer with bit 1 set is a plabel: clear the two flag bits, and its
	// first word is the code address.
	std::uintptr_t p = reinterpret_cast<std::uintptr_t>(function);
	if (p & 2)
		return *reinterpret_cast<void **>(p & ~std::uintptr_t{3});
	return function;
#else
	return function;
#endif
}
