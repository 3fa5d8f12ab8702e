#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "report_line.h"

void
write_report_line(const char *label, void *address)
{
	char line[64];

	// Formatted here and handed over whole, so that the line leaves in one
	// write even when the C library could not give stdout a buffer.
	(void)std::snprintf(line, sizeof line, "%s%08" PRIXPTR "\n", label,
	    reinterpret_cast<std::uintptr_t>(address));
	(void)std::fputs(line, stdout);
	(void)std::fflush(stdout);
}
