// Text as address_layout shows it: on a terminal, in a table, in XML.
#ifndef TEXT_H
#define TEXT_H

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text fit to show on a terminal or in XML: well-formed UTF-8 as it is;
// every byte that is not, and every control character, as \xHH.
std::string printable(std::string_view text);

// printable() text with XML's special characters as entities.
std::string xml(std::string_view text);

// A value in hexadecimal, as format gives it.
std::string hex(std::uint64_t value, const char *format = "0x%" PRIX64);

// text with blanks after it (or before it) up to width.
std::string padded(std::string text, std::size_t width, bool right = false);

#endif
