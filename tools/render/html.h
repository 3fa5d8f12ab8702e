// A page for a browser, as address_layout writes one with --html: one file
// that holds everything it shows, its markup, styles and script (kept in
// html/ beside this, and built into the tool), its data, the modes' own
// JSON as they wrote it, and the same lines and map as plain HTML for a
// browser whose JavaScript is off. It fetches nothing: it opens from a USB
// stick in a lecture hall.
#ifndef RENDER_HTML_H
#define RENDER_HTML_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace render::html {

// One view of the page: which ("place", one run placed in its map;
// "steps", the timeline; "study", many runs), and the mode's writer of its
// JSON document, which appends the document to the string it is given
// (valid UTF-8; every address in the one form of an address; each mapping
// with its "kind" or "shade" of the scheme). Written straight into the
// page, the document is never held twice.
struct View {
	std::string_view name;
	std::function<void(std::string &)> json;
};

// The page titled title for the views, with plain, the HTML that shows
// without JavaScript (plain_map, plain_table). The documents go in as they
// are written, read by no parser: the only change to their text is that
// each "<" becomes \u003c, the same character in JSON, so that nothing in
// them can end their script element. The colour scheme goes in as CSS variables and
// as the legend's names. Takes time and memory linear in the views' size.
std::string page(std::string_view title, const std::vector<View> &views, std::string_view plain = {});

// A mapping and a line, for the plain HTML: they refer to the caller's text.
struct Plain_mapping {
	std::uint64_t start = 0, end = 0;
	std::string_view perms, name;
};
struct Plain_line {
	std::string_view text;
	std::uint64_t address = 0;
};

// A section of plain HTML under heading, note below it: the lines, each
// with the mapping that holds it, and the map as a table, high addresses
// first, each mapping with its size and the lines it holds. mappings are
// in address order. Time n log n in the lines and linear in the mappings.
std::string plain_map(std::string_view heading, std::string_view note, const std::vector<Plain_line> &lines,
    const std::vector<Plain_mapping> &mappings);

// A table of plain HTML: its caption, heads and rows, every cell as text.
std::string plain_table(std::string_view caption, const std::vector<std::string> &heads,
    const std::vector<std::vector<std::string>> &rows);

// Text fit to stand in HTML: its special characters as entities.
std::string escaped(std::string_view text);

} // namespace render::html

#endif
