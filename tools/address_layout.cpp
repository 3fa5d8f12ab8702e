// address_layout: runs address_report, reads the kernel's map of that very
// process just before it exits, and shows where each of its lines lies.
#include <cstdio>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "layout.h"
#include "runner.h"
#include "steps.h"
#include "study.h"
#include "text.h"

namespace {

// The signal that stopped this tool, if one did.
volatile std::sig_atomic_t caught;

const char usage[] = "usage: address_layout [-hjV] [-e NAME=VALUE] [-n RUNS] [-t SECONDS] [-s FILE]\n"
                     "                      [--steps] [--] [PROGRAM]\n";

const char help[] =
    "Runs PROGRAM (by default the address_report beside this tool), stops it as\n"
    "it is about to exit, and shows where each line of its report lies in the\n"
    "kernel's map of that process.\n"
    "\n"
    "  -s, --svg FILE         also draw the address space into FILE, as SVG\n"
    "  -n, --runs RUNS        run it RUNS times (1 to 1000000) and show how far\n"
    "                         each line moves between runs, and what moves together\n"
    "      --steps            show the run as a timeline: the map at each system call\n"
    "                         that changes it and at each line written, in words\n"
    "  -j, --json             with --runs or --steps: the same figures as JSON\n"
    "  -t, --timeout SECONDS  end the program if it runs longer (default 10)\n"
    "  -e, --env NAME=VALUE   run the program with NAME set to VALUE in its\n"
    "                         environment (not this tool's); repeatable\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the program or its report failed, 2 usage.\n";

// The value getopt_long gives for --steps, which has no short form.
constexpr int steps_option = 0x100 | 'S';

// The most of a process's map that is read: far more than any real one.
constexpr std::size_t max_map_bytes = 16 << 20;

int
fail(const std::string &what)
{
	std::fprintf(stderr, "address_layout: %s\n", what.c_str());
	return 1;
}

int
usage_error(const std::string &what)
{
	std::fprintf(stderr, "address_layout: %s (see --help)\n", what.c_str());
	return 2;
}

// What getopt_long did not take, as the user wrote it.
std::string
offending(char **argv)
{
	return optopt != 0 ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
}

std::string
beside_this_tool()
{
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof self);
	if (n <= 0 || n == static_cast<ssize_t>(sizeof self))
		return "address_report";
	std::string path(self, static_cast<std::size_t>(n));
	return path.substr(0, path.rfind('/') + 1) + "address_report";
}

// Where a link points, or "" where that cannot be had (a path too long).
std::string
link_target(const std::string &link)
{
	char target[PATH_MAX];
	ssize_t n = readlink(link.c_str(), target, sizeof target);
	return n > 0 && n < static_cast<ssize_t>(sizeof target) ? std::string(target, static_cast<std::size_t>(n)) : "";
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

// Whether a picture written to file would overwrite the program to run or
// this tool, however the name reaches it: "" if not, or what it would.
std::string
clobbers(const std::string &file, const std::string &program)
{
	struct stat picture, other;
	if (stat(file.c_str(), &picture) != 0)
		return "";
	auto same = [&](const char *path) {
		return stat(path, &other) == 0 && other.st_dev == picture.st_dev && other.st_ino == picture.st_ino;
	};
	if (same(program.c_str()))
		return "the program to run";
	if (same("/proc/self/exe"))
		return "address_layout itself";
	return "";
}

// Writes a picture to its file: 0, or 1 and why not.
int
draw(const std::string &file, const std::string &svg)
{
	std::ofstream out(file);
	out << svg;
	if (out.flush())
		return 0;
	return fail("cannot write " + report::quoted(file, 256) + ": " + std::strerror(errno));
}

// 32 or 64: the width of the program's pointers, from its ELF header.
unsigned
pointer_bits_of(const std::string &program)
{
	std::string head = read_file(program, 5);
	return head.size() == 5 && head.compare(0, 4, "\x7f" "ELF") == 0 && head[4] == 1 ? 32 : 64;
}

// The machine's virtual address width, where it says it (x86 does, as
// "address sizes : 46 bits physical, 48 bits virtual"); 0 if not.
unsigned
virtual_address_bits()
{
	std::string cpuinfo = read_file("/proc/cpuinfo", 1 << 16);
	std::size_t at = cpuinfo.find(" bits virtual");
	std::size_t from = cpuinfo.find_last_not_of("0123456789", at == std::string::npos || at == 0 ? 0 : at - 1);
	if (at == std::string::npos || from == std::string::npos || from + 1 == at || at - from > 3)
		return 0;
	return static_cast<unsigned>(std::stoul(cpuinfo.substr(from + 1, at - from - 1)));
}

// What a run's exit left, kept by the thread that ran it: run_many gives
// each run's end to done() on that same thread.
struct Held {
	std::string maps, stat, exe;
	std::uint64_t exe_inode = 0;
};
thread_local Held held;

// Runs the program many times at once and shows how far each line moves.
// Each run is held at its exit, where its map and /proc/PID/stat are read.
int
study_runs(Command command, std::size_t runs, bool as_json, const std::string &svg_file,
    const std::string &shown)
{
	command.at_exit = [](pid_t pid) {
		std::string proc = "/proc/" + std::to_string(pid);
		held.maps = read_file(proc + "/maps", max_map_bytes + 1);
		held.stat = read_file(proc + "/stat", 4096);
		held.exe = link_target(proc + "/exe");
		struct stat file;
		held.exe_inode = stat((proc + "/exe").c_str(), &file) == 0 ? file.st_ino : 0;
	};
	std::vector<study::Run> reports;
	reports.reserve(runs);
	study::Failures failed;
	run_many(command, runs, std::thread::hardware_concurrency(), [&](const Ended &ended) {
		Held got = std::move(held);
		held = Held();
		if (caught != 0)
			return;
		report::addresses addresses;
		if (!ended.error.empty())
			++failed["could not be run (" + ended.error + ")"];
		else if (ended.timed_out)
			++failed["did not exit in time"];
		else if (WIFSIGNALED(ended.wait_status))
			++failed["were killed by signal " + std::to_string(WTERMSIG(ended.wait_status))];
		else if (ended.out.size() > report::max_bytes || !report::parse(ended.out, addresses).empty())
			++failed["wrote no report"];
		else {
			std::vector<Mapping> mappings = got.maps.size() <= max_map_bytes ? parse_maps(got.maps)
			                                                                 : std::vector<Mapping>();
			// A report from another process than the one held says
			// nothing of its map.
			if (!text_in_program(join(addresses, mappings), got.exe, got.exe_inode)) {
				study::Run run;
				run.lines = addresses;
				reports.push_back(run);
			} else {
				reports.push_back(study::mapped_run(addresses, mappings, got.stat));
			}
		}
	});
	if (caught != 0)
		return 1;
	study::Subject subject = {command.argv[0], command.environment, true};
	study::Study s = study::make_study(reports, failed, study::read_kernel(), pointer_bits_of(command.argv[0]),
	    subject);
	if (!svg_file.empty() && draw(svg_file, study::svg(s)) != 0)
		return 1;
	if (write_out(as_json ? study::json(s) : study::text(s), "the study") != 0)
		return 1;
	if (reports.empty())
		return fail(shown + ": none of " + std::to_string(runs) + " runs wrote a report");
	return 0;
}

// A time as the user gave it: "10", "0.5".
std::string
seconds(double value)
{
	char text[32];
	(void)std::snprintf(text, sizeof text, "%g", value);
	return text;
}

// Runs the program traced from its exec to its exit and shows each step;
// what was seen is shown even where it did not end well.
int
watch_steps(const Command &command, bool as_json, const std::string &svg_file, const std::string &shown)
{
	steps::Timeline timeline = steps::watch(command);
	if (caught != 0)
		return 1;
	if (!timeline.ended.error.empty())
		return fail(timeline.ended.error);
	if (!svg_file.empty() && draw(svg_file, steps::svg(timeline)) != 0)
		return 1;
	std::string program;
	for (const std::string &line : wrapped("program: " + shown, 100, "    "))
		program += line + "\n";
	if (write_out(as_json ? steps::json(timeline) : program + steps::text(timeline), "the timeline") != 0)
		return 1;
	if (timeline.ended.timed_out)
		return fail(shown + ": did not exit within " + seconds(command.timeout) + " s, and was ended");
	if (WIFSIGNALED(timeline.ended.wait_status))
		return fail(shown + " " + timeline.ended.describe());
	return 0;
}

// What runs when this tool is stopped by a signal is ended first; the tool
// then ends by the signal itself, once nothing is left.
extern "C" void
interrupted(int sig)
{
	caught = sig;
	end_all_runs();
}

int
address_layout(int argc, char **argv)
{
	static const option options[] = {{"svg", required_argument, nullptr, 's'},
	    {"runs", required_argument, nullptr, 'n'}, {"json", no_argument, nullptr, 'j'},
	    {"timeout", required_argument, nullptr, 't'}, {"help", no_argument, nullptr, 'h'},
	    {"env", required_argument, nullptr, 'e'},
	    {"version", no_argument, nullptr, 'V'}, {"steps", no_argument, nullptr, steps_option},
	    {nullptr, 0, nullptr, 0}};
	hold_standard_descriptors();
	std::string svg_file;
	double timeout = 10;
	std::size_t runs = 0;
	bool as_json = false;
	bool watching = false;
	std::vector<std::string> environment;
	opterr = 0;
	for (int c; (c = getopt_long(argc, argv, ":s:n:jt:e:hV", options, nullptr)) != -1;) {
		switch (c) {
		case 'n': {
			char *end;
			errno = 0;
			unsigned long long n = std::strtoull(optarg, &end, 10);
			if (!std::isdigit(static_cast<unsigned char>(optarg[0])) || *end != '\0' || errno != 0 ||
			    n < 1 || n > 1000000)
				return usage_error(std::string("--runs takes a whole number from 1 to 1000000: ") +
				    report::quoted(optarg));
			runs = static_cast<std::size_t>(n);
			break;
		}
		case 'j':
			as_json = true;
			break;
		case 's':
			svg_file = optarg;
			if (svg_file.empty())
				return usage_error("--svg needs a file name");
			break;
		case 't': {
			char *end;
			errno = 0;
			timeout = std::strtod(optarg, &end);
			if (end == optarg || *end != '\0' || errno != 0 || !(timeout > 0) || timeout > 1e6)
				return usage_error(std::string("--timeout takes a number of seconds above 0, up to 1000000: ") +
				    report::quoted(optarg));
			break;
		}
		case steps_option:
			watching = true;
			break;
		case 'e': {
			const char *equals = std::strchr(optarg, '=');
			if (equals == nullptr || equals == optarg)
				return usage_error(std::string("--env takes NAME=VALUE: ") + report::quoted(optarg));
			// the last of a name is the one the program gets, and the one shown
			std::string name(optarg, static_cast<std::size_t>(equals - optarg + 1));
			(void)environment.erase(std::remove_if(environment.begin(), environment.end(),
			    [&](const std::string &set) { return set.compare(0, name.size(), name) == 0; }), environment.end());
			environment.push_back(optarg);
			break;
		}
		case 'h':
			return write_out(std::string(usage) + "\n" + help, "the help");
		case 'V':
			return write_out(std::string("address_layout ") + ADDRESS_REPORT_VERSION + "\n", "the version");
		case ':':
			return usage_error(report::quoted(offending(argv)) + " needs a value");
		default:
			if (std::string given = argv[optind - 1]; optopt != 0 && given.rfind("--", 0) == 0)
				return usage_error(report::quoted(given.substr(0, given.find('='))) + " takes no value");
			return usage_error("unknown option " + report::quoted(offending(argv)));
		}
	}
	if (argc - optind > 1)
		return usage_error("one PROGRAM at the most");
	if (as_json && runs == 0 && !watching)
		return usage_error("--json goes with --runs or --steps");
	if (watching && runs > 0)
		return usage_error("--steps watches one run: it does not go with --runs");
	if (access("/proc/self/maps", R_OK) != 0)
		return fail("needs Linux's /proc, which is not mounted here");
	std::string name = optind < argc ? argv[optind] : beside_this_tool();
	std::string program = find_program(name);
	if (program.empty())
		return fail(report::quoted(name, 256) + ": no such program on PATH");
	std::string shown = report::quoted(program, 256);
	struct stat program_file;
	if (stat(program.c_str(), &program_file) == 0 && S_ISDIR(program_file.st_mode))
		return fail(shown + ": is a directory");
	// Nothing else can be run, and a pipe would hold up whatever opened it.
	if (stat(program.c_str(), &program_file) == 0 && !S_ISREG(program_file.st_mode))
		return fail(shown + ": is not a regular file");
	if (!svg_file.empty()) {
		if (std::string why = clobbers(svg_file, program); !why.empty())
			return usage_error("--svg " + report::quoted(svg_file, 256) + " is " + why +
			    ", which the picture would overwrite");
	}
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
		(void)signal(sig, interrupted);
	// What leaves a run's process group is left to this process, and ended.
	(void)prctl(PR_SET_CHILD_SUBREAPER, 1);
	guard_runs();

	Command command;
	command.argv = {program};
	command.environment = environment;
	command.output_limit = report::max_bytes + 1;
	command.timeout = timeout;
	if (runs > 0)
		return study_runs(command, runs, as_json, svg_file, shown);
	if (watching)
		return watch_steps(command, as_json, svg_file, shown);

	std::string maps, exe;
	std::uint64_t exe_inode = 0;
	command.at_exit = [&](pid_t pid) {
		std::string proc = "/proc/" + std::to_string(pid);
		maps = read_file(proc + "/maps", max_map_bytes + 1);
		exe = link_target(proc + "/exe");
		struct stat file;
		if (stat((proc + "/exe").c_str(), &file) == 0)
			exe_inode = file.st_ino;
	};
	Ended ended = run(command);
	if (caught != 0)
		return 1;
	if (!ended.error.empty())
		return fail(ended.error);
	if (ended.timed_out)
		return fail(shown + ": did not exit within " + seconds(timeout) + " s, and was ended");
	report::addresses addresses;
	std::string why = ended.out.size() > report::max_bytes
	    ? "more than " + std::to_string(report::max_bytes) + " bytes of output"
	    : report::parse(ended.out, addresses);
	if (!why.empty())
		return fail(shown + ": not an address report: " + why +
		    (WIFSIGNALED(ended.wait_status) ? " (it " + ended.describe() + ")" : ""));
	if (maps.empty())
		return fail(shown + ": its map could not be read before it exited");
	if (maps.size() > max_map_bytes)
		return fail(shown + ": its map is larger than " + human_size(max_map_bytes));
	Layout layout = join(addresses, parse_maps(maps));
	layout.user_end = user_space_end(layout.mappings, pointer_bits_of(exe.empty() ? program : exe),
	    virtual_address_bits(), sizeof(void *) == 8);
	if (!text_in_program(layout, exe, exe_inode))
		return fail(shown + ": the report came from another process: its TEXT line is not in the code of " +
		    report::quoted(exe, 256));

	if (!svg_file.empty() && draw(svg_file, svg(layout)) != 0)
		return 1;
	if (write_out(table(layout), "the table") != 0)
		return 1;
	if (WIFSIGNALED(ended.wait_status))
		return fail(shown + " " + ended.describe() + " after its report");
	return 0;
}

} // namespace

int
main(int argc, char **argv)
{
	int status = address_layout(argc, argv);
	end_strays();
	if (caught != 0) {
		(void)std::signal(caught, SIG_DFL);
		(void)std::raise(caught);
	}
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
