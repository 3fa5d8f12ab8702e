// What the black-box tests share: how they were told to find and run the
// program, and how they run it and read what it wrote.
#ifndef BLACKBOX_H
#define BLACKBOX_H

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "report/report_form.h"
#include "process/runner.h"

struct Options {
	std::string program;
	std::string empty_program;           // an empty main, built as the program is
	std::string alloc_probe;             // a library to preload into it, if it can be
	std::string layout_tool;             // address_layout, where it runs here
	std::string hostile_report;          // writes a report, then dies by SIGABRT
	std::string valgrind_suppressions;
	std::string nm, objdump;             // the target's binutils
	std::vector<std::string> emulator;   // runs the program, where it is foreign
	std::size_t pointer_bytes = sizeof(void *);
	std::string line_end = "\n";
	bool sanitized = false;
	std::string link = "pie";            // how it is linked: pie, nopie, static, static-pie
	std::string readelf;                 // the target's readelf, for an ELF platform
	std::string probed_program;          // the program with alloc_probe linked in, if static
	bool foreign_abi = false;            // built for another machine, run directly
	std::string gallery;                 // the directory of programs --check is tried on
	std::string refuse_library;          // what --check preloads to refuse allocations
	std::string i686_program;            // the gallery's right program, 32-bit x86 and static, if built
	std::string class_dir, class_sources;   // the class of hostile programs, built, and their sources
};

extern Options options;

enum class Stdout {
	pipe,        // a pipe that is read after the child has ended
	file,        // a regular file
	terminal,    // the slave side of a pseudo-terminal
	dev_full,    // /dev/full: every write fails with ENOSPC
	closed,      // descriptor 1 is not open at all
	reader_gone, // a pipe whose read end was closed before the child started
};

struct Launch {
	std::vector<std::string> argv;         // argv[0] is the program, or found on PATH
	std::vector<std::string> environment;  // set in this process's own, as Command does
	Stdout out = Stdout::pipe;
	bool no_randomisation = false;
	std::function<void(pid_t)> at_exit;    // if set, runs traced: see Command
	std::function<void(pid_t, const Syscall &)> at_syscall;   // likewise
};

// Runs it; stdout, whatever it was, is read back into Ended::out where it can be.
Ended run(const Launch &launch);

// The program as the tests run it: through the emulator where there is one.
Launch plain_run();

// What a command prints on stdout; it must exit with 0.
std::string output_of(const std::vector<std::string> &argv);

// The addresses of a report in its exact form, as a test failure if not.
report::addresses expect_report(const Ended &ended, const std::string &line_end = options.line_end);

bool emulated();

// Whether --check makes no box for its programs here (a chroot, or a
// container that allows no namespace), as it says in one line: what only
// the box holds cannot be asked of it then. Asked of the tool once.
bool no_box_here();

// A static program loads nothing: no allocator can be preloaded into it.
bool statically_linked();

// The program refusing allocations as alloc_probe does: preloaded into it
// or, where it is static, linked into its twin.
Launch refusing_run(const char *refuse);

// The program with its allocations refused as address_layout --check refuses
// them ("first", "second", "all"): its library preloaded or, where the
// program is static, alloc_probe linked into its twin.
Launch refused_run(const char *which);

// LeakSanitizer stops the world with ptrace, which a traced process cannot.
std::vector<std::string> traced_environment();

// A minimal call frame holds at least a return address and a saved frame
// pointer or its equivalent.
std::uint64_t minimal_frame();

std::uint64_t distance(std::uint64_t a, std::uint64_t b);

// A program that misbehaves, as a shell script run as the program (see
// LayoutToolTest::hostile_program), and what the tool must do with it.
struct HostileCase {
	const char *name;
	const char *script;
	std::vector<std::string> args;   // the tool's, before the program
	int status;                      // the tool's exit status
	const char *err;                 // what its one line on stderr says; "" for none
	const char *out = "";            // what its stdout holds: "" anything, nullptr nothing
	bool table = false;              // whether its stdout is the table of one run
	const char *fails = "";          // with --check: a rule it fails
};

// A test of address_layout itself: skipped where the tool cannot trace the
// program, with a scratch directory of its own, removed after it.
class LayoutToolTest : public testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	// Runs argv, which runs the tool (its path is options.layout_tool), with
	// these variables added to the tests' own, and times it; it must neither
	// fail to start nor hang.
	Ended run_tool(const std::vector<std::string> &argv, const std::vector<std::string> &own = {});
	// The same, for the tool itself with these arguments.
	Ended tool(const std::vector<std::string> &args, const std::vector<std::string> &own = {});
	// What a program started and left behind, having written its pid to
	// child.pid in the scratch directory, has ended (or is a zombie) within
	// two seconds; if not, it is a failure, and it is killed.
	void expect_no_child_left();
	// stderr holds nothing where says is "", else one short line holding it.
	void expect_message(const Ended &ended, const std::string &says);
	// A shell script in the scratch directory, to run as the program, in
	// which $PROGRAM is address_report, $HOSTILE one that dies by SIGABRT
	// after its report, $TEXT_IN_DATA one whose TEXT line is its own data,
	// $THREADS one that writes lines from a second thread, and $DIR the
	// scratch directory. Its path.
	std::string hostile_program(const std::string &script, const std::string &name = "program");
	// The tool ended as the case says: its status, its one line on stderr,
	// its stdout; and left nothing running.
	void expect_hostile(const Ended &ended, const HostileCase &c);
	// Starts the tool with these arguments and its stdout on out, its stdin
	// /dev/null and its stderr scratch/tool.err, and leaves it running: for
	// a test that signals it. Its pid.
	pid_t start_tool(const std::vector<std::string> &args, int out);
	// Whether it ends within seconds, with its wait status; if not, it is
	// killed, and reaped.
	bool ends_within(pid_t pid, double seconds, int &status);

	std::string scratch;
	double seconds = 0;     // how long the last run took
	double timeout = 60;
};

// Runs the program with alloc_probe preloaded, where that can be done.
class Preloaded : public testing::Test {
protected:
	void SetUp() override;
	Ended run_refusing(const char *refuse, Stdout out = Stdout::pipe);
};

// The probe's notes on stderr: the values after the given word.
std::vector<long long> probe_notes(const std::string &err, const std::string &word);

#endif
