// JSON as every mode of address_layout writes it: one document per output,
// keys in the order they are set, a format version first, and every address
// in one form, a string "0x" and upper-case hexadecimal. A number would not
// do: a reader whose numbers are doubles (JavaScript's, jq's) cannot hold a
// 64-bit address exactly.
#ifndef RENDER_JSON_H
#define RENDER_JSON_H

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace render::json {

using value = nlohmann::ordered_json;

// The version of the documents' form: raised when a key changes meaning or
// goes, not when one is added.
constexpr int format = 3;

// A new document of a kind ("place", "study", "steps", "check"), holding
// its format and kind; the mode sets the rest.
value document(const char *kind);

// An address, or null for none.
value address(std::uint64_t a);
value address(const std::optional<std::uint64_t> &a);

// The document as one line of text and a newline. Text that is not UTF-8
// (a program may write any bytes) is written with U+FFFD in its place.
std::string dump(const value &document);

} // namespace render::json

#endif
