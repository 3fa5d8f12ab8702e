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

#include "modes/check/check.h"
#include "proc/elf_file.h"
#include "modes/place/inside.h"
#include "modes/place/layout.h"
#include "process/runner.h"
#include "modes/steps/steps.h"
#include "modes/study/study.h"
#include "modes/study/study_runs.h"
#include "render/text.h"

namespace {

// The signal that stopped this tool, if one did.
volatile std::sig_atomic_t caught;

const char usage[] = "usage: address_layout [-chjV] [-e NAME=VALUE] [-n RUNS] [-t SECONDS] [-s FILE]\n"
                     "                      [--steps] [--any-lines] [--sections] [--memory] [--gaps]\n"
                     "                      [--at ADDRESS]... [--] [PROGRAM]\n";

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
    "  -c, --check            judge whether PROGRAM does what address_report does,\n"
    "                         rule by rule: pass, FAIL or skip, and why\n"
    "  -j, --json             with --runs, --steps or --check: the same as JSON\n"
    "      --any-lines        read lines of the program's own, LABEL: 0xHEX, any\n"
    "                         number of them, instead of address_report's six\n"
    "      --sections         also list the sections of the program's file, where the\n"
    "                         run placed them\n"
    "      --memory           also list every mapping's size, resident, dirty and\n"
    "                         swapped memory (smaps), and the kernel's totals (status)\n"
    "      --gaps             also list the holes between the mappings, with their sizes\n"
    "      --at ADDRESS       also explain ADDRESS (hexadecimal, 0x optional) in the\n"
    "                         held process: mapping, symbol, section, offsets; repeatable\n"
    "  -t, --timeout SECONDS  end the program if it runs longer (default 10)\n"
    "  -e, --env NAME=VALUE   run the program with NAME set to VALUE in its\n"
    "                         environment (not this tool's); repeatable\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the program or its report failed (with --check: a\n"
    "rule failed), 2 usage.\n";

// The value getopt_long gives for --steps, which has no short form.
constexpr int steps_option = 0x100 | 'S';
constexpr int any_lines_option = 0x100 | 'A';
constexpr int sections_option = 0x100 | 's';
constexpr int memory_option = 0x100 | 'm';
constexpr int gaps_option = 0x100 | 'g';
constexpr int at_option = 0x100 | 'a';

// The most addresses --at explains in one run.
constexpr std::size_t max_at = 64;

// The most runs a study of a program's own lines keeps.
constexpr std::size_t max_own_runs = 100000;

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
	return fail("cannot write " + render::quoted(file, 256) + ": " + std::strerror(errno));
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

// Runs the program many times at once and shows how far each line moves.
int
study_runs(const Command &command, std::size_t runs, bool as_json, const std::string &svg_file,
    const std::string &shown, bool any_lines)
{
	study::Study s = study::run_study(command, runs, any_lines, caught);
	if (caught != 0)
		return 1;
	if (!svg_file.empty() && draw(svg_file, study::svg(s)) != 0)
		return 1;
	if (write_out(as_json ? study::json(s) : study::text(s), "the study") != 0)
		return 1;
	if (s.runs == 0)
		return fail(shown + ": none of " + std::to_string(runs) + " runs wrote " +
		    (any_lines ? "lines of the form LABEL: 0xHEX" : "a report"));
	return 0;
}

// The library --check preloads to refuse allocations: where it is installed,
// ../libexec/address_layout from this tool's directory, or in a build tree,
// libexec/address_layout; "" where there is none.
std::string
refusing_library()
{
	std::string tool = beside_this_tool();
	std::string dir = tool.substr(0, tool.rfind('/') + 1);
	for (const char *place : {"../libexec/address_layout/refuse_alloc.so", "libexec/address_layout/refuse_alloc.so"})
		if (!dir.empty() && access((dir + place).c_str(), R_OK) == 0)
			return dir + place;
	return "";
}

// Judges the program by every rule; 1 if one failed.
int
check_program(const Command &command, bool as_json, const std::string &program, const std::string &shown)
{
	std::string library = refusing_library();
	std::vector<check::Finding> findings;
	std::string why = check::check(command, library,
	    library.empty() ? "the library that refuses allocations is not installed beside this tool" : "", findings);
	if (caught != 0)
		return 1;
	if (!why.empty())
		return fail(why);
	if (write_out(as_json ? check::json(program, findings) : check::text(shown, findings), "the findings") != 0)
		return 1;
	return check::any_failed(findings) ? 1 : 0;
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
	    {"check", no_argument, nullptr, 'c'}, {"any-lines", no_argument, nullptr, any_lines_option},
	    {"sections", no_argument, nullptr, sections_option}, {"memory", no_argument, nullptr, memory_option},
	    {"gaps", no_argument, nullptr, gaps_option}, {"at", required_argument, nullptr, at_option},
	    {nullptr, 0, nullptr, 0}};
	hold_standard_descriptors();
	std::string svg_file;
	double timeout = 10;
	std::size_t runs = 0;
	bool as_json = false;
	bool watching = false;
	bool checking = false;
	bool any_lines = false;
	Table_parts parts;
	std::vector<std::uint64_t> at;
	std::vector<std::string> environment;
	opterr = 0;
	for (int c; (c = getopt_long(argc, argv, ":s:n:jt:e:hVc", options, nullptr)) != -1;) {
		switch (c) {
		case 'n': {
			char *end;
			errno = 0;
			unsigned long long n = std::strtoull(optarg, &end, 10);
			if (!std::isdigit(static_cast<unsigned char>(optarg[0])) || *end != '\0' || errno != 0 ||
			    n < 1 || n > 1000000)
				return usage_error(std::string("--runs takes a whole number from 1 to 1000000: ") +
				    render::quoted(optarg));
			runs = static_cast<std::size_t>(n);
			break;
		}
		case 'j':
			as_json = true;
			break;
		case 'c':
			checking = true;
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
				    render::quoted(optarg));
			break;
		}
		case steps_option:
			watching = true;
			break;
		case any_lines_option:
			any_lines = true;
			break;
		case sections_option:
			parts.sections = true;
			break;
		case memory_option:
			parts.memory = true;
			break;
		case gaps_option:
			parts.gaps = true;
			break;
		case at_option: {
			const char *digits = optarg[0] == '0' && (optarg[1] == 'x' || optarg[1] == 'X') ? optarg + 2 : optarg;
			char *end;
			errno = 0;
			unsigned long long a = std::strtoull(digits, &end, 16);
			if (!std::isxdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' || errno != 0)
				return usage_error(std::string("--at takes a hexadecimal address: ") + render::quoted(optarg));
			if (at.size() == max_at)
				return usage_error("--at is given at most " + std::to_string(max_at) + " times");
			at.push_back(a);
			break;
		}
		case 'e': {
			const char *equals = std::strchr(optarg, '=');
			if (equals == nullptr || equals == optarg)
				return usage_error(std::string("--env takes NAME=VALUE: ") + render::quoted(optarg));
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
			return usage_error(render::quoted(offending(argv)) + " needs a value");
		default:
			if (std::string given = argv[optind - 1]; optopt != 0 && given.rfind("--", 0) == 0)
				return usage_error(render::quoted(given.substr(0, given.find('='))) + " takes no value");
			return usage_error("unknown option " + render::quoted(offending(argv)));
		}
	}
	if (argc - optind > 1)
		return usage_error("one PROGRAM at the most");
	if (as_json && runs == 0 && !watching && !checking)
		return usage_error("--json goes with --runs, --steps or --check");
	if (watching && runs > 0)
		return usage_error("--steps watches one run: it does not go with --runs");
	if (checking && (runs > 0 || watching || !svg_file.empty()))
		return usage_error("--check goes with none of --runs, --steps and --svg");
	if (checking && any_lines)
		return usage_error("--any-lines does not go with --check, which judges address_report's six lines");
	if (watching && any_lines)
		return usage_error("--any-lines goes with one run or --runs, not --steps");
	if (any_lines && runs > max_own_runs)
		return usage_error("--runs with --any-lines takes at most " + std::to_string(max_own_runs) +
		    " runs, which each keep up to " + std::to_string(report::max_lines) + " lines");
	if ((parts.sections || parts.memory || parts.gaps || !at.empty()) && (runs > 0 || watching || checking))
		return usage_error("--sections, --memory, --gaps and --at go with one run, not with --runs, --steps or --check");
	if (access("/proc/self/maps", R_OK) != 0)
		return fail("needs Linux's /proc, which is not mounted here");
	std::string name = optind < argc ? argv[optind] : beside_this_tool();
	std::string program = find_program(name);
	if (program.empty())
		return fail(render::quoted(name, 256) + ": no such program on PATH");
	std::string shown = render::quoted(program, 256);
	struct stat program_file;
	if (stat(program.c_str(), &program_file) == 0 && S_ISDIR(program_file.st_mode))
		return fail(shown + ": is a directory");
	// Nothing else can be run, and a pipe would hold up whatever opened it.
	if (stat(program.c_str(), &program_file) == 0 && !S_ISREG(program_file.st_mode))
		return fail(shown + ": is not a regular file");
	if (!svg_file.empty()) {
		if (std::string why = clobbers(svg_file, program); !why.empty())
			return usage_error("--svg " + render::quoted(svg_file, 256) + " is " + why +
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
	if (checking)
		return check_program(command, as_json, program, shown);
	if (runs > 0)
		return study_runs(command, runs, as_json, svg_file, shown, any_lines);
	if (watching)
		return watch_steps(command, as_json, svg_file, shown);

	Proc_view held;
	unsigned pointer_bits = pointer_bits_of(program);
	place::Watch inside(pointer_bits / 8, at);
	command.at_syscall = [&](pid_t pid, const Syscall &call) { inside.see(pid, call); };
	command.at_exit = [&](pid_t pid) {
		held = read_proc(pid);
		inside.at_exit(pid, held.maps);
	};
	Ended ended = run(command);
	if (caught != 0)
		return 1;
	if (!ended.error.empty())
		return fail(ended.error);
	if (ended.timed_out)
		return fail(shown + ": did not exit within " + seconds(timeout) + " s, and was ended");
	report::addresses addresses;
	std::vector<report::Line> own;
	pointer_bits = pointer_bits_of(held.exe.empty() ? program : held.exe);
	std::string why = ended.out.size() > report::max_bytes
	    ? "more than " + std::to_string(report::max_bytes) + " bytes of output"
	    : any_lines ? report::parse_any(ended.out, own, "\n", pointer_bits / 8)
	    : report::parse(ended.out, addresses);
	if (!why.empty())
		return fail(shown + (any_lines ? ": " : ": not an address report: ") + why +
		    (WIFSIGNALED(ended.wait_status) ? " (it " + ended.describe() + ")" : ""));
	if (held.maps.empty())
		return fail(shown + ": its map could not be read before it exited");
	if (held.maps.size() > max_map_bytes)
		return fail(shown + ": its map is larger than " + human_size(max_map_bytes));
	std::vector<Mapping> mappings = parse_maps(held.maps);
	Layout layout = any_lines ? join(std::move(own), mappings) : join(addresses, mappings);
	layout.user_end = user_space_end(layout.mappings, pointer_bits, virtual_address_bits(), sizeof(void *) == 8);
	if (has_text(layout) && !text_in_program(layout, held.exe, held.exe_inode))
		return fail(shown + ": the report came from another process: its TEXT line is not in the code of " +
		    render::quoted(held.exe, 256));

	place::explain(layout, inside, held.exe, held.exe_inode, pointer_bits / 8);

	if (!svg_file.empty() && draw(svg_file, svg(layout)) != 0)
		return 1;
	if (write_out(table(layout, parts), "the table") != 0)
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
