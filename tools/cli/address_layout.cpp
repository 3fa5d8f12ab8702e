// address_layout: runs a program (by default the address_report beside it),
// reads the kernel's map of that very process, and shows where each of its
// lines lies. The command line is two tables (tables.h): the options, and
// the modes, each with the options that go with it and the function that
// runs it; this file parses the options by them and runs the mode.
#include <cstdio>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "modes/check/check.h"
#include "modes/check/grading.h"
#include "modes/mode.h"
#include "proc/platform.h"
#include "proc/proc_files.h"
#include "process/runner.h"
#include "render/text.h"
#include "report/report_form.h"

#include "output_file.h"
#include "tables.h"

// Where a build does not say what it installs (a part of the tree built on
// its own, for the tests): nothing more than the files found beside it.
#ifndef ADDRESS_LAYOUT_INSTALLED
#define ADDRESS_LAYOUT_INSTALLED ""
#define ADDRESS_LAYOUT_BINDIR_DEPTH 1
#endif

namespace {

// The signal that stopped this tool, if one did.
volatile std::sig_atomic_t caught;

// The tables' names, as this file's own; the three that are also the names
// of modes' namespaces are the flags here.
using namespace cli;
using cli::check;
using cli::compare;
using cli::steps;


// The most addresses --at explains in one run.
constexpr std::size_t max_at = 64;

// The most runs a study of a program's own lines keeps.
constexpr std::size_t max_own_runs = 100000;

// Every message reaches the terminal through printable(), whatever a
// program put into it.
int
fail(const std::string &what)
{
	std::fprintf(stderr, "address_layout: %s\n", printable(what).c_str());
	return 1;
}

int
usage_error(const std::string &what)
{
	std::fprintf(stderr, "address_layout: %s (see --help)\n", printable(what).c_str());
	return 2;
}

// "a", "a or b", "a, b or c".
std::string
either(const std::vector<std::string> &names)
{
	std::string text;
	for (std::size_t i = 0; i < names.size(); ++i)
		text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
	return text;
}


// A small file the user named (--points, --only-failed), whole: "" and its
// text, or why not.
std::string
read_small(const std::string &file, std::string &text, std::size_t most = 16 << 20)
{
	std::ifstream in(file, std::ios::binary);
	if (!in)
		return render::quoted(file, 256) + ": " + std::strerror(errno);
	text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	if (in.bad())
		return render::quoted(file, 256) + ": cannot be read";
	if (text.size() > most)
		return render::quoted(file, 256) + ": larger than " + human_size(most);
	return "";
}

// What getopt_long did not take, as the user wrote it.
std::string
offending(char **argv)
{
	// optopt is the letter of a short option, the value of a long one
	return optopt != 0 && optopt < 0x100 ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
}

// This tool's own file, or "" where it cannot be told.
std::string
this_tool()
{
	char self[PATH_MAX];
	std::string exe = platform::path(platform::self, platform::File::exe);
	ssize_t n = exe.empty() ? -1 : readlink(exe.c_str(), self, sizeof self);
	if (n <= 0 || n == static_cast<ssize_t>(sizeof self))
		return "";
	return std::string(self, static_cast<std::size_t>(n));
}

std::string
beside_this_tool()
{
	std::string tool = this_tool();
	return tool.empty() ? "address_report" : tool.substr(0, tool.rfind('/') + 1) + "address_report";
}

// A descriptor of 0, 1 or 2 that is not open is opened on /dev/null for
// reading, so that nothing else takes its number and writing to it fails.
void
hold_standard_descriptors()
{
	for (int fd = 0; fd <= 2; ++fd)
		if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDONLY) != fd)
			std::abort();
}

// Writes text (the table, the study, the help) to stdout: 0, or 1 and why not.
int
write_out(const std::string &text, const std::string &what)
{
	(void)std::fwrite(text.data(), 1, text.size(), stdout);
	if (std::fflush(stdout) == 0 && !std::ferror(stdout))
		return 0;
	return fail("cannot write " + what + ": " + std::strerror(errno));
}

// Stdout as a regular file rewritten whole (Output::so_far): where it
// began, and whether it has been written so.
struct Rewritten {
	off_t base = -1;
	bool written = false;

	int
	so_far(const std::string &text)
	{
		struct stat file;
		int flags = fcntl(STDOUT_FILENO, F_GETFL);
		if (!written)
			base = lseek(STDOUT_FILENO, 0, SEEK_CUR);
		if (base < 0 || flags < 0 || (flags & O_APPEND) != 0 || fstat(STDOUT_FILENO, &file) != 0 ||
		    !S_ISREG(file.st_mode) || ftruncate(STDOUT_FILENO, base) != 0)
			return 0;
		written = true;
		for (std::size_t at = 0; at < text.size();) {
			ssize_t n = pwrite(STDOUT_FILENO, text.data() + at, text.size() - at, base + static_cast<off_t>(at));
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return 0;
			at += static_cast<std::size_t>(n);
		}
		return 0;
	}
	// Before the last text: what was written so is written over.
	void
	last()
	{
		if (written)
			(void)ftruncate(STDOUT_FILENO, base);
	}
};

// Where the picture goes: nowhere (""), the standard output alone ("-"),
// or a file, begun before anything runs and put in place once the mode has
// written its text.
struct Picture {
	std::string file;
	output::File out;
	bool written = false, text_failed = false;
};

// Ends this tool by the signal that stopped it, now, wherever it is:
// every run ended, the picture's new file removed, the strays ended. Only
// system calls, so that it may come at any point, on whichever thread.
[[noreturn]] void
end_now()
{
	// Whoever comes first ends the process: no handler runs in this thread
	// from here on (the grace's alarm would otherwise find the flag set by
	// the very call it interrupted, and wait for ever), and another thread
	// that comes later waits for the end.
	sigset_t all;
	(void)sigfillset(&all);
	(void)pthread_sigmask(SIG_BLOCK, &all, nullptr);
	static std::atomic_flag ending = ATOMIC_FLAG_INIT;
	if (ending.test_and_set())
		for (;;)
			(void)pause();
	int sig = caught != 0 ? caught : SIGTERM;
	end_all_runs();
	output::abandon();
	end_strays();
	struct sigaction by_default = {};
	by_default.sa_handler = SIG_DFL;
	(void)sigaction(sig, &by_default, nullptr);
	sigset_t just;
	(void)sigemptyset(&just);
	(void)sigaddset(&just, sig);
	(void)pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
	(void)raise(sig);
	_exit(128 + sig);
}

// How long a stopped tool has to end what it writes (a JSON document
// streamed so far is closed) before it is ended wherever it waits.
constexpr suseconds_t grace_us = 300000;

// A signal that stops this tool ends what runs at once; the tool then ends
// by that signal, as soon as its mode has returned, or after the grace
// wherever it waits (a pipe or a terminal that takes no more, a named pipe
// with no reader); a second signal ends it at once.
extern "C" void
interrupted(int sig, siginfo_t *info, void *)
{
	// what a program that this tool runs sends it is not for it
	if (info != nullptr && info->si_code == SI_USER && sent_from_a_run(info->si_pid))
		return;
	if (caught != 0)
		end_now();
	caught = sig;
	end_all_runs();
	struct itimerval grace = {{0, 0}, {0, grace_us}};
	(void)setitimer(ITIMER_REAL, &grace, nullptr);
}

extern "C" void
grace_over(int)
{
	end_now();
}

// The files that a picture must never overwrite: the program, this tool,
// what it installs and what it runs from, and its standard output, each
// whatever its name (by device and inode).
std::vector<output::Kept>
kept_files(const std::string &program)
{
	std::string tool = this_tool();
	std::vector<output::Kept> kept = {{program, "the program to run"}, {platform::path(platform::self, platform::File::exe), "address_layout itself"},
	    {beside_this_tool(), "the address_report installed with address_layout"},
	    {check::refusing_library(tool), "the library that address_layout --check preloads"},
	    {check::helper_file(tool, "check_junit.so"), "the JUnit writer that address_layout --check --junit loads"}};
	// the installed files, from the prefix above this tool's directory
	std::string prefix = tool;
	for (int up = 0; up <= ADDRESS_LAYOUT_BINDIR_DEPTH && !prefix.empty(); ++up)
		prefix = prefix.substr(0, prefix.rfind('/'));
	std::string installed = ADDRESS_LAYOUT_INSTALLED;
	for (std::size_t at = 0, end; !tool.empty() && at < installed.size(); at = end + 1) {
		end = std::min(installed.find(':', at), installed.size());
		kept.push_back({prefix + "/" + installed.substr(at, end - at), "a file installed with address_layout"});
	}
	// and every file the install listed as it installed them
	std::string listed = prefix.empty() ? "" : read_file(prefix + "/libexec/address_layout/installed_files", 1 << 20);
	for (std::size_t at = 0, end; at < listed.size(); at = end + 1) {
		end = std::min(listed.find('\n', at), listed.size());
		if (end > at)
			kept.push_back({prefix + "/" + listed.substr(at, end - at), "a file installed with address_layout"});
	}
	for (const std::string &file : output::files_mapped_here())
		kept.push_back({file, "a file that address_layout runs from"});
	// the table's file, but for /dev/null, where both may go
	struct stat out, null;
	if (fstat(STDOUT_FILENO, &out) == 0 &&
	    !(stat("/dev/null", &null) == 0 && S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev))
		kept.push_back({platform::fd_path(platform::self, STDOUT_FILENO), "the standard output, where the table goes (--svg - puts the picture alone there)"});
	return kept;
}

int
address_layout(int argc, char **argv)
{
	std::vector<option> options;
	// "+": the options end at the first word that is none, which begins the
	// program's command line, as strace and valgrind take it.
	std::string letters = "+:";
	for (const Option_row &o : option_rows) {
		int val = o.letter != 0 ? o.letter : static_cast<int>(0x100 + (&o - option_rows));
		options.push_back({o.name, o.value ? required_argument : no_argument, nullptr, val});
		if (o.letter != 0)
			letters += std::string(1, o.letter) + (o.value ? ":" : "");
	}
	options.push_back({nullptr, 0, nullptr, 0});
	hold_standard_descriptors();

	Invocation call;
	std::uint64_t given = 0;
	double seconds = 10;
	std::vector<std::string> environment, environment_b, arguments_b;
	std::string class_folder, results_file;
	opterr = 0;
	for (int c; (c = getopt_long(argc, argv, letters.c_str(), options.data(), nullptr)) != -1;) {
		if (c == ':')
			return usage_error(render::quoted(offending(argv)) + " needs a value");
		const Option_row *o = nullptr;
		for (const Option_row &row : option_rows)
			if (row.letter != 0 ? c == row.letter : c == static_cast<int>(0x100 + (&row - option_rows)))
				o = &row;
		if (o == nullptr) {
			// "--check=x", not a word after "--check" (such as "-dash")
			if (std::string was = argv[optind - 1];
			    optopt != 0 && was.rfind("--", 0) == 0 && was.find('=') != std::string::npos)
				return usage_error(render::quoted(was.substr(0, was.find('='))) + " takes no value");
			return usage_error("unknown option " + render::quoted(offending(argv)));
		}
		given |= o->flag;
		switch (o->flag) {
		case runs: {
			char *end;
			errno = 0;
			unsigned long long n = std::strtoull(optarg, &end, 10);
			if (!std::isdigit(static_cast<unsigned char>(optarg[0])) || *end != '\0' || errno != 0 ||
			    n < 1 || n > 1000000)
				return usage_error(std::string("--runs takes a whole number from 1 to 1000000: ") +
				    render::quoted(optarg));
			call.runs = static_cast<std::size_t>(n);
			break;
		}
		case svg:
			call.svg_file = optarg;
			if (call.svg_file.empty())
				return usage_error("--svg needs a file name");
			break;
		case html:
			call.html_file = optarg;
			if (call.html_file.empty())
				return usage_error("--html needs a file name");
			break;
		case timeout: {
			char *end;
			errno = 0;
			seconds = std::strtod(optarg, &end);
			if (end == optarg || *end != '\0' || errno != 0 || !(seconds > 0) || seconds > 1e6)
				return usage_error(std::string("--timeout takes a number of seconds above 0, up to 1000000: ") +
				    render::quoted(optarg));
			break;
		}
		case env:
		case env_b: {
			const char *equals = std::strchr(optarg, '=');
			if (equals == nullptr || equals == optarg)
				return usage_error(std::string("--") + o->name + " takes NAME=VALUE: " + render::quoted(optarg));
			// the last of a name is the one the program gets, and the one shown
			std::string name(optarg, static_cast<std::size_t>(equals - optarg + 1));
			std::vector<std::string> &set = o->flag == env ? environment : environment_b;
			(void)set.erase(std::remove_if(set.begin(), set.end(),
			    [&](const std::string &one) { return one.compare(0, name.size(), name) == 0; }), set.end());
			set.push_back(optarg);
			break;
		}
		case args_b:
			arguments_b.push_back(optarg);
			break;
		case at: {
			const char *digits = optarg[0] == '0' && (optarg[1] == 'x' || optarg[1] == 'X') ? optarg + 2 : optarg;
			char *end;
			errno = 0;
			unsigned long long a = std::strtoull(digits, &end, 16);
			if (!std::isxdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' || errno != 0)
				return usage_error(std::string("--at takes an address in hexadecimal: ") + render::quoted(optarg));
			if (call.at.size() == max_at)
				return usage_error("--at is given at most " + std::to_string(max_at) + " times");
			call.at.push_back(a);
			break;
		}
		case jobs: {
			char *end;
			errno = 0;
			unsigned long n = std::strtoul(optarg, &end, 10);
			if (!std::isdigit(static_cast<unsigned char>(optarg[0])) || *end != '\0' || errno != 0 || n < 1 || n > 64)
				return usage_error(std::string("--jobs takes a whole number from 1 to 64: ") + render::quoted(optarg));
			call.jobs = static_cast<unsigned>(n);
			break;
		}
		case budget:
		case deadline: {
			char *end;
			errno = 0;
			double limit = std::strtod(optarg, &end);
			const char *name = o->flag == budget ? "--budget" : "--deadline";
			if (end == optarg || *end != '\0' || errno != 0 || !(limit > 0) || limit > 1e7)
				return usage_error(std::string(name) + " takes a number of seconds above 0, up to 10000000: " +
				    render::quoted(optarg));
			(o->flag == budget ? call.budget : call.deadline) = limit;
			break;
		}
		case resume:
			call.resume_file = optarg;
			if (call.resume_file.empty())
				return usage_error("--resume needs a file name");
			break;
		case junit:
			call.junit_file = optarg;
			if (call.junit_file.empty())
				return usage_error("--junit needs a file name");
			break;
		case rule: {
			const std::vector<std::string> &names = check::rule_names();
			if (std::find(names.begin(), names.end(), optarg) == names.end()) {
				std::string all;
				for (const std::string &n : names)
					all += (all.empty() ? "" : ", ") + n;
				return usage_error("--rule takes the name of a rule (" + all + "): " + render::quoted(optarg));
			}
			if (std::find(call.rules.begin(), call.rules.end(), optarg) == call.rules.end())
				call.rules.push_back(optarg);
			break;
		}
		case points: {
			if (std::string why = read_small(optarg, call.points_text, 1 << 16); !why.empty())
				return fail("--points " + why);
			check::Points read;
			if (std::string why = check::read_points(call.points_text, read); !why.empty())
				return usage_error("--points " + render::quoted(optarg, 256) + ": " + why);
			break;
		}
		case gradescope:
		case csv:
			(o->flag == gradescope ? call.gradescope_file : call.csv_file) = optarg;
			if (*optarg == '\0')
				return usage_error(std::string("--") + o->name + " needs a file name");
			break;
		case build:
			call.build = optarg;
			if (call.build.find("{out}") == std::string::npos)
				return usage_error("--build takes a command with {out} where the program goes (and {src}): " +
				    render::quoted(optarg));
			break;
		case class_dir:
			class_folder = optarg;
			if (class_folder.empty())
				return usage_error("--class needs a folder");
			break;
		case only_failed:
			results_file = optarg;
			if (results_file.empty())
				return usage_error("--only-failed needs a file name");
			break;
		case help:
			return write_out(help_text(), "the help");
		case version:
			return write_out(std::string("address_layout ") + ADDRESS_REPORT_VERSION + "\n", "the version");
		default:
			break;
		}
	}
	call.json = (given & json) != 0;
	call.any_lines = (given & any_lines) != 0;
	call.strict = (given & strict) != 0;
	call.sections = (given & sections) != 0;
	call.memory = (given & memory) != 0;
	call.gaps = (given & gaps) != 0;
	call.steps = (given & steps) != 0;
	call.codegrade = (given & codegrade) != 0;

	// The mode, and whether every option given goes with it.
	const Mode_row *mode = nullptr;
	for (const Mode_row &m : mode_rows)
		if (mode == nullptr && (given & m.selected_by) == m.selected_by)
			mode = &m;
	for (const Option_row &o : option_rows) {
		if ((given & o.flag) == 0 || ((mode->selected_by | mode->takes) & o.flag) != 0)
			continue;
		bool selects = false;
		std::vector<std::string> with;
		for (const Mode_row &m : mode_rows) {
			selects = selects || m.selected_by == o.flag;
			if (m.takes & o.flag)
				with.push_back(m.name);
		}
		if (selects)
			return usage_error(std::string(mode->name) + " does not go with --" + o.name + ": each is a mode of its own");
		return usage_error(std::string("--") + o.name + " goes with " + either(with) + ", not " + mode->name);
	}
	// --compare: two programs, or one (with its arguments) under B's settings.
	const bool settings_b = (given & (env_b | no_random_b | args_b)) != 0;
	if (mode->selected_by == compare && (given & runs) && (given & steps))
		return usage_error("--compare takes --runs or --steps, not both");
	if (mode->selected_by == compare && (given & html) && (given & (runs | steps)))
		return usage_error("--compare --html draws one run of each, not with --runs or --steps");
	if (mode->selected_by == compare && !settings_b && argc - optind != 2)
		return usage_error("--compare takes two programs, or one and a setting of B's (--env-b...)");
	if (call.any_lines && call.runs > max_own_runs)
		return usage_error("--runs with --any-lines takes at most " + std::to_string(max_own_runs) +
		    " runs, which each keep up to " + std::to_string(report::max_lines) + " lines");

	if (std::string missing = platform::unavailable(); !missing.empty())
		return fail(missing);
	// The programs to run: every word left for --check, the two of --compare
	// without B's settings, or else the first, whose arguments the rest are.
	const int programs = mode->several ? argc - optind : mode->selected_by == compare && !settings_b ? 2 : 1;
	std::vector<std::string> names;
	for (int k = optind; k < argc && k < optind + programs; ++k)
		names.push_back(argv[k]);
	// A class: a folder a student, each one submission named by its folder.
	if (!class_folder.empty()) {
		if (!names.empty())
			return usage_error("--class takes its programs from the folders of " + render::quoted(class_folder, 256) +
			    ", not from the command line");
		std::error_code error;
		std::vector<std::string> folders;
		for (const auto &entry : std::filesystem::directory_iterator(class_folder, error)) {
			std::string name = entry.path().filename().string();
			if (name[0] != '.' && entry.is_directory())
				folders.push_back(name);
		}
		if (error)
			return fail("--class " + render::quoted(class_folder, 256) + ": " + error.message());
		if (folders.empty())
			return fail("--class " + render::quoted(class_folder, 256) + ": it holds no folders, one a student");
		std::sort(folders.begin(), folders.end());
		for (const std::string &name : folders) {
			call.names.push_back(name);
			names.push_back(class_folder + "/" + name);
		}
	}
	// Again, only what did not pass before.
	if (!results_file.empty()) {
		std::string text;
		std::vector<std::string> failed;
		if (std::string why = read_small(results_file, text); !why.empty())
			return fail("--only-failed " + why);
		if (std::string why = check::failed_in(text, failed); !why.empty())
			return fail("--only-failed " + render::quoted(results_file, 256) + ": " + why);
		auto did_fail = [&](const std::string &name) { return std::find(failed.begin(), failed.end(), name) != failed.end(); };
		if (!call.names.empty()) {
			std::vector<std::string> kept_names, kept;
			for (std::size_t k = 0; k < names.size(); ++k)
				if (did_fail(call.names[k])) {
					kept_names.push_back(call.names[k]);
					kept.push_back(names[k]);
				}
			call.names = kept_names;
			names = kept;
		} else if (!names.empty()) {
			(void)names.erase(std::remove_if(names.begin(), names.end(), [&](const std::string &name) {
				return !did_fail(name) && !did_fail(call.build.empty() ? find_program(name) : name);
			}), names.end());
		} else {
			names = failed;
		}
		if (names.empty())
			return write_out("nothing to check again: every program passed in " + render::quoted(results_file, 256) + "\n",
			    "the findings");
	}
	// Of several, a results.json each, where {name} says.
	if (!call.gradescope_file.empty() && names.size() > 1) {
		if (call.gradescope_file.find("{name}") == std::string::npos)
			return usage_error("--gradescope of " + std::to_string(names.size()) +
			    " programs needs {name} in its file, for a results.json each");
		std::vector<std::string> files;
		for (std::size_t k = 0; k < names.size(); ++k)
			files.push_back(check::file_for(call.gradescope_file, k < call.names.size() ? call.names[k] : names[k]));
		std::sort(files.begin(), files.end());
		if (auto twice = std::adjacent_find(files.begin(), files.end()); twice != files.end())
			return usage_error("--gradescope " + render::quoted(call.gradescope_file, 256) + " names two programs' results " +
			    render::quoted(*twice, 256));
	}
	if (call.codegrade && (names.size() > 1 || call.json))
		return usage_error(call.json ? std::string("--codegrade's line goes on the standard output, where --json would go")
		                             : "--codegrade gives the points of one program, not of " + std::to_string(names.size()));
	if (names.empty())
		names.push_back(beside_this_tool());
	Picture picture;
	picture.file = call.svg_file;
	// "-" is the standard output, for one document alone; and no two name
	// one file.
	const std::tuple<const char *, std::string, const char *> files[] = {{"--svg", call.svg_file, "the picture"},
	    {"--junit", call.junit_file, "the XML"}, {"--html", call.html_file, "the page"},
	    {"--gradescope", call.gradescope_file, "the results"}, {"--csv", call.csv_file, "the table"}};
	std::string on_stdout;
	for (const auto &[option, file, what] : files) {
		if (file == "-" && call.json)
			return usage_error(std::string(option) + " - puts " + what + " on the standard output, where --json would go");
		if (file == "-" && !on_stdout.empty())
			return usage_error(on_stdout + " - and " + option + " - both put their document on the standard output");
		if (file == "-")
			on_stdout = option;
	}
	for (std::size_t a = 0; a < std::size(files); ++a)
		for (std::size_t b = a + 1; b < std::size(files); ++b) {
			const std::string &one = std::get<1>(files[a]), &other = std::get<1>(files[b]);
			if (!one.empty() && one != "-" && !other.empty() && other != "-" && output::same_file(one, other))
				return usage_error(std::string(std::get<0>(files[a])) + " and " + std::get<0>(files[b]) + " name one file, " +
				    render::quoted(one, 256) + ", which one would overwrite with the other");
		}
	for (const std::string &name : names) {
		// a source, or a student's folder, is checked as it comes: one
		// that is not there, or does not build, is a row of its own
		if (!call.build.empty() || !call.names.empty()) {
			for (const auto &[option, file, what] : {std::tuple{"--junit ", call.junit_file, "the XML"},
				 std::tuple{"--gradescope ", check::file_for(call.gradescope_file, name), "the results"},
				 std::tuple{"--csv ", call.csv_file, "the table"}}) {
				if (file.empty() || file == "-")
					continue;
				if (std::string why = output::clobbers(file, kept_files(name)); !why.empty())
					return usage_error(option + render::quoted(file, 256) + " is " + why + ", which " + what +
					    " would overwrite");
			}
			call.programs.push_back(name);
			continue;
		}
		std::string program = find_program(name);
		// What cannot be run at all: with --check, its row; else the failure.
		std::string refused;
		struct stat program_file;
		if (program.empty()) {
			// a shell runs a name without a slash from PATH only
			struct stat here;
			bool in_folder = name.find('/') == std::string::npos && stat(name.c_str(), &here) == 0 && S_ISREG(here.st_mode);
			refused = render::quoted(name, 256) + ": no such program on PATH" +
			    (in_folder ? " (did you mean ./" + name + "?)" : "");
		} else if (stat(program.c_str(), &program_file) != 0) {
			if (errno != ENOENT)
				refused = render::quoted(program, 256) + ": " + std::strerror(errno);
		} else if (S_ISDIR(program_file.st_mode)) {
			refused = render::quoted(program, 256) + ": is a directory";
		} else if (!S_ISREG(program_file.st_mode)) {
			// Nothing else can be run, and a pipe would hold up whatever opened it.
			refused = render::quoted(program, 256) + ": is not a regular file";
		}
		if (!refused.empty()) {
			if (!mode->several)
				return fail(refused);
			call.programs.push_back(program.empty() ? name : program);
			call.refused.resize(call.programs.size());
			call.refused.back() = refused;
			continue;
		}
		for (const auto &[option, file, what] : {std::tuple{"--svg ", call.svg_file, "the picture"},
			 std::tuple{"--junit ", call.junit_file, "the XML"},
			 std::tuple{"--gradescope ", check::file_for(call.gradescope_file, name), "the results"},
			 std::tuple{"--csv ", call.csv_file, "the table"},
			 std::tuple{"--html ", call.html_file, "the page"}}) {
			if (file.empty() || file == "-")
				continue;
			if (std::string why = output::clobbers(file, kept_files(program)); !why.empty())
				return usage_error(option + render::quoted(file, 256) + " is " + why + ", which " + what +
				    " would overwrite");
		}
		call.programs.push_back(program);
	}
	call.refused.resize(call.programs.size());
	const std::string &program = call.programs[0];
	call.shown = render::quoted(program, 256);
	struct sigaction stop = {}, over = {};
	stop.sa_sigaction = interrupted;
	stop.sa_flags = SA_RESTART | SA_SIGINFO;   // what the mode writes after it goes on
	(void)sigfillset(&stop.sa_mask);
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
		(void)sigaction(sig, &stop, nullptr);
	over.sa_handler = grace_over;
	(void)sigfillset(&over.sa_mask);
	(void)sigaction(SIGALRM, &over, nullptr);
	if (!picture.file.empty() && picture.file != "-")
		if (std::string why = picture.out.begin(picture.file); !why.empty())
			return fail(why);
	// What leaves a run's process group is left to this process, and ended.
	(void)prctl(PR_SET_CHILD_SUBREAPER, 1);
	guard_runs();

	call.command.argv = {program};
	for (int k = optind + programs; k < argc; ++k)
		call.command.argv.push_back(argv[k]);
	call.command.environment = environment;
	call.command.output_limit = report::max_bytes + 1;
	call.command.timeout = seconds;
	call.tool = this_tool();
	call.stop = &caught;
	// B: the second program, or the first under the settings that differ.
	if (mode->selected_by == compare) {
		call.command_b = call.command;
		if (call.programs.size() > 1)
			call.command_b.argv = {call.programs[1]};
		if (given & args_b)
			call.command_b.argv = {call.command.argv[0]};
		call.command_b.argv.insert(call.command_b.argv.end(), arguments_b.begin(), arguments_b.end());
		for (const std::string &set : environment_b) {
			std::string name = set.substr(0, set.find('=') + 1);
			(void)call.command_b.environment.erase(std::remove_if(call.command_b.environment.begin(),
			    call.command_b.environment.end(), [&](const std::string &one) { return one.compare(0, name.size(), name) == 0; }),
			    call.command_b.environment.end());
			call.command_b.environment.push_back(set);
		}
		call.command_b.no_randomisation = (given & no_random_b) != 0;
		call.shown_b = render::quoted(call.command_b.argv[0], 256);
	}
	// The picture "-" takes the place of the text; a picture's file takes its
	// own last, once the text is written, so that it is not there where that
	// failed.
	Rewritten rewritten;
	Output output{[&](const std::string &text, const std::string &what) {
			      if (!on_stdout.empty())
				      return 0;
			      rewritten.last();
			      int status = write_out(text, what);
			      picture.text_failed = picture.text_failed || status != 0;
			      return status;
		      },
	    [&](const std::string &file, const std::string &document) {
		    if (file == "-")
			    for (const auto &[option, named, what] : files)
				    if (named == "-")
					    return write_out(document, what);
		    if (file != picture.file) {
			    // another file (--junit's): put in place at once, whole
			    output::File other;
			    std::string why = other.begin(file);
			    if (why.empty())
				    why = other.write(document);
			    if (why.empty())
				    why = other.commit();
			    return why.empty() ? 0 : fail(why);
		    }
		    if (picture.file == "-")
			    return write_out(document, "the picture");
		    if (std::string why = picture.out.write(document); !why.empty())
			    return fail(why);
		    picture.written = true;
		    return 0;
	    },
	    fail};
	output.so_far = [&](const std::string &text) { return picture.file == "-" ? 0 : rewritten.so_far(text); };
	int status = mode->run(call, output);
	if (picture.written && !picture.text_failed && caught == 0)
		if (std::string why = picture.out.commit(); !why.empty())
			return fail(why);
	return status;
}

} // namespace

int
main(int argc, char **argv)
{
	int status = address_layout(argc, argv);
	if (caught != 0)
		end_now();
	end_strays();
	return status;
}

#else

int
main()
{
	std::fprintf(stderr, "address_layout: needs Linux's /proc, which this system does not have\n");
	return 1;
}

#endif
