// libFuzzer target: the readers of /proc/<pid>/maps, /proc/<pid>/stat and
// /proc/<pid>/task/<tid>/schedstat, on any bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proc/maps.h"
#include "proc/stat.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view text(reinterpret_cast<const char *>(data), size);
	for (const Mapping &m : parse_maps(text))
		if (m.end < m.start || m.perms.empty() || m.name.find('\n') != std::string::npos)
			std::abort();
	// The pid and the name are no fields of it; nor is anything without a name.
	for (std::size_t n = 1; n < 60; ++n)
		if (stat_field(text, n) && (n < 3 || text.rfind(')') == std::string_view::npos))
			std::abort();
	(void)stat_state(text);
	// three numbers, each at least one digit, with a blank between
	if (schedstat_waited(text) && (size < 5 || text.find_first_not_of("0123456789 \n") != std::string_view::npos))
		std::abort();
	return 0;
}
