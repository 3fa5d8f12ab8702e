// The command line read by its two tables (tables.h): each option by its
// row, its value checked as it comes, and the mode, the first row of the
// table of modes whose options are all given, with every option given
// checked to go with it. Costs a pass over the words and the rows. Linux
// only.
#ifndef CLI_PARSE_H
#define CLI_PARSE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modes/mode.h"

#include "tables.h"

namespace cli {

struct Parsed {
	Invocation invocation;           // what the options set of it
	const Mode_row *mode = nullptr;
	std::uint64_t given = 0;   // the options given, a bit each
	double seconds = 10;       // --timeout
	std::vector<std::string> environment, environment_b, arguments_b;   // --env, --env-b, --args-b
	std::string class_folder, results_file;                             // --class, --only-failed
	int first = 0;             // the index in argv of the first word that is no option: the program
	int programs = 0;          // how many words from there are programs (name_programs, programs.h)
};

// Reads argv into parsed: -1 to go on, or the exit status once it has
// said why not, or shown --help or --version.
int parse(int argc, char **argv, Parsed &parsed);

// A small file the user named (--points, --only-failed), whole, of at
// most most bytes: "" and its text, or why not.
std::string read_small(const std::string &file, std::string &text, std::size_t most = 16 << 20);

} // namespace cli

#endif
