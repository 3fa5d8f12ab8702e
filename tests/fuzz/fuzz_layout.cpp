// libFuzzer target: the whole way from a report, or lines of a program's
// own, and a map to the table and the picture, and --compare's comparison of
// that run with itself and with the run of the map's first half. The input
// is the report, a NUL byte, then the map. Whatever the names in the map,
// the pictures must be well-formed UTF-8 with no control characters but
// newlines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modes/compare/compare.h"
#include "modes/place/layout.h"

namespace {

bool
clean_utf8(const std::string &text)
{
	for (std::size_t i = 0; i < text.size();) {
		unsigned char c = static_cast<unsigned char>(text[i]);
		std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
		if (n == 0 || i + n > text.size() || (c < 0x20 && c != '\n') || c == 0x7F)
			return false;
		for (std::size_t k = 1; k < n; ++k)
			if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
				return false;
		i += n;
	}
	return true;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view input(reinterpret_cast<const char *>(data), size);
	std::size_t split = input.find('\0');
	if (split == std::string_view::npos)
		return 0;
	report::addresses addresses;
	std::vector<report::Line> own;
	Layout layout, half;
	std::vector<Mapping> mappings = parse_maps(input.substr(split + 1));
	std::vector<Mapping> first(mappings.begin(), mappings.begin() + static_cast<std::ptrdiff_t>(mappings.size() / 2));
	if (report::parse(input.substr(0, split), addresses).empty()) {
		layout = join(addresses, mappings);
		half = join(addresses, first);
	} else if (report::parse_any(input.substr(0, split), own).empty()) {
		layout = join(own, mappings);
		half = join(own, first);
	} else {
		return 0;
	}
	layout.user_end = user_space_end(layout.mappings, 64, 48, true);
	(void)text_in_program(layout, "/bin/x");
	std::string text = table(layout), picture = svg(layout);
	if (text.empty() || !clean_utf8(picture))
		std::abort();
	compare::Side a, b;
	a.program = b.program = "/bin/x";
	a.layout = layout;
	b.layout = half;
	for (const auto &[x, y] : {std::pair{&a, &a}, std::pair{&a, &b}, std::pair{&b, &a}}) {
		compare::Comparison c = compare::compare(*x, *y);
		std::string words = compare::text(*x, *y, c), drawn = compare::svg(*x, *y, c);
		(void)render::json::dump(compare::json(*x, *y, c));
		if (words.empty() || !clean_utf8(drawn))
			std::abort();
	}
	return 0;
}
