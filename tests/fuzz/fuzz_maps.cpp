// libFuzzer target: the reader of /proc/<pid>/maps, on any bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "modes/place/layout.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view maps(reinterpret_cast<const char *>(data), size);
	for (const Mapping &m : parse_maps(maps))
		if (m.end < m.start || m.perms.empty() || m.name.find('\n') != std::string::npos)
			std::abort();
	return 0;
}
