// libFuzzer target: the name shortener, on any bytes as a symbol's name.
// What it gives is bounded whatever the name (its demangling included),
// and printable: no byte reaches a terminal as it came.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "render/names.h"
#include "render/text.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string name(reinterpret_cast<const char *>(data), size);
	name = name.substr(0, name.find('\0'));   // as a string table gives it
	std::string shown = render::shown_name(name);
	// at most the bound and its mark, "…"
	if (shown.size() > render::max_name_bytes + 3)
		std::abort();
	if (printable(shown) != shown)
		std::abort();
	// what was bounded may be made, and was made: a name shown whole, and
	// a name the demangler takes as it is, are what the file has
	if (printable(name).size() <= render::max_name_bytes && name.rfind("_Z", 0) != 0 && shown != printable(name))
		std::abort();
	return 0;
}
