// What the checker saw of a program's runs, and the rules that judge it.
#ifndef CHECK_RULES_H
#define CHECK_RULES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modes/check/check.h"
#include "proc/elf_file.h"
#include "modes/place/layout.h"
#include "process/stdio_log.h"
#include "report/report_form.h"
#include "process/runner.h"
#include "render/text.h"

namespace check {

struct Run {
	std::string what;            // how it was run, for the evidence: "with stdout a pipe"
	Ended ended;
	std::string out;             // what reached its stdout, where that could be read
	bool out_seen = true;        // whether out is all of it
	bool traced = false;
	std::size_t stops = 0;       // system-call stops seen, where traced
	Stdio_log watch;
	bool at_exit = false;        // it was seen about to exit, and these read then:
	std::string maps, exe;
	std::uint64_t exe_inode = 0;
	std::optional<std::uint64_t> entry;   // where its image starts to run (AT_ENTRY), however it got there
	std::string static_bytes;    // the 4 bytes at its STATIC DATA address
	std::string heap_words[2];   // the word before each HEAP address: glibc's chunk's size, where it is glibc's
	// Its stack at each of its first lines' writes, from the stack pointer up.
	struct Stack_seen {
		std::uint64_t stack_pointer = 0;
		std::string bytes;
	};
	std::vector<Stack_seen> stacks;
	bool thread_wrote = false;   // a thread other than its first wrote to its stdout
	std::string folder;          // what it did to its working folder, or ""
	bool made = true;            // false: not made, as an earlier run did not end (see ended.error)
};

struct Observed {
	std::string program;
	Elf_file elf;
	unsigned pointer_bits = 64;
	double timeout = 0;
	bool ended_in_time = true;   // the first run did: the others were made
	std::vector<Run> plain;      // traced, with stdout a file, a pipe, a terminal
	std::vector<Run> arguments;  // with one and with many arguments
	std::vector<Run> output_fails;
	std::vector<Run> refused;    // the first, the second, every allocation refused
	std::string refused_skip;    // why those were not made, if they were not
	std::string foreign;         // why its process is not its own: run by an emulator
	std::string library_broken;  // the loader's word, where the refusing library would not load
	Elf_file ran;                // the program it ran by exec, where that is another (exe at exit)
	unsigned long max_running = 0;
	bool sanitized = false;      // built with AddressSanitizer
};

// The six addresses of a report read leniently: the labels in order, each
// address in hexadecimal of either case, however prefixed and padded, so
// that the other rules can judge a report whose form is wrong.
bool lenient(std::string_view out, report::addresses &a);

std::vector<Finding> judge(const Observed &seen);

// What the rules' files share.
struct Fault {
	std::string expected, came, hint;
};
// The first thing wrong with the form of out, from a program whose
// pointers have bits bits; nothing if it is a report in its exact form.
std::optional<Fault> form_fault(std::string_view out, unsigned bits);
Finding pass(const char *rule);
Finding skip(const char *rule, const std::string &reason);
Finding fail(const char *rule, const std::string &expected, const std::string &came, const std::string &hint);
std::string step(std::uint64_t a, std::uint64_t b);   // b - a, with its sign
report::addresses addresses_written(const Run &r);     // by a run that wrote a report
bool a_write_each(const Run &r);                       // its writes are its lines, one each
Finding text_rule(const Observed &seen, const Run &r, const Layout &layout);
Finding static_data_rule(const Observed &seen, const Run &r, const Layout &layout);
Finding heap_rule(const Observed &seen, const Run &r, const Layout &layout);
Finding stack_rule(const Observed &seen, const Run &r, const Layout &layout);
// The name the program gives to what lies at address in the run, from its
// symbol table: "f", "static_data.0"; "" where none is known.
std::string name_at(const Observed &seen, const Run &r, std::uint64_t address);
// The program's own name for its stack function: print_stack, or the
// function that holds the first STACK line's local, found by the return
// addresses below it; print_stack where that cannot be told.
std::string stack_function(const Observed &seen);

} // namespace check

#endif
