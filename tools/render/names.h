// A symbol's name as address_layout shows it: demangled where that is
// bounded, fit for a terminal, and cut to a fixed length.
#ifndef NAMES_H
#define NAMES_H

#include <cstddef>
#include <string>
#include <string_view>

namespace render {

// The most bytes of a name shown; a longer one is cut there, with "…".
constexpr std::size_t max_name_bytes = 256;

// The most bytes a name's demangling may come to, as far as can be told
// before it is made: a longer one is not made at all.
constexpr std::size_t max_demangled_bytes = std::size_t{1} << 22;

// Whether a C++ name's demangling is bounded by max_demangled_bytes: each
// of its back-references (S_, S<n>_, T_, T<n>_), which repeat a part named
// before, may at most double what it comes to, and no byte of the rest
// comes to more than 40 ("Ss" is std::string's whole template). Counts
// every such pair of bytes, in identifiers too: it errs on refusing.
// Costs one pass over name.
bool demangling_bounded(std::string_view name);

// A symbol's name as people read it: a C++ name as its source writes it
// ("print_stack(int)") where its demangling is bounded, else as the file
// has it; printable() (no byte of it reaches a terminal as it is); at most
// max_name_bytes bytes, cut between characters with "…" where longer. Its
// cost is bounded by max_demangled_bytes, whatever the name.
std::string shown_name(std::string_view name);

} // namespace render

#endif
