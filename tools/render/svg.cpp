/*
 * Returns SVG as strings for the caller to join: start() first, then title(), legend() and the
 * caller's own shapes, then the header's closing tag. One table, scheme, gives both legend() and
 * shade() their colours, so a picture and its legend agree.
 */
#include "render/svg.h"

#include "render/text.h"

namespace render::svg {

// shade() indexes this by the Kind's number, so the rows must stand in the enum's order.
const std::array<Shade, 6> scheme = {{
    {Kind::code, "code", "#f5d28e", "code (x)"},
    {Kind::writable, "writable", "#b7e2b7", "writable (w)"},
    {Kind::read_only, "read_only", "#dcdcdc", "read-only (r)"},
    {Kind::no_access, "no_access", "#ffffff", "no access (---)"},
    {Kind::heap, "heap", "#f2a7a7", "[heap]"},
    {Kind::stack, "stack", "#a7c7f2", "[stack]"},
}};

Kind
kind_of(std::string_view name, std::string_view perms)
{
	if (name == "[heap]")
		return Kind::heap;
	if (name == "[stack]")
		return Kind::stack;
	// Tested before the write bit, so "rwxp" is code, not writable.
	if (perms.size() > 2 && perms[2] == 'x')
		return Kind::code;
	if (perms.size() > 1 && perms[1] == 'w')
		return Kind::writable;
	if (perms.substr(0, 3) == "---")
		return Kind::no_access;
	return Kind::read_only;
}

const Shade &
shade(Kind kind)
{
	return scheme[static_cast<std::size_t>(kind)];
}

int
text_width(std::string_view text, int font_size)
{
	std::size_t columns = 0;
	// UTF-8 continuation bytes (10xxxxxx) are not counted, so a two-byte character is one column.
	for (char c : text)
		columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
	// Multiplied before the division, which rounds down: 6 columns at size 12 give 6 * 12 * 62 /
	// 100 = 44.
	return static_cast<int>(columns) * font_size * 62 / 100;
}

std::string
start(int width, int height, int font_size)
{
	return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
	    std::to_string(height) + "\" font-family=\"monospace\" font-size=\"" + std::to_string(font_size) +
	    "\">\n"
	    "<defs><pattern id=\"folded\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\">"
	    "<rect width=\"8\" height=\"8\" fill=\"#eeeeee\"/><path d=\"M0,8 L8,0\" stroke=\"#999\"/>"
	    "</pattern></defs>\n"
	    "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
}

std::string
title(int x, int y, std::string_view text)
{
	return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
	    "\" font-size=\"15\" font-weight=\"bold\">" + xml(text) + "</text>\n";
}

std::string
legend(int &x, int y, int font_size)
{
	std::string out;
	int box = font_size + 2;
	for (const Shade &s : scheme) {
		out += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
		    std::to_string(box) + "\" height=\"" + std::to_string(box) + "\" fill=\"" + s.fill +
		    "\" stroke=\"#555\"/><text x=\"" + std::to_string(x + box + 6) + "\" y=\"" +
		    std::to_string(y + box - 2) + "\">" + xml(s.legend) + "</text>\n";
		// The 22 is 6 before the text and 16 after it: "[heap]" at size 12 moves x by 14 + 22 + 44
		// = 80.
		x += box + 22 + text_width(s.legend, font_size);
	}
	return out;
}

} // namespace render::svg
