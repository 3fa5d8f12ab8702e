// Pictures as every mode of address_layout draws them: one way to start and
// end an SVG document, one colour for each kind of mapping with the name its
// legend gives it, and one measure of text in the monospace font they use.
#ifndef RENDER_SVG_H
#define RENDER_SVG_H

#include <array>
#include <string>
#include <string_view>

namespace render::svg {

// What a mapping is, as a picture tells it: the kernel's heap and stack by
// name, the rest by permissions, in this order.
enum class Kind { code, writable, read_only, no_access, heap, stack };

struct Shade {
	Kind kind;
	const char *name;     // as JSON and CSS name it: "code", "read_only"
	const char *fill;     // an SVG and CSS colour
	const char *legend;   // what the legend calls it
};

// Every kind, in the order the legends list them.
extern const std::array<Shade, 6> scheme;

// The kind of a mapping of the given name ("[heap]", a path, "") and
// permissions ("r-xp").
Kind kind_of(std::string_view name, std::string_view perms);

const Shade &shade(Kind kind);

// The width that text takes in the monospace font at font_size pixels: a
// character is 0.62 of the size wide, and a character is one column.
int text_width(std::string_view text, int font_size);

// The start of a document width by height pixels in the monospace font at
// font_size, on a white ground, with a pattern "folded" for rows that stand
// for several mappings; and the title line at (x, y).
std::string start(int width, int height, int font_size);
std::string title(int x, int y, std::string_view text);
constexpr const char *end = "</svg>\n";

// The legend: a swatch and a name for each kind of the scheme, in a row from
// (x, y), y the swatches' top, at font_size. x is moved past it.
std::string legend(int &x, int y, int font_size);

} // namespace render::svg

#endif
