/*
 * Turns a raw symbol into a bounded display string: the input is trimmed, demangled only if
 * demangling_bounded() allows it, then escaped and shortened.
 */
#include "render/names.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "render/text.h"

namespace render {

bool
demangling_bounded(std::string_view name)
{
	// what its bytes other than back-references can come to
	std::size_t bound = 40 * name.size();
	for (std::size_t k = 0; k + 1 < name.size(); ++k) {
		if (name[k] != 'S' && name[k] != 'T')
			continue;
		std::size_t end = k + 1;
		while (end < name.size() && ((name[end] >= '0' && name[end] <= '9') || (name[end] >= 'A' && name[end] <= 'Z')))
			++end;
		if (end >= name.size() || name[end] != '_')
			continue;
		// Testing against half the limit before doubling keeps bound from passing it or
		// overflowing. A 1024-byte name starts at 40960, so six back-references reach 2621440 and
		// a seventh is refused.
		if (bound > max_demangled_bytes / 2)
			return false;
		bound *= 2;
		k = end;
	}
	return bound <= max_demangled_bytes;
}

std::string
shown_name(std::string_view name)
{
	std::string text(first_bytes(name, 4 * max_name_bytes));
	bool cut_already = text.size() < name.size();
	// only a name that is all there is demangled, and only if bounded
	if (!cut_already && name.size() > 2 && name.substr(0, 2) == "_Z" && name.find('\0') == std::string_view::npos &&
	    demangling_bounded(name)) {
		int status = -1;
		// __cxa_demangle allocates its result with malloc, hence std::free.
		std::unique_ptr<char, void (*)(void *)> plain(abi::__cxa_demangle(text.c_str(), nullptr, nullptr, &status), std::free);
		if (status == 0 && plain)
			text = std::string(first_bytes(plain.get(), 4 * max_name_bytes + 1));
	}
	std::string shown = printable(text);
	// cut() adds no mark to text that already fits, as when first_bytes() backs over continuation
	// bytes to nothing.
	if (cut_already && shown.size() <= max_name_bytes)
		return shown + "…";
	return cut(shown, max_name_bytes);
}

} // namespace render
