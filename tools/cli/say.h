// What the command line says: one line on stderr for each failure, with
// its exit status, and text on stdout. Every message reaches the terminal
// through printable(), whatever a program put into it. Linux only.
#ifndef CLI_SAY_H
#define CLI_SAY_H

#include <string>

namespace cli {

// "address_layout: " and what; gives 1.
int fail(const std::string &what);

// The same, with " (see --help)"; gives 2.
int usage_error(const std::string &what);

// Writes text (the table, the study, the help) to stdout: 0, or 1 and why not.
int write_out(const std::string &text, const std::string &what);

} // namespace cli

#endif
