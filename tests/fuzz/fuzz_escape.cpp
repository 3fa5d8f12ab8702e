// libFuzzer target: the one escape for the terminal, printable(), and the
// wrapping that every text of the tool goes through. Nothing it gives holds
// a control character or a byte that is no character; it is its own
// escape, and wrapping keeps every line within its width.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "render/text.h"

namespace {

// Whether text is well-formed UTF-8 with no control character (C0, DEL, C1).
bool
shows_safely(std::string_view text)
{
	for (std::size_t k = 0; k < text.size();) {
		unsigned char c = static_cast<unsigned char>(text[k]);
		std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
		if (n == 0 || k + n > text.size())
			return false;
		for (std::size_t i = 1; i < n; ++i)
			if ((static_cast<unsigned char>(text[k + i]) & 0xC0) != 0x80)
				return false;
		if (n == 1 && (c < 0x20 || c == 0x7F))
			return false;
		if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[k + 1]) < 0xA0)
			return false;
		k += n;
	}
	return true;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view raw(reinterpret_cast<const char *>(data), size);
	std::string shown = printable(raw);
	if (!shows_safely(shown) || printable(shown) != shown || shown.size() > 4 * raw.size())
		std::abort();
	std::size_t width = 20 + (size > 0 ? data[0] % 80 : 0);
	// the blanks it starts with are its first line's indent, however many:
	// past them, a character at least
	// a line break it is given it keeps, and no other control character
	std::string one_line(raw);
	std::replace(one_line.begin(), one_line.end(), '\n', ' ');
	std::size_t lead = std::min(one_line.find_first_not_of(' '), one_line.size());
	for (const std::string &line : wrapped(one_line, width, "    ")) {
		if (!shows_safely(line) || line.size() > std::max(width, lead + 4))
			std::abort();
	}
	return 0;
}
