// The command line's two tables: the options, a row each with its short
// form, what it takes and its help, in the order --help lists them; and the
// modes, a row each with the options that select it, those that go with it
// and the function that runs it. The usage line and --help are made from
// them. Constant data; what is made from it is linear in the rows.
#ifndef CLI_TABLES_H
#define CLI_TABLES_H

#include <cstdint>
#include <string>

#include "modes/mode.h"

namespace cli {

// Each option is one bit of what was given.
enum Flag : std::uint64_t {
	svg = std::uint64_t(1) << 0,
	runs = std::uint64_t(1) << 1,
	steps = std::uint64_t(1) << 2,
	check = std::uint64_t(1) << 3,
	json = std::uint64_t(1) << 4,
	any_lines = std::uint64_t(1) << 5,
	timeout = std::uint64_t(1) << 6,
	env = std::uint64_t(1) << 7,
	help = std::uint64_t(1) << 8,
	version = std::uint64_t(1) << 9,
	strict = std::uint64_t(1) << 10,
	junit = std::uint64_t(1) << 11,
	html = std::uint64_t(1) << 12,
	sections = std::uint64_t(1) << 13,
	memory = std::uint64_t(1) << 14,
	gaps = std::uint64_t(1) << 15,
	at = std::uint64_t(1) << 16,
	compare = std::uint64_t(1) << 17,
	env_b = std::uint64_t(1) << 18,
	no_random_b = std::uint64_t(1) << 19,
	args_b = std::uint64_t(1) << 20,
	rule = std::uint64_t(1) << 21,
	points = std::uint64_t(1) << 22,
	gradescope = std::uint64_t(1) << 23,
	codegrade = std::uint64_t(1) << 24,
	csv = std::uint64_t(1) << 25,
	build = std::uint64_t(1) << 26,
	class_dir = std::uint64_t(1) << 27,
	only_failed = std::uint64_t(1) << 28,
	jobs = std::uint64_t(1) << 29,
	budget = std::uint64_t(1) << 30,
	deadline = std::uint64_t(1) << 31,
	resume = std::uint64_t(1) << 32,
};

struct Option_row {
	const char *name;
	char letter;          // its short form, or 0 for none
	const char *value;    // what it takes, as --help names it; nullptr for nothing
	std::uint64_t flag;
	const char *help;     // for --help: lines of at most 52 columns
};

// In the order --help lists them.
inline const Option_row option_rows[] = {
    {"svg", 's', "FILE", svg, "also draw the address space into FILE, as SVG\n"
                              "(-: the picture alone on stdout, without the table)"},
    {"html", 0, "FILE", html, "also write FILE, one page for a browser: the map,\n"
                              "the run step by step, or two runs side by side\n"
                              "(-: the page alone on stdout)"},
    {"runs", 'n', "RUNS", runs, "run it RUNS times (1 to 1000000) and show how far\n"
                                "each line moves between runs, and what moves together"},
    {"steps", 0, nullptr, steps, "show the run as a timeline: the map at each system call\n"
                                 "that changes it and at each line written, in words"},
    {"check", 'c', nullptr, check, "judge whether PROGRAM does what address_report does,\n"
                                   "rule by rule: pass, FAIL or skip, and why; given\n"
                                   "several, checks a few at a time and ends with a\n"
                                   "table, a row a program and a column a rule"},
    {"strict", 0, nullptr, strict, "with --check: a skipped rule is not passed"},
    {"junit", 0, "FILE", junit, "with --check: also write the findings to FILE as\n"
                                "JUnit XML, a testsuite a program, a testcase a rule\n"
                                "(-: the XML alone on stdout)"},
    {"rule", 0, "NAME", rule, "with --check: judge only the rule NAME, and exit\n"
                              "by it alone; repeatable"},
    {"points", 0, "FILE", points, "with --check: each rule's points, from FILE's lines\n"
                                  "NAME POINTS [VISIBILITY] (1 each by default)"},
    {"gradescope", 0, "FILE", gradescope, "with --check: also write Gradescope's results.json\n"
                                          "to FILE (of several, {name} in FILE, one each)"},
    {"codegrade", 0, nullptr, codegrade, "with --check of one program: end with CodeGrade's\n"
                                         "points line, {\"tag\":\"points\",...}"},
    {"csv", 0, "FILE", csv, "with --check: also write FILE, a row a program,\n"
                            "a column a rule, then its score"},
    {"build", 0, "COMMAND", build, "with --check: each PROGRAM is a source, built first\n"
                                   "by COMMAND, its {src} and {out} replaced"},
    {"class", 0, "DIR", class_dir, "with --check: check each folder of DIR, a student\n"
                                   "each, named by the folder's name"},
    {"only-failed", 0, "RESULTS", only_failed, "with --check: check again only the programs that\n"
                                               "did not pass in RESULTS, an earlier --json"},
    {"jobs", 0, "N", jobs, "with --check: check N programs at once (1 to 64;\n"
                           "default half the processors, up to 8)"},
    {"budget", 0, "SECONDS", budget, "with --check: the most wall-clock time one program's\n"
                                     "runs may take; the runs past it are not made"},
    {"deadline", 0, "SECONDS", deadline, "with --check: end the whole class after SECONDS of\n"
                                         "wall-clock time, with the results so far"},
    {"resume", 0, "FILE", resume, "with --check: take the programs checked in FILE (a\n"
                                  "--json of before) as they were, check the rest"},
    {"json", 'j', nullptr, json, "write what it shows as JSON instead"},
    {"any-lines", 0, nullptr, any_lines, "read lines of the program's own, LABEL: 0xHEX, any\n"
                                         "number of them, instead of address_report's six"},
    {"sections", 0, nullptr, sections, "also list the sections of the program's file,\n"
                                       "where the run placed them"},
    {"memory", 0, nullptr, memory, "also list every mapping's resident, dirty and\n"
                                   "swapped memory (smaps), and the kernel's totals"},
    {"gaps", 0, nullptr, gaps, "also list the holes between the mappings"},
    {"at", 0, "ADDRESS", at, "also explain ADDRESS (hexadecimal) in the held\n"
                             "process: mapping, symbol, section, offsets;\n"
                             "repeatable"},
    {"timeout", 't', "SECONDS", timeout, "end the program if it runs longer (default 10),\n"
                                         "what tracing it costs not counted"},
    {"env", 'e', "NAME=VALUE", env, "run the program with NAME set to VALUE in its\n"
                                    "environment (not this tool's); repeatable"},
    {"compare", 0, nullptr, compare, "run two programs, PROGRAM and PROGRAM_B, or one\n"
                                     "under two settings (the -b options below), and\n"
                                     "show what differs: line by line, in the maps, and\n"
                                     "in a sentence; with --runs, both studies side by\n"
                                     "side; with --steps, both timelines"},
    {"env-b", 0, "NAME=VALUE", env_b, "with --compare: set NAME to VALUE for B alone;\n"
                                      "repeatable"},
    {"no-random-b", 0, nullptr, no_random_b, "with --compare: run B with its address space not\n"
                                             "randomised, as setarch -R does"},
    {"args-b", 0, "ARG", args_b, "with --compare: give B this argument in place of\n"
                                 "PROGRAM's own; repeatable, one a time"},
    {"help", 'h', nullptr, help, "show this help and exit"},
    {"version", 'V', nullptr, version, "show the version and exit"},
};

struct Mode_row {
	const char *name;     // as messages name it
	std::uint64_t selected_by; // the options that, all given, select it; 0 for the default
	std::uint64_t takes;      // the other options that go with it
	bool several;         // it takes several programs
	int (*run)(const Invocation &, const Output &);
};

// The first row whose options are all given is the mode.
inline const Mode_row mode_rows[] = {
    {"--compare", compare, json | svg | html | any_lines | timeout | env | env_b | no_random_b | args_b | runs | steps,
        false, compare::run},
        {"--check", check, json | timeout | env | strict | junit | rule | points | gradescope | codegrade | csv | build |
	class_dir | only_failed | jobs | budget | deadline | resume, true, check::run},
    {"--steps --runs", steps | runs | html, json | timeout | env, false, steps_and_study::run},
    {"--steps", steps, json | svg | html | timeout | env, false, steps::run},
    {"--runs", runs, json | svg | html | any_lines | timeout | env, false, study::run},
    {"one run", 0, json | svg | html | any_lines | timeout | env | sections | memory | gaps | at, false, place::run},
};

// The usage lines, from the table: the letters that take nothing, those that
// take a value, the long options alone, each line within 80 columns.
std::string usage();

// The whole of --help: the usage lines, what the tool does, each option
// with its help, and the exit statuses.
std::string help_text();

} // namespace cli

#endif
