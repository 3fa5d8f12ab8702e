// The checker's rules, a row each, in the order they are judged and shown:
// every list of rules (the judge's, --rule's, --points', the class table's
// columns and its key) comes from this table. A row names the rule, says
// what it needs to be judged, what it expects, how it is judged and the
// hint its failures most often give; the rule's function (check_rules.cpp,
// check_map.cpp) says exactly what was expected and what came. Constant
// data; a lookup by name is linear in the thirteen rows.
#ifndef CHECK_RULE_TABLE_H
#define CHECK_RULE_TABLE_H

#include <cstddef>
#include <iterator>
#include <string_view>

namespace check {

struct Rule_row {
	// What a rule needs to be judged: nothing but the runs, a report read
	// leniently from the first run, or that report and the map it exited with.
	enum Needs { runs, report, map };

	const char *name;       // as findings, --rule and --points name it
	const char *column;     // its column in the class's table: two letters
	Needs needs;
	bool of_its_process;    // judged in the program's own process: skipped where an emulator ran it
	const char *expects;    // what it expects, in words
	const char *judged;     // how it is judged
	const char *hint;       // what its failures most often say to do
};

inline constexpr Rule_row rule_table[] = {
    {"form", "fo", Rule_row::runs, false, "six lines in the report's exact form, written by the program's own process",
	"its stdout with stdout a file, a pipe and a terminal", "print each line as the report's form has it"},
    {"status", "st", Rule_row::runs, false, "exit status 42, nothing on stderr, its folder as it was, one process",
	"how each plain run ended, and what it left", "end with exit status 42, and start nothing"},
    {"arguments", "ar", Rule_row::report, false, "the same lines with one and with many arguments as with none",
	"runs with arguments beside the plain ones", "the program takes no arguments: ignore them"},
    {"reads_nothing", "rn", Rule_row::runs, true, "no read of its standard input",
	"its system calls, traced", "the program reads nothing"},
    {"one_line_at_a_time", "ol", Rule_row::report, true, "each line whole in a write of its own, six writes in all",
	"its writes to stdout, traced, to a file and to a pipe", "flush stdout after each line"},
    {"text", "tx", Rule_row::map, true, "TEXT in an executable mapping of the program, at main",
	"the line placed in its map at its exit, and its symbol table", "print the address of main"},
    {"static_data", "sd", Rule_row::map, true, "static_data, a file-scope int initialised to 43, in the program's initialised data",
	"the line placed in its map, its sections and the bytes there", "print the address of static_data"},
    {"heap", "hp", Rule_row::map, true, "two blocks, each from a malloc of its own",
	"the lines placed in its map, and the allocator's words before them", "print two live blocks of malloc"},
    {"stack", "sk", Rule_row::map, true, "two locals in the main thread's stack, the nested one a frame below",
	"the lines placed in its stack, and the stack as each was written", "print a local of print_stack at two depths"},
    {"across_runs", "ac", Rule_row::report, false, "one distance between the lines on every run",
	"the distances of every run's lines", "print the same objects on every run"},
    {"allocation_refused", "al", Rule_row::report, false, "a report or a plain failure when malloc gives NULL",
	"runs whose first, second and every allocation is refused", "check what malloc gives"},
    {"output_fails", "of", Rule_row::runs, false, "its end, as when its output does not fail",
	"runs whose stdout fails to be written", "end as it should when a write fails"},
    {"time", "tm", Rule_row::runs, false, "its end within the timeout of its own time",
	"every run's time, and its processor's time", "end by itself, at once"},
};

constexpr std::size_t rule_count = std::size(rule_table);

// The row of the rule named name, or nullptr.
constexpr const Rule_row *
rule_row(std::string_view name)
{
	for (const Rule_row &row : rule_table)
		if (name == row.name)
			return &row;
	return nullptr;
}

} // namespace check

#endif
