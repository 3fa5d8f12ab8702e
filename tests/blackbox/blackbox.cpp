// The black-box tests' driver: its options, and how it runs the program.
#include "blackbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "table_rows.h"

// Reads the driver's options into one global, hands the remaining arguments to GoogleTest, and
// gives the tests their ways of starting a program and judging how it ended. A test usually makes
// a Launch with plain_run or one of the refusing variants, and run turns it into a Command,
// connects stdout and returns an Ended with the output read back. The tests of the layout tool go
// past that layer: they build a Command themselves for its timeout, or spawn the tool and leave it
// running. Nearly all of it reads the global options, so main fills them before InitGoogleTest,
// which is also when parameterised cases are made.
extern char **environ;

Options options;

namespace {

// One row of the table that both driver_option and usage walk, so a new option needs a row there
// and nothing else. set is a plain function pointer, so its lambda can capture nothing and writes
// to the global options.
struct Option {
	const char *name;
	const char *value;   // what it takes, or nullptr for a flag
	void (*set)(const std::string &value);
};

// This driver's own options; the usage text is made from them too.
const Option driver_options[] = {
    {"program", "PATH", [](const std::string &v) { options.program = v; }},
    {"empty-program", "PATH", [](const std::string &v) { options.empty_program = v; }},
    {"alloc-probe", "PATH", [](const std::string &v) { options.alloc_probe = v; }},
    {"layout-tool", "PATH", [](const std::string &v) { options.layout_tool = v; }},
    {"hostile-report", "PATH", [](const std::string &v) { options.hostile_report = v; }},
    {"valgrind-suppressions", "PATH", [](const std::string &v) { options.valgrind_suppressions = v; }},
    {"nm", "PATH", [](const std::string &v) { options.nm = v; }},
    {"objdump", "PATH", [](const std::string &v) { options.objdump = v; }},
    {"emulator", "WORD", [](const std::string &v) { options.emulator.push_back(v); }},
    {"pointer-bytes", "N", [](const std::string &v) { options.pointer_bytes = std::stoul(v); }},
    {"line-end", "crlf", [](const std::string &v) { options.line_end = v == "crlf" ? "\r\n" : "\n"; }},
    {"sanitized", nullptr, [](const std::string &) { options.sanitized = true; }},
    {"link", "MODE", [](const std::string &v) { options.link = v; }},
    {"readelf", "PATH", [](const std::string &v) { options.readelf = v; }},
    {"probed-program", "PATH", [](const std::string &v) { options.probed_program = v; }},
    {"foreign-abi", nullptr, [](const std::string &) { options.foreign_abi = true; }},
    {"gallery", "DIR", [](const std::string &v) { options.gallery = v; }},
    {"refuse-library", "PATH", [](const std::string &v) { options.refuse_library = v; }},
    {"i686-program", "PATH", [](const std::string &v) { options.i686_program = v; }},
    {"class-dir", "DIR", [](const std::string &v) { options.class_dir = v; }},
    {"class-sources", "DIR", [](const std::string &v) { options.class_sources = v; }},
};

// A program built for another machine and run directly runs only where the
// kernel can run that machine's programs (IA-32 emulation on x86-64 Linux):
// "" if it can, or why not.
std::string
cannot_run_here()
{
	// Only an exception from run counts as being unable to run. The exit status is thrown away
	// here, so a program that starts and then fails still goes on to the tests.
	try {
		(void)run(plain_run());
	} catch (const std::exception &e) {
		return e.what();
	}
	return "";
}

// Takes arg if it is one of the driver's options.
bool
driver_option(const std::string &arg)
{
	for (const Option &o : driver_options) {
		// A flag must match whole, while an option with a value must be followed by "=". For
		// "--nm=/usr/bin/nm" the flag is "--nm", 4 characters, and the value starts at 5. "--nm"
		// alone matches neither way and is left for GoogleTest, which does not know it either.
		std::string flag = std::string("--") + o.name;
		if (o.value == nullptr && arg == flag) {
			o.set("");
			return true;
		}
		if (o.value != nullptr && arg.rfind(flag + "=", 0) == 0) {
			o.set(arg.substr(flag.size() + 1));
			return true;
		}
	}
	return false;
}

std::string
usage(const char *name)
{
	std::string text = std::string("usage: ") + name;
	for (const Option &o : driver_options)
		text += std::string(" [--") + o.name + (o.value != nullptr ? std::string("=") + o.value : "") + "]";
	return text + " [gtest options]\n";
}

// Takes its reason from errno, so it has to be called straight after the call that failed.
[[noreturn]] void
fail(const std::string &what)
{
	throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

// Opens what the child gets as stdout, runs it to its end, and only then reads back what it wrote.
// A run that could not be carried out becomes an exception here, so callers need only look at how
// the program itself ended.
Ended
run(const Launch &launch)
{
	Command command;
	command.argv = launch.argv;
	command.environment = launch.environment;
	command.no_randomisation = launch.no_randomisation;
	command.at_exit = launch.at_exit;
	command.at_syscall = launch.at_syscall;
	command.stdout_closed = launch.out == Stdout::closed;

	// Stays -1 where there is nothing to read back through this function; for a regular file,
	// ended.out is left as the inner run returned it.
	int read_end = -1;
	switch (launch.out) {
	case Stdout::file:
	case Stdout::closed:
		break;
	case Stdout::pipe:
	case Stdout::reader_gone: {
		int p[2];
		// Close-on-exec keeps the child from inheriting these descriptors as extras. A read end
		// left open in the child would keep the pipe alive, and the reader_gone case would then
		// see no failing write.
		if (pipe2(p, O_CLOEXEC) != 0)
			fail("pipe");
		// room for all it writes, as it is read only after its end
		(void)fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
		read_end = p[0];
		command.stdout_fd = p[1];
		if (launch.out == Stdout::reader_gone) {
			(void)close(read_end);
			read_end = -1;
		}
		break;
	}
	case Stdout::terminal:
		// O_NOCTTY, here and on the slave side, keeps the terminal from becoming the driver's
		// controlling terminal.
		read_end = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		if (read_end < 0 || grantpt(read_end) != 0 || unlockpt(read_end) != 0)
			fail("posix_openpt");
		command.stdout_fd = open(ptsname(read_end), O_WRONLY | O_NOCTTY | O_CLOEXEC);
		break;
	case Stdout::dev_full:
		command.stdout_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
		break;
	}
	// One check for the opens in the switch. The file and closed kinds open nothing here, so a
	// negative descriptor is no error for them.
	if (launch.out != Stdout::file && launch.out != Stdout::closed && command.stdout_fd < 0)
		fail("opening the child's stdout");

	Ended ended = run(command);
	// The driver's own copy of the write end goes first: while it is open, a pipe never reports
	// end of file. Non-blocking mode then covers a process the child left behind with stdout still
	// open, which would otherwise keep the read waiting.
	if (command.stdout_fd >= 0)
		(void)close(command.stdout_fd);
	if (read_end >= 0) {
		(void)fcntl(read_end, F_SETFL, O_NONBLOCK);
		ended.out = read_fd(read_end);
		(void)close(read_end);
	}
	// Thrown only now, so that both descriptors are already closed.
	if (!ended.error.empty())
		throw std::runtime_error(ended.error);
	return ended;
}

// The program is always the last word of argv, after the emulator's words; refusing_run relies on
// this when it replaces argv.back().
Launch
plain_run()
{
	Launch launch;
	launch.argv = options.emulator;
	launch.argv.push_back(options.program);
	return launch;
}

std::string
output_of(const std::vector<std::string> &argv)
{
	Launch launch;
	launch.argv = argv;
	// A regular file takes output of whatever length, where a full pipe would block the command,
	// since a pipe is read only after the end.
	launch.out = Stdout::file;
	Ended ended = run(launch);
	if (!ended.exited_with(0))
		throw std::runtime_error(argv[0] + " " + ended.describe() + ": " + ended.err);
	return ended.out;
}

report::addresses
expect_report(const Ended &ended, const std::string &line_end)
{
	// Value-initialised because a failed EXPECT does not stop the test: the caller still gets
	// these addresses and goes on to use them.
	report::addresses lines{};
	std::string wrong = report::parse(ended.out, lines, line_end, options.pointer_bytes);
	EXPECT_EQ(wrong, "") << "in:\n" << testing::PrintToString(ended.out);
	return lines;
}

bool
emulated()
{
	return !options.emulator.empty();
}

bool
statically_linked()
{
	return options.link == "static" || options.link == "static-pie";
}

// Both ways pass the request in PROBE_REFUSE. With "first", a dynamic program gets
// PROBE_REFUSE=first and LD_PRELOAD with the probe's path, while a static one gets the first
// variable only and has its path swapped for the twin's.
Launch
refusing_run(const char *refuse)
{
	Launch launch = plain_run();
	launch.environment = {std::string("PROBE_REFUSE=") + refuse};
	if (statically_linked())
		launch.argv.back() = options.probed_program;
	else
		launch.environment.push_back("LD_PRELOAD=" + options.alloc_probe);
	return launch;
}

Launch
refused_run(const char *which)
{
	// The same word goes out under PROBE_REFUSE here and under ADDRESS_LAYOUT_REFUSE below, so
	// both libraries must understand it.
	if (statically_linked())
		return refusing_run(which);
	Launch launch = plain_run();
	launch.environment = {"LD_PRELOAD=" + options.refuse_library, std::string("ADDRESS_LAYOUT_REFUSE=") + which};
	return launch;
}

std::vector<std::string>
traced_environment()
{
	if (options.sanitized)
		return {"ASAN_OPTIONS=detect_leaks=0"};
	return {};
}

void
LayoutToolTest::SetUp()
{
	// A skip returns from SetUp with scratch still empty. GoogleTest calls TearDown all the same,
	// which is why that checks for an empty path before removing anything.
	if (options.layout_tool.empty() || emulated())
		GTEST_SKIP() << "address_layout traces the program, which needs a native Linux build";
	// mkdtemp writes the final name over the X's, so this has to be a writable array and not a
	// pointer to a literal.
	char dir[] = "/tmp/address_layout_test_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	scratch = dir;
}

void
LayoutToolTest::TearDown()
{
	if (!scratch.empty())
		(void)output_of({"rm", "-rf", scratch});
}

bool
no_box_here()
{
	// The static's initialiser runs once per process, so the tool is started at most once however
	// many tests ask. Having no tool counts as having no box.
	static const bool none = [] {
		if (options.layout_tool.empty())
			return true;
		Command command;
		command.argv = {options.layout_tool, "--check", "--rule", "form", options.empty_program};
		command.timeout = 60;
		Ended ended = ::run(command);
		return ended.err.find("no box for the programs here") != std::string::npos;
	}();
	return none;
}

// Uses a Command directly because a Launch carries no timeout. A failed start is then reported as
// a test failure and not thrown, and the caller still gets the result.
Ended
LayoutToolTest::run_tool(const std::vector<std::string> &argv, const std::vector<std::string> &own)
{
	Command command;
	command.argv = argv;
	command.environment = traced_environment();
	command.environment.insert(command.environment.end(), own.begin(), own.end());
	command.timeout = timeout;
	auto start = std::chrono::steady_clock::now();
	Ended ended = ::run(command);
	seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	// Where --check can make no box for its programs (in a chroot, or a
	// container that allows no namespace), it says so in one line, and
	// checks them all the same: that line is not what these tests look at
	// (the class's tests do).
	const std::string no_box = "address_layout: no box for the programs here (";
	// Matches only at the very start of stderr and removes up to and including the newline. If
	// there is no newline, find gives npos, npos + 1 wraps to 0, and nothing is erased.
	if (ended.err.rfind(no_box, 0) == 0)
		ended.err.erase(0, ended.err.find('\n') + 1);
	EXPECT_EQ(ended.error, "");
	EXPECT_FALSE(ended.timed_out) << "address_layout hung";
	return ended;
}

Ended
LayoutToolTest::tool(const std::vector<std::string> &args, const std::vector<std::string> &own)
{
	std::vector<std::string> argv = {options.layout_tool};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_tool(argv, own);
}

void
LayoutToolTest::expect_no_child_left()
{
	// With no pid written there is no child to wait for, and the check passes.
	std::string left = read_file(scratch + "/child.pid");
	if (left.empty())
		return;
	pid_t child = static_cast<pid_t>(std::stol(left));
	bool gone = false;
	// 200 tries with 10 ms between them make the two seconds.
	for (int i = 0; i < 200 && !gone; ++i) {
		std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
		// The state letter follows the command name's closing parenthesis, as in "1234 (sleep) Z
		// 1". A zombie has ended and merely waits to be reaped by its parent; an empty stat means
		// the process is gone.
		gone = stat.empty() || stat.find(") Z") != std::string::npos;
		if (!gone)
			(void)usleep(10000);
	}
	EXPECT_TRUE(gone) << "its child " << child << " is still running";
	if (!gone)
		(void)kill(child, SIGKILL);
}

void
LayoutToolTest::expect_message(const Ended &ended, const std::string &says)
{
	if (says.empty()) {
		EXPECT_EQ(ended.err, "");
		return;
	}
	EXPECT_EQ(lines_of(ended.err).size(), 1u) << ended.err;
	EXPECT_NE(ended.err.find(says), std::string::npos) << ended.err;
	EXPECT_LT(ended.err.size(), 400u) << "messages quote a short piece only";
}

std::string
LayoutToolTest::hostile_program(const std::string &script, const std::string &name)
{
	// The folder of hostile_report with its slash: "/b/hostile" gives "/b/". Without a slash, npos
	// + 1 is 0 and the result is "", so the sibling is named relative to the current directory.
	std::string dir = options.hostile_report.substr(0, options.hostile_report.rfind('/') + 1);
	char self[PATH_MAX];
	// The thread_lines helper is looked for beside the running driver. readlink adds no
	// terminating null, so the string is built from the length it returns.
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	std::string tests = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "";
	std::string path = scratch + "/" + name;
	// The stream is a temporary, so the script is flushed and closed at the end of this statement.
	// Linux refuses to execute a file that is still open for writing. The single quotes keep the
	// shell from splitting or expanding the paths.
	std::ofstream(path) << "#!/bin/sh\nPROGRAM='" << options.program << "'\nHOSTILE='" << options.hostile_report
			    << "'\nTEXT_IN_DATA='" << dir << "text_in_data'\nTHREADS='"
			    << tests.substr(0, tests.rfind('/') + 1) << "thread_lines'\nDIR='" << scratch << "'\n"
			    << script << "\n";
	EXPECT_EQ(chmod(path.c_str(), 0755), 0);
	return path;
}

void
LayoutToolTest::expect_hostile(const Ended &ended, const HostileCase &c)
{
	EXPECT_TRUE(ended.exited_with(c.status)) << ended.describe() << "\n" << ended.err;
	expect_message(ended, c.err);
	// Checked both ways: a table where none is due fails as much as a missing one.
	EXPECT_EQ(ended.out.rfind("line ", 0) == 0, c.table) << ended.out.substr(0, 4000);
	// nullptr demands empty output, whereas "" demands nothing, as an empty string is found at
	// position 0 of whatever was written.
	if (c.out == nullptr) {
		EXPECT_EQ(ended.out, "");
	} else {
		EXPECT_NE(ended.out.find(c.out), std::string::npos) << ended.out.substr(0, 4000);
	}
	expect_no_child_left();
}

pid_t
LayoutToolTest::start_tool(const std::vector<std::string> &args, int out)
{
	std::vector<std::string> argv = {options.layout_tool};
	argv.insert(argv.end(), args.begin(), args.end());
	std::vector<char *> c_argv;
	// These pointers lead into argv's own strings, so argv must not change or go away before the
	// spawn.
	for (std::string &a : argv)
		c_argv.push_back(a.data());
	c_argv.push_back(nullptr);
	posix_spawn_file_actions_t files;
	(void)posix_spawn_file_actions_init(&files);
	(void)posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
	(void)posix_spawn_file_actions_adddup2(&files, out, 1);
	(void)posix_spawn_file_actions_addopen(&files, 2, (scratch + "/tool.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
	// The inherited TMPDIR is left out so that the new one is not a second entry of the same name.
	// The list is completed before pointers to its strings are taken below, since a growing vector
	// moves them.
	std::vector<std::string> envp;
	// what it makes for its runs is in the scratch folder, which goes with
	// the test even where the test kills it
	for (char **e = environ; *e != nullptr; ++e)
		if (std::strncmp(*e, "TMPDIR=", 7) != 0)
			envp.emplace_back(*e);
	envp.push_back("TMPDIR=" + scratch);
	for (const std::string &e : traced_environment())
		envp.push_back(e);
	std::vector<char *> c_envp;
	for (std::string &e : envp)
		c_envp.push_back(e.data());
	c_envp.push_back(nullptr);
	pid_t pid = -1;
	// posix_spawn returns the error number and need not set errno. It also takes the path as
	// given, without a search on PATH.
	int error = posix_spawn(&pid, c_argv[0], &files, nullptr, c_argv.data(), c_envp.data());
	(void)posix_spawn_file_actions_destroy(&files);
	EXPECT_EQ(error, 0) << std::strerror(error);
	return error == 0 ? pid : -1;
}

// Polls every 2 ms until the deadline. The seconds parameter hides the member of that name, so the
// time of the last run is untouched. After a false return, status holds what the final wait
// reported, normally death by SIGKILL.
bool
LayoutToolTest::ends_within(pid_t pid, double seconds, int &status)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (std::chrono::steady_clock::now() < until) {
		if (waitpid(pid, &status, WNOHANG) == pid)
			return true;
		(void)usleep(2000);
	}
	(void)kill(pid, SIGKILL);
	(void)waitpid(pid, &status, 0);
	return false;
}

std::uint64_t
minimal_frame()
{
	// Uses the pointer size of the program under test, not the driver's own: 16 bytes for 8-byte
	// pointers, 8 for 4-byte ones.
	return 2 * options.pointer_bytes;
}

std::uint64_t
distance(std::uint64_t a, std::uint64_t b)
{
	// Subtracts the smaller from the larger, as an unsigned difference would wrap: 0x10 and 0x30
	// give 0x20 in either order.
	return a > b ? a - b : b - a;
}

int
main(int argc, char **argv)
{
	// This driver's options come first; what is left is GoogleTest's.
	std::vector<char *> rest = {argv[0]};
	bool listing = false;
	for (int i = 1; i < argc; ++i) {
		if (driver_option(argv[i]))
			continue;
		// Noted before InitGoogleTest, which removes the flags it knows. Listing the tests runs
		// none of them, so it needs no program.
		listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
		rest.push_back(argv[i]);
	}
	int rest_count = static_cast<int>(rest.size());
	rest.push_back(nullptr);   // GoogleTest moves the end of argv too
	testing::InitGoogleTest(&rest_count, rest.data());
	// InitGoogleTest has lowered the count to what it did not recognise, so anything after argv[0]
	// belongs to nobody.
	if (rest_count > 1) {
		std::fprintf(stderr, "%s: unknown argument %s\n%s", argv[0], rest[1], usage(argv[0]).c_str());
		return 2;
	}
	if (options.program.empty() && !listing) {
		std::fputs(usage(argv[0]).c_str(), stderr);
		return 2;
	}
	if (options.foreign_abi && !listing) {
		// The tests are about the program: where it cannot run, each one is
		// skipped (ctest reads the mark) with the reason.
		if (std::string why = cannot_run_here(); !why.empty()) {
			std::printf("[  SKIPPED ] this kernel cannot run the program: %s\n", why.c_str());
			return 0;
		}
	}
	return RUN_ALL_TESTS();
}

void
Preloaded::SetUp()
{
	// The sanitized case comes first, as it rules out both ways. A static program then needs its
	// twin, and a dynamic one needs both libraries, whichever of them the test will use.
	if (options.sanitized)
		GTEST_SKIP() << "AddressSanitizer must be loaded first: no allocator can be preloaded";
	if (statically_linked() && options.probed_program.empty())
		GTEST_SKIP() << "nothing can be preloaded into a static program, and no twin with the probe linked in was built";
	if (!statically_linked() && (options.alloc_probe.empty() || options.refuse_library.empty()))
		GTEST_SKIP() << "no allocator can be preloaded into an emulated program";
}

Ended
Preloaded::run_refusing(const char *refuse, Stdout out)
{
	Launch launch = refusing_run(refuse);
	launch.out = out;
	return run(launch);
}

std::vector<long long>
probe_notes(const std::string &err, const std::string &word)
{
	std::istringstream in(err);
	std::string w;
	long long n;
	std::vector<long long> values;
	// Reads pairs of a word and a number: "alloc4 12 refused 4 alloc4 30" gives 12 and 30 for
	// "alloc4". The first word without a number after it ends the reading, and later notes are not
	// seen.
	while (in >> w >> n)
		if (w == word)
			values.push_back(n);
	return values;
}
