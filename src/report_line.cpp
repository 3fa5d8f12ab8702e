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
