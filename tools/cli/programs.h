// The programs the command line names: the words after the options (every
// one for --check, the two of --compare without B's settings, or else the
// first, whose arguments the rest are), the folders of a class (--class),
// only those that did not pass before (--only-failed), or else the
// address_report beside this tool. Linux only.
#ifndef CLI_PROGRAMS_H
#define CLI_PROGRAMS_H

#include <string>
#include <vector>

#include "parse.h"

namespace cli {

// The programs' names, as given, into names (and a class's into
// parsed.invocation.names, and how many words are programs into
// parsed.programs): -1 to go on, or the exit status once it has said why
// not, or that nothing is left to check.
int name_programs(int argc, char **argv, Parsed &parsed, std::vector<std::string> &names);

} // namespace cli

#endif
