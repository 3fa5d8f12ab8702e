// The one run as a spreadsheet reads it (--csv): a row a line, with the
// mapping that holds it. Pure; linear in the lines.
#ifndef PLACE_CSV_H
#define PLACE_CSV_H

#include <string>

#include "modes/observe.h"

namespace place {

// A header, then a row a line, in the run's order: its label, its address,
// and the mapping that holds it (its start, end, permissions, the line's
// offset into it, and its name), those fields empty where none does.
// Addresses in the one form of the table, "0x" and upper-case hexadecimal;
// rows ended by CR LF.
std::string csv(const Layout &layout);

} // namespace place

#endif
