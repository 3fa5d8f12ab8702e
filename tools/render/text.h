// Text as address_layout shows it: on a terminal, in a table, in XML.
#ifndef TEXT_H
#define TEXT_H

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text fit to show on a terminal or in XML: well-formed UTF-8 as it is;
// every byte that is not, and every control character, as \xHH.
std::string printable(std::string_view text);

// printable() text with XML's special characters as entities.
std::string xml(std::string_view text);

// The most columns of a line that any text of address_layout's takes: a
// terminal's 100, or a projector's.
constexpr std::size_t line_columns = 100;

// A value in hexadecimal, as format gives it.
std::string hex(std::uint64_t value, const char *format = "0x%" PRIX64);

// An address range [start, end) as the kernel's map writes it:
// "55d0c4a6e000-55d0c4a8f000".
std::string hex_range(std::uint64_t start, std::uint64_t end);

// b - a with its sign, and how large it is: "+0x20 (32 bytes)".
std::string signed_distance(std::uint64_t a, std::uint64_t b);

// At most size bytes of text, cut between characters, with "…" where it was
// cut: at its end, or with keep_end at its start.
std::string cut(std::string_view text, std::size_t size, bool keep_end = false);

namespace render {

// A short piece of text fit to quote in a message: at most max bytes of it,
// every byte that is not printable ASCII written as \xHH.
std::string quoted(std::string_view text, std::size_t max = 40);

} // namespace render

// A time in seconds as the user gave it: "10", "0.5".
std::string seconds(double value);

// A size in bytes as people read it: "4 KiB", "1.5 GiB".
std::string human_size(std::uint64_t bytes);

// text with blanks after it (or before it) up to width.
std::string padded(std::string text, std::size_t width, bool right = false);

// The longest start of text of at most n bytes that ends between characters.
std::string_view first_bytes(std::string_view text, std::size_t n);

// Text made printable() and broken at blanks into lines of at most width
// bytes (and so columns), the lines after the first starting with indent; a word too
// long for any line is cut between characters where each line ends. A
// '\x1f' (no shown text has one) is a blank at which no line is broken; a
// '\n' is kept as it is.
std::vector<std::string> wrapped(std::string_view text, std::size_t width, const std::string &indent = "");

#endif
