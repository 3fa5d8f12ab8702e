// The form of address_report's output, as the tool and the tests read it:
// six lines in a fixed order, each a label, ": 0x" and the address in
// upper-case hexadecimal, zero-padded to 8 digits and no further.
#ifndef REPORT_FORM_H
#define REPORT_FORM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/text.h"

namespace report {

// The lines, in the order the program writes them.
enum line : std::size_t { text, static_data, heap_1, heap_2, stack_1, stack_2, lines };

constexpr std::array<const char *, lines> labels = {"TEXT", "STATIC DATA", "HEAP", "HEAP", "STACK",
    "STACK"};

// The two lines of each region whose distance no randomisation changes.
constexpr std::array<std::pair<line, line>, 3> within_region = {
    {{text, static_data}, {heap_1, heap_2}, {stack_1, stack_2}}};

// No report is longer than this; a program that writes more wrote none.
constexpr std::size_t max_bytes = 4096;

using addresses = std::array<std::uint64_t, lines>;

// Reads a whole report whose lines end with line_end, from a program whose
// pointers are pointer_bytes wide. Returns "" and the six addresses, or
// what is wrong with it. Takes time linear in the input, whatever it is.
std::string parse(std::string_view raw, addresses &out, std::string_view line_end = "\n",
    std::size_t pointer_bytes = sizeof(std::uint64_t));

// A line of a program's own, as --any-lines reads it: "LABEL: 0xHEX".
struct Line {
	std::string label;
	std::uint64_t address = 0;
	std::string text;   // as the program wrote it, without its end
};

// The most lines of a program's own that are read, and the longest label.
constexpr std::size_t max_lines = 32;
constexpr std::size_t max_label = 40;

// Reads lines of a program's own, one or more, each "LABEL: 0xHEX" and
// nothing else: a label of printable ASCII without a colon, and neither
// beginning nor ending with a blank; then 1 to 2 * pointer_bytes digits,
// upper-case or lower-case, not both. Returns "" and the lines in their
// order, or what is wrong with the first line that is not one, and none.
// Takes time linear in the input, whatever it is.
std::string parse_any(std::string_view raw, std::vector<Line> &out, std::string_view line_end = "\n",
    std::size_t pointer_bytes = sizeof(std::uint64_t));

// Line i as the program writes it, without its end.
std::string line_text(line i, std::uint64_t address);

} // namespace report

#endif
