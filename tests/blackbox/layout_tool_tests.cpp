// address_layout, run as its users run it: on the real program, with its
// options, and against programs that do not behave.
#include "blackbox.h"

#include <dirent.h>
#include <signal.h>
#include <sys/personality.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "modes/place/layout.h"
#include "table_rows.h"
#include "render/text.h"

namespace {

using namespace report;
using ::operator<<;

class AddressLayout : public LayoutToolTest {
protected:
	// Runs the tool with these arguments, and with a secret on its stdin
	// that the program must not get.
	Ended
	layout(const std::vector<std::string> &args)
	{
		std::ofstream(scratch + "/secret") << "secret\n";
		std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < '" + scratch + "/secret'",
		    options.layout_tool};
		argv.insert(argv.end(), args.begin(), args.end());
		return run_tool(argv);
	}

	// An executable file in the scratch directory.
	std::string
	script(const std::string &name, const std::string &text)
	{
		std::string path = scratch + "/" + name;
		std::ofstream(path) << text;
		EXPECT_EQ(chmod(path.c_str(), 0755), 0);
		return path;
	}
};

// Whether the XML checker takes the file; "" if it does.
std::string
xml_errors(const std::string &path)
{
	Launch launch;
	launch.argv = {"xmllint", "--noout", path};
	Ended ended = run(launch);
	return ended.exited_with(0) ? "" : ended.err + ended.describe();
}

TEST_F(AddressLayout, PlacesEveryLineOfTheRealProgramInItsMapping)
{
	if (find_program("xmllint").empty())
		GTEST_SKIP() << "xmllint (libxml2-utils) not found, to read the picture";
	std::string picture = scratch + "/layout.svg";
	Ended ended = layout({"--svg", picture, options.program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	EXPECT_EQ(ended.err, "");
	std::vector<std::string> rows = table_rows(ended.out);
	ASSERT_EQ(rows.size(), std::size_t{lines}) << ended.out;
	for (const std::string &line : lines_of(ended.out))
		EXPECT_LE(columns(line), 100u) << line;
	// AddressSanitizer's allocator keeps its blocks in mappings of its own.
	const char *heap = options.sanitized ? "(anonymous)" : "[heap]";
	const char *region[] = {"r-xp", "rw-p", heap, heap, "[stack]", "[stack]"};
	std::string svg = read_file(picture);
	for (std::size_t i = 0; i < lines; ++i) {
		const std::string &row = rows[i];
		EXPECT_EQ(row.rfind(std::string(labels[i]) + ": 0x", 0), 0u) << row;
		EXPECT_NE(row.find(region[i]), std::string::npos) << row;
		std::string line = row.substr(0, row.find(' ', row.find("0x")));
		EXPECT_NE(svg.find(">" + line + "<"), std::string::npos) << line;
	}
	EXPECT_EQ(ended.out.find("in no mapping"), std::string::npos) << ended.out;
	EXPECT_NE(svg.find("the process's part of the address space ends at 0x"), std::string::npos);
	EXPECT_EQ(svg.find("EiB unmapped"), std::string::npos) << "the kernel's half drawn as the process's";
	EXPECT_EQ(xml_errors(picture), "");
}

// --csv of one run: a row a line, each with the mapping that holds it, as
// the JSON of the same run says; "-" puts the rows alone on stdout.
TEST_F(AddressLayout, TheCsvHoldsEachLineAndItsMapping)
{
	std::string sheet = scratch + "/lines.csv";
	Ended ended = layout({"--csv", sheet, "--json", options.program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	nlohmann::json doc = nlohmann::json::parse(ended.out);
	std::vector<std::string> rows;
	std::istringstream in(read_file(sheet));
	for (std::string row; std::getline(in, row);) {
		ASSERT_FALSE(row.empty() || row.back() != '\r') << "a row ends with CR LF: " << row;
		rows.push_back(row.substr(0, row.size() - 1));
	}
	ASSERT_EQ(rows.size(), std::size_t{lines} + 1) << read_file(sheet);
	EXPECT_EQ(rows[0], "line,address,mapping_start,mapping_end,perms,offset,mapping");
	for (std::size_t i = 0; i < lines; ++i) {
		const nlohmann::json &line = doc["lines"][i];
		ASSERT_TRUE(line["mapping"].is_number()) << line;
		const nlohmann::json &m = doc["mappings"][line["mapping"].get<std::size_t>()];
		std::uint64_t address = std::stoull(line["address"].get<std::string>(), nullptr, 16),
		              start = std::stoull(m["start"].get<std::string>(), nullptr, 16);
		std::string want = std::string(labels[i]) + "," + line["address"].get<std::string>() + "," +
		    m["start"].get<std::string>() + "," + m["end"].get<std::string>() + "," + m["perms"].get<std::string>() + "," +
		    hex(address - start) + "," + m["name"].get<std::string>();
		EXPECT_EQ(rows[i + 1], want);
	}
	// alone on stdout, in place of the table
	ended = layout({"--csv", "-", options.program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	EXPECT_EQ(ended.out.rfind("line,address,", 0), 0u) << ended.out;
	EXPECT_EQ(std::count(ended.out.begin(), ended.out.end(), '\n'), static_cast<long>(lines) + 1) << ended.out;
	EXPECT_EQ(ended.out.find(": 0x"), std::string::npos) << "the table is left out: " << ended.out;
}

// Each format that a mode takes, by the table of modes, is written by that
// mode: a file asked for is never left unwritten with the mode done.
struct WrittenCase {
	const char *name;
	std::vector<std::string> args;   // the mode's; the option and its file follow
	const char *option;
	const char *starts;              // how the file begins
};

class EachFormat : public AddressLayout, public testing::WithParamInterface<WrittenCase> {};

TEST_P(EachFormat, AModeTakesIsWritten)
{
	const WrittenCase &c = GetParam();
	std::string file = scratch + "/written";
	std::vector<std::string> args = c.args;
	args.insert(args.end(), {c.option, file, options.program});
	if (args[0] == "--compare")
		args.push_back(options.program);
	Ended ended = layout(args);
	// the checker's own verdict on the program is not what is tested here
	EXPECT_TRUE(ended.exited_with(0) || (args[0] == "--check" && ended.exited_with(1))) << ended.describe() << "\n" << ended.err;
	EXPECT_EQ(read_file(file).rfind(c.starts, 0), 0u) << read_file(file).substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, EachFormat,
    testing::Values(WrittenCase{"one_run_svg", {}, "--svg", "<?xml"}, WrittenCase{"one_run_html", {}, "--html", "<!DOCTYPE html>"},
	WrittenCase{"one_run_csv", {}, "--csv", "line,address,"},
	WrittenCase{"study_svg", {"--runs", "2"}, "--svg", "<?xml"},
	WrittenCase{"study_html", {"--runs", "2"}, "--html", "<!DOCTYPE html>"},
	WrittenCase{"steps_svg", {"--steps"}, "--svg", "<?xml"}, WrittenCase{"steps_html", {"--steps"}, "--html", "<!DOCTYPE html>"},
	WrittenCase{"lecture_html", {"--steps", "--runs", "2"}, "--html", "<!DOCTYPE html>"},
	WrittenCase{"compare_svg", {"--compare"}, "--svg", "<?xml"},
	WrittenCase{"compare_html", {"--compare"}, "--html", "<!DOCTYPE html>"},
	WrittenCase{"check_junit", {"--check", "--timeout", "20"}, "--junit", "<?xml"},
	WrittenCase{"check_gradescope", {"--check", "--timeout", "20"}, "--gradescope", "{\"score\":"},
	WrittenCase{"check_csv", {"--check", "--timeout", "20"}, "--csv", "program,"}),
    CaseName());

// With no PROGRAM, the address_report in the tool's own directory, as where
// both are installed; the TEXT row names the file that ran.
TEST_F(AddressLayout, RunsTheProgramBesideItWhenGivenNone)
{
	if (options.foreign_abi)
		GTEST_SKIP() << "the address_layout here is the build machine's, built apart from the program";
	Ended ended = layout({});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	std::string dir = options.layout_tool.substr(0, options.layout_tool.rfind('/') + 1);
	char beside[PATH_MAX];
	ASSERT_NE(realpath((dir + "address_report").c_str(), beside), nullptr);
	std::vector<std::string> rows = table_rows(ended.out);
	ASSERT_EQ(rows.size(), std::size_t{lines}) << ended.out;
	EXPECT_NE(rows[text].find(std::string(" r-xp ") + beside), std::string::npos) << rows[text];
}

// --help fits a terminal of 80 columns, and each option stands apart from
// its words: one too long for its column has them on the lines under it.
TEST_F(AddressLayout, HelpKeepsEachOptionApartFromItsWords)
{
	Ended ended = layout({"--help"});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	// the option, its value in capitals, then two blanks and its words, or nothing
	const std::regex option_line("  (-[a-zA-Z], |    )--[a-z-]+( [A-Z][A-Z=]*)?(  +[^ ].*)?");
	std::istringstream in(ended.out);
	int options_seen = 0;
	for (std::string line; std::getline(in, line);) {
		EXPECT_LE(line.size(), 80u) << line;
		if (line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0) {
			options_seen++;
			EXPECT_TRUE(std::regex_match(line, option_line)) << "an option run into its words: " << line;
		}
	}
	EXPECT_GT(options_seen, 10) << ended.out;
}

// Output that cannot be written is a failure, said once, never status 0;
// a standard descriptor that is closed is never taken for another file.
TEST_F(AddressLayout, OutputThatCannotBeWrittenFails)
{
	struct {
		const char *shell;   // runs the tool as $0 on the program as $1
		int status;
		const char *says;
	} const cases[] = {{"exec \"$0\" \"$1\" > /dev/full", 1, "cannot write the table: No space"},
	    {"exec \"$0\" --svg /dev/full \"$1\"", 1, "cannot write \"/dev/full\""},
	    {"exec \"$0\" --runs 3 \"$1\" > /dev/full", 1, "cannot write the study"},
	    {"exec \"$0\" --help > /dev/full", 1, "cannot write the help"},
	    {"exec \"$0\" \"$1\" >&-", 1, "cannot write the table: Bad file descriptor"},
	    {"exec \"$0\" \"$1\" <&- > /dev/null", 0, ""},
	    {"exec \"$0\" --runs 3 \"$1\" <&- > /dev/null", 0, ""}};
	for (const auto &c : cases) {
		Ended ended = run_tool({"/bin/sh", "-c", c.shell, options.layout_tool, options.program});
		EXPECT_TRUE(ended.exited_with(c.status)) << c.shell << ": " << ended.describe() << "\n" << ended.err;
		EXPECT_NE(ended.err.find(c.says), std::string::npos) << c.shell << ": " << ended.err;
		EXPECT_EQ(lines_of(ended.err).size(), *c.says == '\0' ? 0u : 1u) << ended.err;
	}
}

// Whether a process whose command line names the path is still running,
// two seconds on.
bool
running_with(const std::string &path)
{
	for (int tries = 0; tries < 200; ++tries) {
		bool found = false;
		DIR *proc = opendir("/proc");
		while (dirent *entry = proc != nullptr ? readdir(proc) : nullptr) {
			std::string dir = std::string("/proc/") + entry->d_name;
			if (read_file(dir + "/cmdline").find(path) != std::string::npos &&
			    read_file(dir + "/stat").find(") Z") == std::string::npos)
				found = true;
		}
		if (proc != nullptr)
			(void)closedir(proc);
		if (!found)
			return false;
		(void)usleep(10000);
	}
	return true;
}

// Stopped by a signal, the tool first ends what it started.
TEST_F(AddressLayout, AnInterruptedToolLeavesNothingRunning)
{
	// the program, and a child of it in its process group, both named by it
	std::string program = script("forever",
	    "#!/bin/sh\nsh -c 'while :; do sleep 1; done' \"$0\" &\nwhile :; do sleep 1; done\n");
	struct {
		const char *signal;
		std::vector<std::string> args;
	} const cases[] = {{"INT", {"--runs", "100000", "--timeout", "100"}}, {"TERM", {"--runs", "100000"}},
	    {"QUIT", {"--timeout", "100"}}, {"HUP", {}},
	    // no handler runs: what the kernel does when the tool dies must do
	    {"KILL", {"--runs", "100000", "--timeout", "100"}}, {"KILL", {"--timeout", "100"}}};
	for (const auto &c : cases) {
		std::vector<std::string> argv = {"timeout", "-s", c.signal, "0.5", options.layout_tool};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		argv.push_back(program);
		Ended ended = run_tool(argv);
		EXPECT_FALSE(ended.exited_with(0)) << c.signal;
		EXPECT_FALSE(running_with(program)) << "left running after SIG" << c.signal;
		Launch cleanup;
		cleanup.argv = {"pkill", "-KILL", "-f", program};
		(void)run(cleanup);
	}
}

// What the tool can wait on, besides the program: a named pipe with no
// reader, a pipe or a terminal that takes no more.
enum class Waits { program, fifo, pipe, terminal };

struct InterruptCase {
	const char *name;
	Waits on;
	std::vector<std::string> args;   // % stands for the picture's file
	int signal;
};

class Interrupted : public AddressLayout, public testing::WithParamInterface<InterruptCase> {};

// The system call a process is blocked in, from /proc/PID/syscall; -1 for none.
long
in_call(pid_t pid)
{
	std::string now = read_file("/proc/" + std::to_string(pid) + "/syscall");
	return now.empty() || !std::isdigit(static_cast<unsigned char>(now[0])) ? -1 : std::stol(now);
}

std::vector<std::string>
names_in(const std::string &dir)
{
	std::vector<std::string> names;
	DIR *d = opendir(dir.c_str());
	while (dirent *entry = d != nullptr ? readdir(d) : nullptr)
		names.emplace_back(entry->d_name);
	if (d != nullptr)
		(void)closedir(d);
	std::sort(names.begin(), names.end());
	return names;
}

// A traced stop is charged to the trace for at most a round trip's worth
// (20 ms): a program asleep a second at a time, whose every stop comes a
// second after it was let go, is ended at its timeout, 3 s, not once its
// stops have been charged all they may be (4 times the timeout, 15 s in
// all). A sleeping program waits for no CPU, however loaded the machine:
// the bound, 10 s, leaves 7 s for the tool to start and end.
TEST_F(AddressLayout, AProgramAsleepInALoopEndsAtItsTimeout)
{
	std::string program = options.hostile_report.substr(0, options.hostile_report.rfind('/') + 1) + "sleeps_in_a_loop";
	for (const char *mode : {"--sections", "--check"}) {
		timeout = 120;
		Ended ended = tool({mode, "--timeout", "3", program});
		EXPECT_TRUE(ended.exited_with(1)) << mode << ": " << ended.describe() << "\n" << ended.err;
		EXPECT_LT(seconds, 10) << mode << ": its stops were charged to the trace as a whole";
	}
}

// A picture that replaces one keeps the old file's mode; one named by a
// symbolic link is written to the link's target, the link left a link; and
// /dev/null, which stdout is as well, takes a picture as any device does.
TEST_F(AddressLayout, APictureReplacesAFileAsTheUserKeptIt)
{
	std::string old = scratch + "/old.svg", target = scratch + "/target.svg", link = scratch + "/link.svg";
	std::ofstream(old) << "the user's\n";
	ASSERT_EQ(chmod(old.c_str(), 0604), 0);
	std::ofstream(target) << "the user's\n";
	ASSERT_EQ(symlink("target.svg", link.c_str()), 0);
	for (const std::string &picture : {old, link}) {
		Ended ended = run_tool({options.layout_tool, "--svg", picture, options.program});
		EXPECT_TRUE(ended.exited_with(0)) << picture << ": " << ended.describe() << "\n" << ended.err;
	}
	struct stat file;
	ASSERT_EQ(stat(old.c_str(), &file), 0);
	EXPECT_EQ(file.st_mode & 07777, 0604u) << std::oct << (file.st_mode & 07777);
	EXPECT_EQ(read_file(old).rfind("<?xml", 0), 0u);
	ASSERT_EQ(lstat(link.c_str(), &file), 0);
	EXPECT_TRUE(S_ISLNK(file.st_mode)) << "the link was replaced by a file";
	EXPECT_EQ(read_file(target).rfind("<?xml", 0), 0u) << "the link's target was not written";
	EXPECT_EQ(names_in(scratch), (std::vector<std::string>{".", "..", "link.svg", "old.svg", "target.svg"}));

	Ended ended = run_tool({"/bin/sh", "-c", "exec \"$0\" --svg /dev/null \"$1\" > /dev/null", options.layout_tool,
	    options.program});
	EXPECT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	EXPECT_EQ(ended.err, "");
}

// Whatever the tool waits on, a signal ends it at once, by that signal,
// with nothing left running, and the picture's file as it was, with
// nothing new beside it.
TEST_P(Interrupted, EndsAtOnceLeavingNothing)
{
	const InterruptCase &c = GetParam();
	std::string program = script("program", "#!/bin/sh\necho $$ > '" + scratch + "/child.pid'\n" +
	    (c.on == Waits::program ? std::string("exec sleep 1000\n") : "exec '" + options.program + "'\n"));
	std::string picture = scratch + (c.on == Waits::fifo ? "/fifo" : "/old.svg");
	if (c.on == Waits::fifo)
		ASSERT_EQ(mkfifo(picture.c_str(), 0644), 0);
	else
		std::ofstream(picture) << "the user's\n";
	std::ofstream(scratch + "/tool.err").close();
	std::ofstream(scratch + "/child.pid").close();
	std::vector<std::string> before = names_in(scratch);

	int out = -1, unread = -1;   // unread: the pipe's read end, the terminal's master
	if (c.on == Waits::pipe) {
		int p[2];
		ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
		(void)fcntl(p[1], F_SETPIPE_SZ, 4096);
		unread = p[0];
		out = p[1];
	} else if (c.on == Waits::terminal) {
		unread = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		ASSERT_TRUE(unread >= 0 && grantpt(unread) == 0 && unlockpt(unread) == 0);
		out = open(ptsname(unread), O_WRONLY | O_NOCTTY | O_CLOEXEC);
		ASSERT_GE(out, 0);
		ASSERT_EQ(tcflow(out, TCOOFF), 0);   // as ^S does: a write waits
	} else {
		out = open("/dev/null", O_WRONLY | O_CLOEXEC);
	}
	std::vector<std::string> args = c.args;
	std::replace(args.begin(), args.end(), std::string("%"), picture);
	args.push_back(program);
	pid_t tool = start_tool(args, out);
	(void)close(out);
	ASSERT_GT(tool, 0);

	// waiting: the program runs, or the tool is held in one call
	long call = c.on == Waits::fifo ? SYS_openat : SYS_write;
	bool waiting = false;
	// A program that --check runs is boxed, and cannot write outside its
	// folder: it is found among the tool's descendants, by its name.
	auto sleeping = [&] {
		std::vector<pid_t> todo = {tool};
		for (std::size_t k = 0; k < todo.size() && k < 10000; ++k) {
			if (todo[k] != tool && read_file("/proc/" + std::to_string(todo[k]) + "/comm") == "sleep\n")
				return todo[k];
			std::error_code ignored;
			for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(todo[k]) + "/task", ignored)) {
				std::istringstream list(read_file(task.path().string() + "/children"));
				for (pid_t kid; list >> kid;)
					todo.push_back(kid);
			}
		}
		return pid_t{0};
	};
	for (int tries = 0; tries < 400 && !waiting; ++tries) {
		if (c.on == Waits::program) {
			waiting = !read_file(scratch + "/child.pid").empty();
			if (pid_t found = waiting ? 0 : sleeping(); found != 0) {
				std::ofstream(scratch + "/child.pid") << found << "\n";
				waiting = true;
			}
		} else {
			long first = in_call(tool);
			(void)usleep(100000);
			waiting = first == call && in_call(tool) == call;
		}
		(void)usleep(20000);
	}
	EXPECT_TRUE(waiting) << "it did not come to wait: " << read_file(scratch + "/tool.err");
	auto start = std::chrono::steady_clock::now();
	(void)kill(tool, c.signal);
	int status = 0;
	EXPECT_TRUE(ends_within(tool, 1.0, status)) << "still running a second after signal " << c.signal;
	double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
	    << "wait status " << status << " after " << took << " s: " << read_file(scratch + "/tool.err");
	if (unread >= 0)
		(void)close(unread);
	EXPECT_FALSE(running_with(scratch)) << "left running";
	expect_no_child_left();
	if (c.on == Waits::fifo) {
		struct stat fifo;
		EXPECT_TRUE(stat(picture.c_str(), &fifo) == 0 && S_ISFIFO(fifo.st_mode)) << "the named pipe was replaced";
	} else {
		EXPECT_EQ(read_file(picture), "the user's\n");
	}
	EXPECT_EQ(names_in(scratch), before) << "it left a file beside the picture's";
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, Interrupted,
    testing::Values(InterruptCase{"a_program_sigterm", Waits::program, {"--timeout", "100", "--svg", "%"}, SIGTERM},
	InterruptCase{"a_study_sigint", Waits::program, {"--runs", "100", "--timeout", "100", "--svg", "%"}, SIGINT},
	InterruptCase{"a_named_pipe_with_no_reader_sigterm", Waits::fifo, {"--svg", "%"}, SIGTERM},
	InterruptCase{"a_named_pipe_with_no_reader_sighup", Waits::fifo, {"--steps", "--svg", "%"}, SIGHUP},
	InterruptCase{"a_pipe_not_read_sigterm", Waits::pipe, {"--steps", "--json", "--svg", "%"}, SIGTERM},
	InterruptCase{"a_pipe_not_read_sigint", Waits::pipe, {"--runs", "20", "--json", "--svg", "%"}, SIGINT},
	InterruptCase{"a_stopped_terminal_sigterm", Waits::terminal, {"--steps", "--svg", "%"}, SIGTERM},
	InterruptCase{"a_stopped_terminal_sighup", Waits::terminal, {"--svg", "%"}, SIGHUP},
	// SIGQUIT (control-backslash) ends every mode as the others do
	InterruptCase{"a_program_sigquit", Waits::program, {"--timeout", "100", "--svg", "%"}, SIGQUIT},
	InterruptCase{"a_study_sigquit", Waits::program, {"--runs", "100", "--timeout", "100", "--svg", "%"}, SIGQUIT},
	InterruptCase{"a_timeline_sigquit", Waits::program, {"--steps", "--timeout", "100", "--svg", "%"}, SIGQUIT},
	InterruptCase{"a_check_sigquit", Waits::program, {"--check", "--timeout", "100"}, SIGQUIT},
	InterruptCase{"a_page_sigquit", Waits::program, {"--steps", "--timeout", "100", "--html", "%"}, SIGQUIT}),
    CaseName());

// How many processes of this name there are, zombies too.
std::size_t
processes_named(const std::string &name)
{
	std::size_t n = 0;
	DIR *proc = opendir("/proc");
	while (dirent *entry = proc != nullptr ? readdir(proc) : nullptr)
		if (read_file(std::string("/proc/") + entry->d_name + "/stat", 256).find(" (" + name + ") ") != std::string::npos)
			++n;
	if (proc != nullptr)
		(void)closedir(proc);
	return n;
}

// What a run leaves in its process group is ended, and reaped, with the
// run, not at the end of the study: a program that leaves a child on every
// run never has more of them at once than there are runs at once.
TEST_F(AddressLayout, WhatEachRunLeavesEndsWithIt)
{
	// A name of this test's own: the same test may run in other builds at once.
	std::string lingerer = "linger" + scratch.substr(scratch.size() - 6);
	(void)output_of({"cp", find_program("sleep"), scratch + "/" + lingerer});
	std::string program =
	    script("leaves_one", "#!/bin/sh\n'" + scratch + "/" + lingerer + "' 1000 &\nexec '" + options.program + "'\n");
	std::size_t jobs = std::max(1u, std::thread::hardware_concurrency()), runs = 20 * jobs + 100, most = 0;
	std::atomic<bool> done{false};
	Ended ended;
	std::thread study([&] {
		ended = layout({"--runs", std::to_string(runs), program});
		done = true;
	});
	while (!done) {
		most = std::max(most, processes_named(lingerer));
		(void)usleep(1000);
	}
	study.join();
	EXPECT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	EXPECT_LE(most, 2 * jobs + 2) << "the children of " << runs << " runs piled up";
	EXPECT_EQ(processes_named(lingerer), 0u);
}

// What is not a file cannot be run: a pipe or a device is refused at once,
// in every mode, before anything would wait on it for ever.
TEST_F(AddressLayout, AProgramThatIsNoFileIsRefused)
{
	std::string fifo = scratch + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0755), 0);
	for (const std::string &program : {fifo, std::string("/dev/null")})
		for (std::vector<std::string> args : {std::vector<std::string>{}, {"--runs", "2"}, {"--steps"}}) {
			args.push_back(program);
			Ended ended = layout(args);
			EXPECT_TRUE(ended.exited_with(1)) << args[0] << ": " << ended.describe() << "\n" << ended.err;
			EXPECT_EQ(ended.err, "address_layout: " + render::quoted(program) + ": is not a regular file\n");
			EXPECT_EQ(ended.out, "");
		}
}

struct ClobberCase {
	const char *name;
	const char *shell;   // run in the scratch directory, which holds the files below
	int status;
	const char *kept;    // the file that must be left as it was, or "" for none
	const char *says = "which the picture would overwrite";
};

class Clobber : public AddressLayout, public testing::WithParamInterface<ClobberCase> {};

// The path of a library this process runs from whose file's name begins
// with soname (libstdc++.so.6.0.30 for libstdc++.so.6); "" for none.
std::string
mapped_here(const std::string &soname)
{
	for (const Mapping &m : parse_maps(read_file("/proc/self/maps")))
		if (m.name.find("/" + soname) != std::string::npos && m.name.rfind('/') == m.name.find("/" + soname))
			return m.name;
	return "";
}

// The picture never overwrites the program it runs, this tool, a file that
// it installs or runs from, nor its own standard output, however the name
// reaches them, and nothing runs first; any other file of the user's is
// theirs to overwrite.
TEST_P(Clobber, ThePictureNeverOverwritesTheProgramOrTheTool)
{
	const ClobberCase &c = GetParam();
	std::string kept_name = c.kept;
	if (kept_name.find("refuse_alloc") != std::string::npos && options.refuse_library.empty())
		GTEST_SKIP() << "no library to refuse allocations in this build";
	std::string libstdcxx = mapped_here("libstdc++.so.6");
	if (kept_name.find("libstdc++") != std::string::npos && libstdcxx.empty())
		GTEST_SKIP() << "the tool runs from no libstdc++.so.6 here";
	// as installed: the tool with its library and page, under usr/; the
	// tool's copy beside the program with its library as in a build tree;
	// a library that the tool runs from, by LD_LIBRARY_PATH
	for (const char *dir : {"/usr/bin", "/usr/libexec/address_layout", "/usr/share/man/man1", "/libexec/address_layout", "/lib"})
		(void)output_of({"mkdir", "-p", scratch + dir});
	(void)output_of({"cp", options.layout_tool, scratch + "/usr/bin/address_layout"});
	std::ofstream(scratch + "/usr/share/man/man1/address_layout.1.gz") << "the page\n";
	if (!options.refuse_library.empty())
		for (const char *dir : {"/usr/libexec/address_layout", "/libexec/address_layout"})
			(void)output_of({"cp", options.refuse_library, scratch + dir + "/refuse_alloc.so"});
	if (!libstdcxx.empty())
		(void)output_of({"cp", libstdcxx, scratch + "/lib/libstdc++.so.6"});
	// program: marks that it ran, then runs the real one; the tool's copy
	// runs the address_report beside it, which is that program again
	std::string program = script("program", "#!/bin/sh\ntouch '" + scratch + "/ran'\nexec '" + options.program + "'\n");
	ASSERT_EQ(symlink("program", (scratch + "/symbolic").c_str()), 0);
	ASSERT_EQ(link(program.c_str(), (scratch + "/hard").c_str()), 0);
	ASSERT_EQ(link(program.c_str(), (scratch + "/address_report").c_str()), 0);
	(void)output_of({"cp", options.layout_tool, scratch + "/address_layout"});
	ASSERT_EQ(symlink("address_layout", (scratch + "/tool").c_str()), 0);
	std::ofstream(scratch + "/other.svg") << "the user's\n";
	std::string kept = *c.kept == '\0' ? "" : read_file(scratch + "/" + c.kept);

	Ended ended = run_tool({"/bin/sh", "-c", std::string("cd \"$0\" && ") + c.shell, scratch});
	EXPECT_TRUE(ended.exited_with(c.status)) << c.shell << ": " << ended.describe() << "\n" << ended.err;
	if (c.status == 2) {
		EXPECT_EQ(lines_of(ended.err).size(), 1u) << ended.err;
		EXPECT_NE(ended.err.find(c.says), std::string::npos) << ended.err;
		EXPECT_EQ(access((scratch + "/ran").c_str(), F_OK), -1) << "the program ran before the refusal";
		EXPECT_EQ(read_file(scratch + "/" + c.kept), kept) << c.kept << " was overwritten";
		EXPECT_EQ(read_file(scratch + "/other.svg"), "the user's\n");
	} else {
		std::string picture = read_file(scratch + "/other.svg");
		EXPECT_EQ(picture.rfind("<?xml", 0), 0u) << "the picture was not drawn";
		EXPECT_EQ(picture.find("mapping that holds it"), std::string::npos) << "the table is in the picture's file";
	}
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, Clobber,
    testing::Values(ClobberCase{"as_given", "./address_layout --svg program ./program", 2, "program"},
	ClobberCase{"picture_through_a_symbolic_link", "./address_layout --svg symbolic ./program", 2, "program"},
	ClobberCase{"program_through_a_symbolic_link", "./address_layout --svg program ./symbolic", 2, "program"},
	ClobberCase{"through_a_hard_link", "./address_layout --svg hard ./program", 2, "program"},
	ClobberCase{"by_its_full_path", "./address_layout --svg \"$PWD/program\" ./program", 2, "program"},
	// --svg taken for an option without a value, in the program's directory
	ClobberCase{"the_program_beside_the_tool", "./address_layout --svg address_report", 2, "address_report"},
	ClobberCase{"in_a_study", "./address_layout --runs 3 --svg=address_report", 2, "address_report"},
	ClobberCase{"in_a_timeline", "./address_layout --steps --svg address_report", 2, "address_report"},
	ClobberCase{"the_tool_itself", "./address_layout --svg address_layout ./program", 2, "address_layout"},
	ClobberCase{"a_page", "./address_layout --html program ./program", 2, "program", "which the page would overwrite"},
	ClobberCase{"a_page_of_steps_and_runs", "./address_layout --steps --runs 2 --html address_report", 2,
	    "address_report", "which the page would overwrite"},
	ClobberCase{"the_tool_through_a_link", "./address_layout -s tool ./program", 2, "address_layout"},
	ClobberCase{"the_library_it_preloads", "./address_layout --svg libexec/address_layout/refuse_alloc.so ./program", 2,
	    "libexec/address_layout/refuse_alloc.so"},
	ClobberCase{"an_installed_library", "usr/bin/address_layout --svg usr/libexec/address_layout/refuse_alloc.so ./program",
	    2, "usr/libexec/address_layout/refuse_alloc.so"},
	ClobberCase{"an_installed_page", "usr/bin/address_layout --svg usr/share/man/man1/address_layout.1.gz ./program", 2,
	    "usr/share/man/man1/address_layout.1.gz"},
	ClobberCase{"a_library_it_runs_from", "LD_LIBRARY_PATH=lib ./address_layout --svg lib/libstdc++.so.6 ./program", 2,
	    "lib/libstdc++.so.6"},
	ClobberCase{"its_standard_output", "./address_layout --svg out.svg ./program > out.svg", 2, "out.svg"},
	ClobberCase{"the_page_over_the_library_it_preloads", "./address_layout --html libexec/address_layout/refuse_alloc.so ./program",
	    2, "libexec/address_layout/refuse_alloc.so", "which the page would overwrite"},
	ClobberCase{"the_xml_over_an_installed_page",
	    "usr/bin/address_layout --check --junit usr/share/man/man1/address_layout.1.gz ./program", 2,
	    "usr/share/man/man1/address_layout.1.gz", "which the XML would overwrite"},
	ClobberCase{"its_standard_output_by_name", "./address_layout --svg /dev/stdout ./program > out.svg", 2, "out.svg"},
	ClobberCase{"another_file_of_the_user", "./address_layout --svg other.svg ./program > /dev/null", 0, ""},
	ClobberCase{"the_picture_alone_on_its_standard_output", "./address_layout --svg - ./program > other.svg", 0, ""},
	// the checker's XML, over any of the programs it checks
	ClobberCase{"junit_as_given", "./address_layout --check --junit program ./program", 2, "program",
	    "which the XML would overwrite"},
	ClobberCase{"junit_among_several", "./address_layout --check --junit hard ./address_report ./program", 2, "program",
	    "which the XML would overwrite"},
	ClobberCase{"junit_the_tool_itself", "./address_layout --check --junit tool ./program", 2, "address_layout",
	    "which the XML would overwrite"}),
    CaseName());

// A picture whose file has the program's inode number on another file
// system is not the program: it is drawn. Two file systems of the test's
// own, in a mount namespace, each numbering its files from the same start.
TEST_F(AddressLayout, ThePictureIsTheProgramOnlyOnTheProgramsDevice)
{
	if (find_program("unshare").empty())
		GTEST_SKIP() << "no unshare(1), to mount file systems of the test's own";
	for (const char *dir : {"/a", "/b"})
		ASSERT_EQ(mkdir((scratch + dir).c_str(), 0755), 0);
	std::string shell = "set -e; mount -t tmpfs none \"$0/a\"; mount -t tmpfs none \"$0/b\"; "
			    "cp \"$1\" \"$0/a/program\"; echo old > \"$0/b/picture.svg\"; "
			    "stat -c '%d %i' \"$0/a/program\" \"$0/b/picture.svg\" > \"$0/inodes\"; "
			    "set +e; \"$2\" --svg \"$0/b/picture.svg\" \"$0/a/program\" > /dev/null 2> \"$0/err\"; "
			    "echo $? > \"$0/status\"; head -c 5 \"$0/b/picture.svg\" > \"$0/drawn\"";
	Launch launch;
	launch.argv = {"unshare", geteuid() == 0 ? "-m" : "-rm", "sh", "-c", shell, scratch, options.program, options.layout_tool};
	launch.environment = traced_environment();
	Ended ended = run(launch);
	std::istringstream inodes(read_file(scratch + "/inodes"));
	std::string program_device, program_inode, picture_device, picture_inode;
	if (!ended.exited_with(0) || !(inodes >> program_device >> program_inode >> picture_device >> picture_inode))
		GTEST_SKIP() << "no file systems of the test's own here: " << ended.describe() << ": " << ended.err;
	if (program_inode != picture_inode || program_device == picture_device)
		GTEST_SKIP() << "the two file systems did not number their first files alike: " << read_file(scratch + "/inodes");
	EXPECT_EQ(read_file(scratch + "/status"), "0\n") << read_file(scratch + "/err");
	EXPECT_EQ(read_file(scratch + "/drawn"), "<?xml");
}

// --env sets the name it gives for the program, and nothing else: a
// variable of the tool's whose name begins the same stays as it was.
TEST_F(AddressLayout, EnvSetsOnlyTheNameItGives)
{
	std::string program = script("program", "#!/bin/sh\nprintf 'LANG=%s LANGUAGE=%s LAN=%s\\n' \"$LANG\" \"$LANGUAGE\" "
						"\"${LAN-unset}\" >> '" + scratch + "/seen'\nexec '" + options.program + "'\n");
	struct {
		std::vector<std::string> args;
		const char *sees;
	} const cases[] = {{{"--env", "LANG=C"}, "LANG=C LANGUAGE=fr:en LAN=unset"},
	    {{"--env", "LANGUAGE=de"}, "LANG=POSIX LANGUAGE=de LAN=unset"},
	    {{"--env", "LANG=C", "--env", "LANG=C.UTF-8"}, "LANG=C.UTF-8 LANGUAGE=fr:en LAN=unset"},
	    {{"--env", "LAN=x"}, "LANG=POSIX LANGUAGE=fr:en LAN=x"},
	    {{"--steps", "--env", "LANG=C"}, "LANG=C LANGUAGE=fr:en LAN=unset"},
	    {{"--runs", "1", "--env", "LANG=C"}, "LANG=C LANGUAGE=fr:en LAN=unset"}};
	for (const auto &c : cases) {
		(void)unlink((scratch + "/seen").c_str());
		std::vector<std::string> args = c.args;
		args.push_back(program);
		Ended ended = tool(args, {"LANG=POSIX", "LANGUAGE=fr:en"});
		EXPECT_TRUE(ended.exited_with(0)) << c.args[1] << ": " << ended.describe() << "\n" << ended.err;
		EXPECT_EQ(read_file(scratch + "/seen"), std::string(c.sees) + "\n") << c.args[0] << " " << c.args[1];
	}
}

struct DyingCase {
	const char *name;
	const char *waits_when;   // the test of the script's arguments under which the program waits
};

class DiesWithItsGuard : public AddressLayout, public testing::WithParamInterface<DyingCase> {};

// The tool's own children: those that /proc lists for each of its threads.
std::vector<pid_t>
children_of(pid_t pid)
{
	std::vector<pid_t> kids;
	for (const std::string &task : names_in("/proc/" + std::to_string(pid) + "/task")) {
		if (!std::isdigit(static_cast<unsigned char>(task[0])))
			continue;
		std::istringstream list(read_file("/proc/" + std::to_string(pid) + "/task/" + task + "/children"));
		for (pid_t kid; list >> kid;)
			kids.push_back(kid);
	}
	return kids;
}

// Should the tool and the process that guards its runs be killed at once,
// by SIGKILL, which neither can handle, the program they ran dies with
// them, whether it ran traced or not.
TEST_P(DiesWithItsGuard, TheProgramDiesWithThem)
{
	// (Boxed, it cannot write outside its folder: it is found among the
	// tool's descendants, by its name.)
	std::string program = script("program", std::string("#!/bin/sh\nif [ ") + GetParam().waits_when +
	    " ]; then exec sleep 1000; fi\nexec '" + options.program + "'\n");
	int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
	pid_t tool = start_tool({"--check", "--timeout", "100", program}, out);
	(void)close(out);
	ASSERT_GT(tool, 0);
	auto sleeper = [&] {
		std::vector<pid_t> todo = {tool};
		for (std::size_t k = 0; k < todo.size() && k < 10000; ++k) {
			if (todo[k] != tool && read_file("/proc/" + std::to_string(todo[k]) + "/comm") == "sleep\n")
				return todo[k];
			for (pid_t kid : children_of(todo[k]))
				todo.push_back(kid);
		}
		return pid_t{0};
	};
	pid_t waiting = 0;
	for (int tries = 0; tries < 2000 && (waiting = sleeper()) == 0; ++tries)
		(void)usleep(10000);
	EXPECT_NE(waiting, 0) << "the program did not come to wait";
	if (waiting != 0)
		std::ofstream(scratch + "/child.pid") << waiting << "\n";
	std::vector<pid_t> guards;
	for (pid_t kid : children_of(tool))
		if (read_file("/proc/" + std::to_string(kid) + "/comm") == "address_layout\n")
			guards.push_back(kid);
	EXPECT_EQ(guards.size(), 1u) << "the guard is the tool's one child of its own name";
	for (pid_t guard : guards)
		(void)kill(guard, SIGKILL);
	(void)kill(tool, SIGKILL);
	int status;
	(void)waitpid(tool, &status, 0);
	expect_no_child_left();
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, DiesWithItsGuard,
    testing::Values(DyingCase{"untraced", "$# -gt 0"},   // the runs with arguments
	DyingCase{"traced", "$# -eq 0"}),                    // the first run
    CaseName());

struct UsageCase {
	const char *name;
	std::vector<std::string> args;   // @ stands for the program, % for a file
	int status;
	const char *out, *err;           // what stdout and stderr hold a line of ("" none)
	bool draws = false;              // whether it writes the picture
};

class AddressLayoutUsage : public AddressLayout, public testing::WithParamInterface<UsageCase> {};

TEST_P(AddressLayoutUsage, OptionsAsGetoptLongTakesThem)
{
	const UsageCase &c = GetParam();
	std::vector<std::string> args;
	for (std::string a : c.args) {
		if (a == "@")
			a = options.program;
		if (std::size_t at = a.find('%'); at != std::string::npos)
			a.replace(at, 1, scratch + "/file.svg");
		args.push_back(a);
	}
	Ended ended = layout(args);

	EXPECT_TRUE(ended.exited_with(c.status)) << ended.describe() << "\n" << ended.err;
	EXPECT_NE(ended.out.find(c.out), std::string::npos) << ended.out;
	if (*c.out == '\0') {
		EXPECT_EQ(ended.out, "");
	}
	if (*c.err == '\0') {
		EXPECT_EQ(ended.err, "");
	} else {
		EXPECT_NE(ended.err.find(c.err), std::string::npos) << ended.err;
		EXPECT_EQ(lines_of(ended.err).size(), 1u) << ended.err;
	}
	EXPECT_EQ(access((scratch + "/file.svg").c_str(), F_OK) == 0, c.draws) << "the picture";
	// The checker's findings are one line for each rule, whatever its
	// evidence, so that a teacher's grep gets it whole: they are not wrapped;
	// nor is JSON, a document of one line.
	auto given = [&](const char *arg) { return std::find(c.args.begin(), c.args.end(), arg) != c.args.end(); };
	bool whole = given("--check") || given("-cj") || given("--json");
	for (const std::string &line : lines_of((whole ? "" : ended.out) + ended.err))
		EXPECT_LE(columns(line), 100u) << line;
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, AddressLayoutUsage,
    testing::Values(UsageCase{"help", {"--help"}, 0, "usage: address_layout", ""},
	UsageCase{"short_help", {"-h"}, 0, "--timeout SECONDS", ""},
	UsageCase{"version", {"--version"}, 0, "address_layout 1.", ""},
	UsageCase{"svg_with_equals", {"--svg=%", "@"}, 0, "line ", "", true},
	UsageCase{"svg_short", {"-s", "%", "@"}, 0, "line ", "", true},
	UsageCase{"end_of_options", {"--", "@"}, 0, "line ", ""},
	UsageCase{"timeout", {"--timeout", "5", "@"}, 0, "line ", ""},
	UsageCase{"unknown_option", {"--frobnicate", "@"}, 2, "", "unknown option"},
	UsageCase{"svg_without_file", {"--svg"}, 2, "", "needs a value"},
	UsageCase{"svg_empty", {"--svg", "", "@"}, 2, "", "--svg needs a file name"},
	UsageCase{"unknown_in_a_cluster", {"-jx", "@"}, 2, "", "unknown option \"-x\""},
	UsageCase{"steps_with_a_value", {"--steps=all", "@"}, 2, "", "\"--steps\" takes no value"},
	UsageCase{"json_with_a_value", {"--runs", "2", "--json=yes", "@"}, 2, "", "\"--json\" takes no value"},
	UsageCase{"value_missing_in_a_cluster", {"-jt"}, 2, "", "\"-t\" needs a value"},
	UsageCase{"bad_timeout", {"--timeout", "soon", "@"}, 2, "", "--timeout takes"},
	UsageCase{"zero_timeout", {"--timeout=0", "@"}, 2, "", "--timeout takes"},
	// what follows the program is its own, options or not, as strace takes it
	UsageCase{"an_argument", {"@", "@"}, 0, "line ", ""},
	UsageCase{"an_option_of_the_program", {"@", "--json"}, 0, "line ", ""},
	UsageCase{"arguments_after_the_end_of_options", {"--json", "--", "@", "--help"}, 0, "{\"format\":3,\"kind\":\"place\"", ""},
	UsageCase{"compare", {"--compare", "@", "@"}, 0, "STATIC DATA   A  0x", ""},
	UsageCase{"compare_json", {"--compare", "--json", "@", "@"}, 0, "{\"format\":3,\"kind\":\"compare\"", ""},
	UsageCase{"compare_picture", {"--compare", "--svg", "%", "--no-random-b", "@"}, 0, "the maps\n", "", true},
	UsageCase{"compare_one_program", {"--compare", "@"}, 2, "", "--compare takes two programs"},
	UsageCase{"compare_runs_and_steps", {"--compare", "--runs", "2", "--steps", "@", "@"}, 2, "", "--runs or --steps, not both"},
	UsageCase{"compare_a_not_a_report", {"--compare", "/bin/true", "@"}, 1, "", "A: \"/bin/true\": not an address report"},
	UsageCase{"compare_b_not_a_report", {"--compare", "@", "/bin/true"}, 1, "", "B: \"/bin/true\": not an address report"},
	UsageCase{"compare_own_lines", {"--compare", "--any-lines", "@", "@"}, 0, "STACK 2       A  0x", ""},
	UsageCase{"compare_page_with_runs", {"--compare", "--html", "%", "-n", "2", "@", "@"}, 2, "", "not with --runs or --steps"},
	// a picture it would not draw is refused, not left unwritten with status 0
	UsageCase{"compare_picture_with_runs", {"--compare", "--svg", "%", "-n", "2", "@", "@"}, 2, "",
	    "--compare --svg draws one run of each, not with --runs or --steps"},
	UsageCase{"compare_picture_with_steps", {"--compare", "--svg", "%", "--steps", "@", "@"}, 2, "",
	    "--compare --svg draws one run of each, not with --runs or --steps"},
	UsageCase{"compare_study", {"--compare", "-n", "3", "@", "@"}, 0, "A: distinct", ""},
	UsageCase{"compare_three_programs", {"--compare", "@", "@", "@"}, 2, "", "--compare takes two programs"},
	UsageCase{"compare_with_check", {"--compare", "--check", "@", "@"}, 2, "", "--compare does not go with --check"},
	UsageCase{"compare_with_sections", {"--compare", "--sections", "@", "@"}, 2, "", "--sections goes with one run, not --compare"},
	UsageCase{"args_b_without_compare", {"--args-b", "x", "@"}, 2, "", "--args-b goes with --compare, not one run"},
	UsageCase{"env_b_without_equals", {"--compare", "--env-b", "X", "@"}, 2, "", "--env-b takes NAME=VALUE: \"X\""},
	UsageCase{"no_runs", {"--runs", "0", "@"}, 2, "", "--runs takes"},
	UsageCase{"too_many_runs", {"--runs=1000001", "@"}, 2, "", "--runs takes"},
	UsageCase{"negative_runs", {"-n", "-5", "@"}, 2, "", "--runs takes"},
	UsageCase{"runs_with_a_sign", {"--runs=+5", "@"}, 2, "", "--runs takes"},
	UsageCase{"env_without_equals", {"--env", "FOO", "@"}, 2, "", "--env takes NAME=VALUE: \"FOO\""},
	UsageCase{"env_empty_name", {"-e", "=x", "@"}, 2, "", "--env takes NAME=VALUE: \"=x\""},
	UsageCase{"env_empty_value", {"--env=EMPTY=", "-e", "A=b=c", "@"}, 0, "line ", ""},
	UsageCase{"env_given_twice", {"-n", "1", "-e", "A=1", "-e", "AB=2", "-e", "A=3", "@"}, 0,
	    "environment: the tool's own, and \"AB=2\" and \"A=3\"\n", ""},
	UsageCase{"json_of_one_run", {"--json", "@"}, 0, "{\"format\":3,\"kind\":\"place\"", ""},
	UsageCase{"check", {"--check", "@"}, 0, "pass form", ""},
	UsageCase{"check_short_with_json", {"-cj", "@"}, 0, "\"name\":\"form\"", ""},
	UsageCase{"check_with_runs", {"--check", "--runs", "3", "@"}, 2, "", "--check does not go with --runs"},
	UsageCase{"check_jobs", {"--check", "--jobs", "2", "@", "@"}, 0, "2 of 2 programs passed", ""},
	UsageCase{"check_jobs_zero", {"--check", "--jobs", "0", "@"}, 2, "", "--jobs takes a whole number from 1 to 64"},
	UsageCase{"check_jobs_short_is_json", {"--check", "-j", "@"}, 0, "\"name\":\"form\"", ""},
	UsageCase{"jobs_without_check", {"--jobs", "2", "@"}, 2, "", "--jobs goes with --check"},
	UsageCase{"check_budget_not_a_number", {"--check", "--budget", "soon", "@"}, 2, "", "--budget takes a number of seconds"},
	UsageCase{"check_deadline_zero", {"--check", "--deadline", "0", "@"}, 2, "", "--deadline takes a number of seconds"},
	UsageCase{"check_resume_missing", {"--check", "--resume", "%", "@"}, 1, "", "cannot be read"},
	UsageCase{"check_with_steps", {"--check", "--steps", "@"}, 2, "", "--check does not go with --steps"},
	UsageCase{"check_with_svg", {"--check", "--svg", "%", "@"}, 2, "", "--svg goes with --compare, --steps, --runs or one run, not --check"},
	UsageCase{"svg_on_stdout_with_json", {"-n", "2", "--json", "--svg", "-", "@"}, 2, "", "where --json would go"},
	UsageCase{"page_with_check", {"--check", "--html", "%", "@"}, 2, "", "--html goes with --compare, --steps, --runs or one run, not --check"},
	UsageCase{"page_empty", {"--html", "", "@"}, 2, "", "--html needs a file name"},
	UsageCase{"page_of_one_run", {"--html", "%", "@"}, 0, "line ", "", true},
	UsageCase{"page_of_a_study", {"-n", "2", "--html=%", "@"}, 0, "within a region", "", true},
	UsageCase{"page_of_steps_and_runs", {"--steps", "--runs", "2", "--html", "%", "@"}, 0, "within a region", "", true},
	UsageCase{"steps_and_runs_without_a_page", {"--steps", "--runs", "2", "@"}, 2, "", "--steps does not go with --runs"},
	UsageCase{"steps_and_runs_as_json", {"--steps", "--runs", "2", "--html", "%", "--json", "@"}, 0,
	    "{\"format\":3,\"kind\":\"lecture\",\"steps\":{", "", true},
	UsageCase{"one_run", {"--runs", "1", "@"}, 0, "1 runs, 1 with a report", ""},
	UsageCase{"study_picture", {"-n", "3", "--svg", "%", "@"}, 0, "within a region", "", true},
	UsageCase{"no_such_program", {"/nonexistent/program"}, 1, "", "cannot run \"/nonexistent/program\""},
	UsageCase{"not_on_path", {"no-such-program-anywhere"}, 1, "", "no such program on PATH"},
	UsageCase{"not_a_report", {"true"}, 1, "", "not an address report"},
	UsageCase{"a_directory", {"/"}, 1, "", "\"/\": is a directory"},
	UsageCase{"a_directory_studied", {"--runs", "2", "/"}, 1, "", "\"/\": is a directory"},
	UsageCase{"every_part", {"--sections", "--memory", "--gaps", "--at", "0", "--at=7fffFFFF", "@"}, 0,
	    "\ngaps: the addresses no mapping holds\n", ""},
	UsageCase{"at_not_hex", {"--at", "main", "@"}, 2, "", "--at takes an address in hexadecimal: \"main\""},
	UsageCase{"at_empty", {"--at=", "@"}, 2, "", "--at takes an address"},
	UsageCase{"at_too_wide", {"--at", "0x10000000000000000", "@"}, 2, "", "--at takes an address"},
	UsageCase{"at_signed", {"--at", "-1", "@"}, 2, "", "--at takes an address"},
	UsageCase{"at_without_value", {"--at"}, 2, "", "\"--at\" needs a value"},
	UsageCase{"sections_with_runs", {"--sections", "--runs", "2", "@"}, 2, "", "--sections goes with one run, not --runs"},
	UsageCase{"memory_with_steps", {"--memory", "--steps", "@"}, 2, "", "--memory goes with one run, not --steps"},
	UsageCase{"gaps_with_check", {"--gaps", "--check", "@"}, 2, "", "--gaps goes with one run, not --check"}),
    CaseName());


class HostileProgram : public AddressLayout, public testing::WithParamInterface<HostileCase> {};

// Whatever the program does, the tool ends in time with one line saying
// what went wrong, and leaves nothing of it running.
TEST_P(HostileProgram, OneLineTheRightStatusAndNothingLeftRunning)
{
	const HostileCase &c = GetParam();
	std::vector<std::string> args = c.args;
	args.push_back(hostile_program(c.script));
	Ended ended = layout(args);

	EXPECT_LT(seconds, 8.0) << "it took too long";
	expect_hostile(ended, c);
	std::string input = read_file(scratch + "/stdin");
	EXPECT_EQ(input, "") << "the program read the tool's standard input";
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, HostileProgram,
    testing::Values(
	HostileCase{"endless_output", "exec yes", {}, 1, "more than 4096 bytes of output", "", false},
	HostileCase{"never_exits", "exec sleep 1000", {"--timeout", "0.5"}, 1, "did not exit within 0.5 s", "", false},
	HostileCase{"never_exits_in_a_study", "exec sleep 1000", {"--runs", "4", "--timeout", "0.5"}, 1,
	    "4 of 4 runs did not exit in time", nullptr, false},
	HostileCase{"leaves_its_group", "setsid sleep 1000 & echo $! > \"$DIR/child.pid\"; sleep 0.2; exec \"$PROGRAM\"",
	    {}, 0, "", "", true},
	HostileCase{"long_line", "head -c 26000 /dev/zero | tr '\\0' a", {}, 1, "more than 4096 bytes", "", false},
	HostileCase{"long_line_within_bounds", "head -c 4000 /dev/zero | tr '\\0' a", {}, 1,
	    "line 1 is not ended", "", false},
	HostileCase{"forks_a_child", "sleep 1000 & echo $! > \"$DIR/child.pid\"; exec \"$PROGRAM\"", {}, 0, "",
	    "", true},
	HostileCase{"report_from_a_child", "\"$PROGRAM\"; true", {}, 1, "the report came from another process",
	    "", false},
	HostileCase{"signal_after_report", "exec \"$HOSTILE\"", {}, 1, "was killed by signal 6", "", true},
	HostileCase{"text_in_its_data", "exec \"$TEXT_IN_DATA\"", {}, 1, "its TEXT line is not in the code of", "", false},
	HostileCase{"reads_stdin", "cat > \"$DIR/stdin\"; exec \"$PROGRAM\"", {}, 0, "", "", true},
	HostileCase{"writes_nothing", "exit 0", {}, 1, "0 lines instead of 6", "", false},
	HostileCase{"traps_itself", "kill -TRAP $$; exec \"$PROGRAM\"", {}, 1, "was killed by signal 5", "", false}),
    CaseName());

// The study's figures as a script reads them.
nlohmann::json
study_of(const Ended &ended)
{
	nlohmann::json figures = nlohmann::json::parse(ended.out, nullptr, false);
	EXPECT_FALSE(figures.is_discarded()) << ended.out;
	return figures;
}

struct StudyCase {
	const char *name;
	bool no_randomisation;   // run the tool as under setarch -R
};

class AddressLayoutStudy : public AddressLayout, public testing::WithParamInterface<StudyCase> {
protected:
	// A study of 200 runs of the program, as JSON; under setarch -R if asked.
	Ended
	study_of_200(bool no_randomisation)
	{
		std::vector<std::string> args = {"--runs", "200", "--json", options.program};
		if (!no_randomisation)
			return layout(args);
		std::vector<std::string> under_setarch = {"setarch", "-R", options.layout_tool};
		under_setarch.insert(under_setarch.end(), args.begin(), args.end());
		return run_tool(under_setarch);
	}
};

// With randomisation on, every line moves and the distances within a region
// do not; with it off, nothing moves, and the study says it is off.
TEST_P(AddressLayoutStudy, WhatMovesAndWhatDoesNot)
{
	const StudyCase &c = GetParam();
	Ended ended = study_of_200(c.no_randomisation);
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	nlohmann::json figures = study_of(ended);
	ASSERT_GE(figures["rows"].size(), std::size_t{lines});
	EXPECT_EQ(figures["runs"], 200);
	std::string randomisation = figures["randomisation"];
	// Whether the kernel randomises this test's own children, asked of it
	// here rather than of the tool.
	bool randomising = read_file("/proc/sys/kernel/randomize_va_space").rfind('0', 0) != 0 &&
	    (personality(0xffffffff) & ADDR_NO_RANDOMIZE) == 0;
	if (!c.no_randomisation && !randomising)
		GTEST_SKIP() << "randomisation is off on this machine";
	EXPECT_EQ(randomisation, c.no_randomisation ? "off" : "on");
	for (std::size_t i = 0; i < lines; ++i) {
		const nlohmann::json &l = figures["rows"][i];
		EXPECT_EQ(l["label"], labels[i]);
		if (c.no_randomisation) {
			EXPECT_EQ(l["distinct"], 1) << labels[i];
			EXPECT_EQ(l["span_bits"], 0.0) << labels[i];
			EXPECT_TRUE(l["collision"].is_null()) << labels[i] << " never moved: " << l["collision"];
		} else if ((i == text || i == static_data) && (options.link == "nopie" || options.link == "static")) {
			// a position-dependent program is loaded where it was linked
			EXPECT_EQ(l["distinct"], 1) << labels[i] << " moved";
		} else if (!(options.sanitized && (i == heap_1 || i == heap_2))) {
			// (AddressSanitizer's allocator keeps its blocks at fixed places.)
			EXPECT_GT(l["distinct"], 1) << labels[i] << " never moved";
		}
	}
	std::size_t within = 0;
	for (const nlohmann::json &pair : figures["pairs"]) {
		for (auto [a, b] : within_region) {
			if (pair["a"] == figures["rows"][a]["name"] && pair["b"] == figures["rows"][b]["name"] && ++within) {
				EXPECT_EQ(pair["distinct"], 1) << labels[a] << " to " << labels[b];
			}
		}
	}
	EXPECT_EQ(within, within_region.size()) << figures["pairs"];
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, AddressLayoutStudy,
    testing::Values(StudyCase{"randomised", false}, StudyCase{"under_setarch_R", true}), CaseName());

// Runs that fail are counted apart, and the study is made of the rest.
TEST_F(AddressLayout, StudyCountsTheRunsThatWroteNoReport)
{
	std::string flaky = script("flaky", "#!/bin/sh\n[ $(($$ % 2)) -eq 0 ] && exit 3\nexec '" + options.program + "'\n");
	Ended ended = layout({"--runs", "40", "--json", flaky});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	nlohmann::json figures = study_of(ended);
	std::size_t good = figures["reports"], failed = figures["failed"]["wrote no report"];
	EXPECT_EQ(figures["runs"], 40);
	EXPECT_EQ(good + failed, 40u) << ended.out;
	EXPECT_GT(good, 0u);
	EXPECT_GT(failed, 0u);

	Ended none = layout({"--runs", "5", script("nothing", "#!/bin/sh\nexit 0\n")});
	EXPECT_TRUE(none.exited_with(1)) << none.describe();
	// a study of no report writes nothing, and its one line says why
	EXPECT_EQ(none.out, "");
	EXPECT_NE(none.err.find("5 of 5 runs wrote no report"), std::string::npos) << none.err;
	EXPECT_EQ(lines_of(none.err).size(), 1u) << none.err;
}

// A study keeps its output files from one run to the next, but not those
// of a run that started a process, which may still write to them: here one
// that has left its run's group writes two more lines once its run has
// ended and been counted, while the study goes on. Not one of them may
// reach another run's report.
TEST_F(AddressLayout, WhatARunLeftWritesIntoNoOtherRun)
{
	std::string program = script("writes_later", "#!/bin/sh\n"
	                                              "run=$$\n"
	                                              "setsid sh -c \"while kill -0 $run 2>/dev/null; do sleep 0.01; done; sleep 0.1; "
	                                              "echo 'TEXT: 0x1'; echo 'HEAP: 0x2'\" &\n"
	                                              "exec '" + options.program + "'\n");
	const std::size_t runs = 600;
	Ended ended = layout({"--runs", std::to_string(runs), "--json", program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	nlohmann::json figures = study_of(ended);
	EXPECT_EQ(figures["runs"], runs);
	EXPECT_EQ(figures["reports"], runs) << figures["failed"];
	EXPECT_TRUE(figures["failed"].empty()) << figures["failed"];
}

// The study over the whole map: the places each run's map and stat give.

// A row of a study's JSON by its name.
const nlohmann::json &
row_of(const nlohmann::json &figures, const std::string &name)
{
	for (const nlohmann::json &row : figures["rows"])
		if (row["name"] == name)
			return row;
	static const nlohmann::json none;
	ADD_FAILURE() << "no row " << name << " in " << figures["rows"];
	return none;
}

const nlohmann::json &
pair_of(const nlohmann::json &figures, const std::string &a, const std::string &b)
{
	for (const nlohmann::json &pair : figures["pairs"])
		if (pair["a"] == a && pair["b"] == b)
			return pair;
	static const nlohmann::json none;
	ADD_FAILURE() << "no pair " << a << ", " << b;
	return none;
}

bool
linked_statically()
{
	return options.link == "static" || options.link == "static-pie";
}

class AddressLayoutPlaces : public AddressLayoutStudy {};

// The C library and the loader move under randomisation and stay under
// setarch -R; the loader maps the C library at one distance from itself,
// so that their distance takes one value either way. A static program
// has neither, and the study says so.
TEST_P(AddressLayoutPlaces, TheLibrariesMoveAsOneBlock)
{
	const StudyCase &c = GetParam();
	Ended ended = study_of_200(c.no_randomisation);
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	nlohmann::json figures = study_of(ended);
	EXPECT_EQ(figures["mapped"], 200) << "every run held at its exit, its map read";
	ASSERT_EQ(figures["rows"].size(), std::size_t{lines} + 8) << figures["rows"];
	if (!c.no_randomisation && figures["randomisation"] == "off")
		GTEST_SKIP() << "randomisation is off on this machine";
	if (linked_statically()) {
		for (const char *name : {"C library", "loader"}) {
			EXPECT_EQ(row_of(figures, name)["runs"], 0) << name;
			EXPECT_TRUE(row_of(figures, name)["span_bits"].is_null()) << name;
		}
		std::string said = figures["findings"].dump();
		EXPECT_NE(said.find("the program is linked statically"), std::string::npos) << said;
		return;
	}
	for (const char *name : {"C library", "loader", "vDSO", "stack top", "arg_start", "env_start"}) {
		const nlohmann::json &row = row_of(figures, name);
		EXPECT_EQ(row["runs"], 200) << name;
		if (c.no_randomisation) {
			EXPECT_EQ(row["distinct"], 1) << name << " moved under setarch -R";
			EXPECT_TRUE(row["collision"].is_null()) << name << " never moved: " << row["collision"];
		} else {
			EXPECT_GT(row["distinct"], 100) << name << " hardly moved";
		}
	}
	if (options.sanitized)
		return;   // AddressSanitizer's runtime maps its own between the libraries, and its heap
	const nlohmann::json &block = pair_of(figures, "C library", "loader");
	EXPECT_EQ(block["distinct"], 1) << block;
	EXPECT_EQ(block["difference_bits"], 0.0) << block;
	EXPECT_EQ(row_of(figures, "HEAP 1")["lies_in"], nlohmann::json({{"[heap]", 200}}));
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, AddressLayoutPlaces,
    testing::Values(StudyCase{"randomised", false}, StudyCase{"under_setarch_R", true}), CaseName());

// The text says of a row a program does not have that it has none, and
// keeps within 100 columns.
TEST_F(AddressLayout, StudyTextShowsEachPlace)
{
	Ended ended = layout({"--runs", "20", options.program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	for (const std::string &line : lines_of(ended.out))
		EXPECT_LE(line.size(), 100u) << line;
	bool none = ended.out.find("\nC library      none: in no run's map\n") != std::string::npos;
	EXPECT_EQ(none, linked_statically()) << ended.out;
	EXPECT_NE(ended.out.find("\nstack top      "), std::string::npos) << ended.out;
}

// A report written by a child of the program held is no report of the
// process whose map was read: its lines are studied, its map is not.
TEST_F(AddressLayout, StudyLeavesOutTheMapOfAnotherProcess)
{
	std::string wrapper = script("wrapper", "#!/bin/sh\n'" + options.program + "'\ntrue\n");
	Ended ended = layout({"--runs", "10", "--json", wrapper});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	nlohmann::json figures = study_of(ended);
	EXPECT_EQ(figures["reports"], 10);
	EXPECT_EQ(figures["mapped"], 0) << "the shell's map taken for the program's";
	EXPECT_EQ(row_of(figures, "TEXT")["runs"], 10);
	EXPECT_EQ(row_of(figures, "C library")["runs"], 0);
	std::string said = figures["findings"].dump();
	EXPECT_NE(said.find("No run's map was read as the program's own"), std::string::npos) << said;
	EXPECT_EQ(said.find("linked statically"), std::string::npos) << said;
}

// The study holds each run at its exit as the one run does, and holds
// against the same programs.
INSTANTIATE_TEST_SUITE_P(AddressLayoutStudy, HostileProgram,
    testing::Values(
	HostileCase{"endless_output", "exec yes", {"--runs", "3"}, 1, "3 of 3 runs were killed by signal", nullptr, false},
	HostileCase{"never_exits", "exec sleep 1000", {"--runs", "3", "--timeout", "0.5"}, 1,
	    "3 of 3 runs did not exit in time", nullptr, false},
	HostileCase{"leaves_its_group", "setsid sleep 1000 & echo $! > \"$DIR/child.pid\"; sleep 0.2; exec \"$PROGRAM\"",
	    {"--runs", "3"}, 0, "", "", false},
	HostileCase{"forks_a_child", "sleep 1000 & echo $! > \"$DIR/child.pid\"; exec \"$PROGRAM\"", {"--runs", "3"},
	    0, "", "", false},
	HostileCase{"signal_after_report", "exec \"$HOSTILE\"", {"--runs", "3"}, 1, "3 of 3 runs were killed by signal 6",
	    nullptr, false},
	HostileCase{"reads_stdin", "cat > \"$DIR/stdin\"; exec \"$PROGRAM\"", {"--runs", "3"}, 0, "", "", false},
	HostileCase{"traps_itself", "kill -TRAP $$; exec \"$PROGRAM\"", {"--runs", "3"}, 1,
	    "3 of 3 runs were killed by signal 5", nullptr, false}),
    CaseName());

struct PathCase {
	const char *name;
	std::string directory;   // where the program is copied to, under scratch
};

class StrangePath : public AddressLayout, public testing::WithParamInterface<PathCase> {};

// Any file name: rows stay whole and the picture stays well-formed UTF-8 XML.
TEST_P(StrangePath, TableAndPictureHoldTheWholeName)
{
	if (find_program("xmllint").empty())
		GTEST_SKIP() << "xmllint (libxml2-utils) not found, to read the picture";
	std::string dir = scratch + "/" + GetParam().directory;
	(void)output_of({"mkdir", "-p", dir});
	std::string copy = dir + "/address_report";
	(void)output_of({"cp", options.program, copy});
	std::string picture = scratch + "/layout.svg";
	Ended ended = layout({"--svg", picture, copy});

	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	std::vector<std::string> rows = table_rows(ended.out);
	ASSERT_EQ(rows.size(), std::size_t{lines}) << ended.out;
	for (const std::string &line : lines_of(ended.out))
		EXPECT_LE(columns(line), 100u) << line;
	// as the kernel's map names it (a newline as \012), shown fit for a terminal
	std::string named;
	for (char c : copy)
		named += c == '\n' ? std::string("\\012") : std::string(1, c);
	std::string shown = printable(named);
	EXPECT_EQ(rows[text].substr(rows[text].size() - std::min(rows[text].size(), shown.size())), shown)
	    << "TEXT's row cut short";
	EXPECT_EQ(ended.out.find('\x1b'), std::string::npos) << "a control character reached the terminal";
	EXPECT_EQ(rows[static_data].rfind("STATIC DATA: 0x", 0), 0u) << "rows run into each other";
	EXPECT_EQ(xml_errors(picture), "");
}

std::string
repeated(const std::string &piece, std::size_t n)
{
	std::string out;
	while (n-- > 0)
		out += piece;
	return out;
}

// The study and the timeline of it too: every line within 100 columns, and
// fit for a terminal, whatever the name (a name cut is cut between its
// characters).
TEST_P(StrangePath, StudyAndTimelineStayWithin100Columns)
{
	std::string dir = scratch + "/" + GetParam().directory;
	(void)output_of({"mkdir", "-p", dir});
	std::string copy = dir + "/address_report";
	(void)output_of({"cp", options.program, copy});
	std::vector<std::vector<std::string>> modes = {{"--runs", "3"}};
	if (!emulated())
		modes.push_back({"--steps"});
	for (std::vector<std::string> args : modes) {
		args.push_back(copy);
		Ended ended = layout(args);
		ASSERT_TRUE(ended.exited_with(0)) << args[0] << ": " << ended.describe() << "\n" << ended.err;
		for (const std::string &line : lines_of(ended.out)) {
			EXPECT_LE(columns(line), 100u) << args[0] << ": " << line;
			EXPECT_EQ(printable(line), line) << args[0] << ": not fit for a terminal";
		}
	}
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, StrangePath,
    testing::Values(PathCase{"not_utf8", "\xff\xfe&<lost>"}, PathCase{"newline", "new\nline"},
	PathCase{"utf8_at_odd_bytes", "a" + repeated("\xc3\xa9", 60)},
	PathCase{"escape_sequences", "\x1b[2J\x1b]0;title\a"},
	PathCase{"long", std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c')}),
    CaseName());

} // namespace
