// What the place mode's printers share (layout_words.cpp holds them): the
// words for a mapping, a line, a gap, and the lines as they place them.
// For the printers' files alone.
#ifndef PLACE_LAYOUT_PARTS_H
#define PLACE_LAYOUT_PARTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modes/observe.h"
#include "proc/maps.h"

namespace layout_parts {

std::string range(const Mapping &m);

// What a picture's row says of a mapping: its range, permissions and name,
// the end of a long path, which says most.
std::string mapping_label(const Mapping &m);

std::string basename_of(const std::string &path);

// The width of text on a terminal, one column to a character.
std::size_t columns(std::string_view text);

// The first n characters of text.
std::size_t characters(std::string_view text, std::size_t n);

// A line as the table and the picture place it.
struct Placed {
	std::string text;
	std::uint64_t address;
	int holder;
};

// The lines of a layout, in their order: a program's own, or the six.
std::vector<Placed> placed(const Layout &layout);

// The mappings that lie wholly between two addresses, apart from the ones
// that hold either, as a line of the table says them.
std::string between(const Layout &layout, std::uint64_t a, std::uint64_t b);

// A size in KiB, as smaps and pmap give it.
std::string kib(std::uint64_t bytes);

// The gap's range, size and what lies on either side.
std::string gap_words(const Layout &layout, const Gap &g);

} // namespace layout_parts

#endif
