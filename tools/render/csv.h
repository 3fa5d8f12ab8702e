// CSV as every mode of address_layout writes it, for a spreadsheet: fields
// as RFC 4180 has them, each row ended by CR LF. Pure; linear in the text.
#ifndef RENDER_CSV_H
#define RENDER_CSV_H

#include <string>
#include <vector>

namespace render::csv {

// A field: quoted, its quotes doubled, where it holds a comma, a quote or
// a line's end; and one a spreadsheet would take for a formula (=, +, -,
// @ first) is quoted with a ' first, so that it stays text.
std::string field(std::string text);

// A row of fields, each made by field(), and CR LF.
std::string row(const std::vector<std::string> &fields);

} // namespace render::csv

#endif
