// address_layout: runs address_report, reads the kernel's map of that very
// process just before it exits, and shows where each of its lines lies.
#include <cstdio>
#include <string>

#if defined(__linux__)
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <thread>

#include "layout.h"
#include "runner.h"
#include "study.h"

namespace {

const char usage[] = "usage: address_layout [-hjV] [-n RUNS] [-t SECONDS] [-s FILE] [--] [PROGRAM]\n";

const char help[] =
    "Runs PROGRAM (by default the address_report beside this tool), stops it as\n"
    "it is about to exit, and shows where each line of its report lies in the\n"
    "kernel's map of that process.\n"
    "\n"
    "  -s, --svg FILE         also draw the address space into FILE, as SVG\n"
    "  -n, --runs RUNS        run it RUNS times (1 to 1000000) and show how far\n"
    "                         each line moves between runs, and what moves together\n"
    "  -j, --json             with --runs: the same figures as JSON\n"
    "  -t, --timeout SECONDS  end the program if it runs longer (default 10)\n"
    "  -h, --help             show this help and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 the program or its report failed, 2 usage.\n";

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
	std::fprintf(stderr, "address_layout: %s\n%s", what.c_str(), usage);
	return 2;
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

std::string
link_target(const std::string &link)
{
	char target[PATH_MAX];
	ssize_t n = readlink(link.c_str(), target, sizeof target);
	return n > 0 && n < static_cast<ssize_t>(sizeof target) ? std::string(target, static_cast<std::size_t>(n)) : "";
}

// 32 or 64: the width of the program's pointers, from its ELF header.
unsigned
pointer_bits_of(const std::string &program)
{
	std::string head = read_file(program, 5);
	return head.size() == 5 && head.compare(0, 4, "\x7f" "ELF") == 0 && head[4] == 1 ? 32 : 64;
}

// Runs the program many times at once and shows how far each line moves.
int
study_runs(const Command &command, std::size_t runs, bool as_json, const std::string &svg_file,
    const std::string &shown)
{
	std::vector<report::addresses> reports;
	reports.reserve(runs);
	study::Failures failed;
	run_many(command, runs, std::thread::hardware_concurrency(), [&](const Ended &ended) {
		report::addresses addresses;
		if (!ended.error.empty())
			++failed["could not be run (" + ended.error + ")"];
		else if (ended.timed_out)
			++failed["did not exit in time"];
		else if (WIFSIGNALED(ended.wait_status))
			++failed["were killed by signal " + std::to_string(WTERMSIG(ended.wait_status))];
		else if (ended.out.size() > report::max_bytes || !report::parse(ended.out, addresses).empty())
			++failed["wrote no report"];
		else
			reports.push_back(addresses);
	});
	study::Study s = study::make_study(reports, failed, study::read_kernel(), pointer_bits_of(command.argv[0]));
	if (!svg_file.empty()) {
		std::ofstream out(svg_file);
		out << study::svg(s);
		if (!out.flush())
			return fail("cannot write " + report::quoted(svg_file, 256) + ": " + std::strerror(errno));
	}
	std::string text = as_json ? study::json(s) : "program: " + shown + "\n" + study::text(s);
	if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
		return fail(std::string("cannot write the study: ") + std::strerror(errno));
	if (reports.empty())
		return fail(shown + ": none of " + std::to_string(runs) + " runs wrote a report");
	return 0;
}

// What is left running when this tool is stopped by a signal is ended first.
extern "C" void
interrupted(int sig)
{
	end_all_runs();
	(void)signal(sig, SIG_DFL);
	(void)raise(sig);
}

} // namespace

int
main(int argc, char **argv)
{
	static const option options[] = {{"svg", required_argument, nullptr, 's'},
	    {"runs", required_argument, nullptr, 'n'}, {"json", no_argument, nullptr, 'j'},
	    {"timeout", required_argument, nullptr, 't'}, {"help", no_argument, nullptr, 'h'},
	    {"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
	std::string svg_file;
	double timeout = 10;
	std::size_t runs = 0;
	bool as_json = false;
	opterr = 0;
	for (int c; (c = getopt_long(argc, argv, ":s:n:jt:hV", options, nullptr)) != -1;) {
		switch (c) {
		case 'n': {
			char *end;
			errno = 0;
			unsigned long long n = std::strtoull(optarg, &end, 10);
			if (end == optarg || *end != '\0' || errno != 0 || optarg[0] == '-' || n < 1 || n > 1000000)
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
			break;
		case 't': {
			char *end;
			errno = 0;
			timeout = std::strtod(optarg, &end);
			if (end == optarg || *end != '\0' || errno != 0 || !(timeout > 0) || timeout > 1e6)
				return usage_error(std::string("--timeout takes a number of seconds above 0: ") +
				    report::quoted(optarg));
			break;
		}
		case 'h':
			std::printf("%s\n%s", usage, help);
			return std::fflush(stdout) == 0 ? 0 : 1;
		case 'V':
			std::printf("address_layout %s\n", ADDRESS_REPORT_VERSION);
			return std::fflush(stdout) == 0 ? 0 : 1;
		case ':':
			return usage_error(std::string(argv[optind - 1]) + " needs a value");
		default:
			return usage_error("unknown option " + report::quoted(argv[optind - 1]));
		}
	}
	if (argc - optind > 1)
		return usage_error("one PROGRAM at the most");
	if (as_json && runs == 0)
		return usage_error("--json goes with --runs");
	if (access("/proc/self/maps", R_OK) != 0)
		return fail("needs Linux's /proc, which is not mounted here");
	std::string name = optind < argc ? argv[optind] : beside_this_tool();
	std::string program = find_program(name);
	if (program.empty())
		return fail(report::quoted(name, 256) + ": no such program on PATH");
	std::string shown = report::quoted(program, 256);
	for (int sig : {SIGINT, SIGTERM, SIGHUP})
		(void)signal(sig, interrupted);

	Command command;
	command.argv = {program};
	command.output_limit = report::max_bytes + 1;
	command.timeout = timeout;
	if (runs > 0)
		return study_runs(command, runs, as_json, svg_file, shown);

	std::string maps, exe;
	command.at_exit = [&](pid_t pid) {
		std::string proc = "/proc/" + std::to_string(pid);
		maps = read_file(proc + "/maps", max_map_bytes + 1);
		exe = link_target(proc + "/exe");
	};
	Ended ended = run(command);
	if (!ended.error.empty())
		return fail(ended.error);
	if (ended.timed_out)
		return fail(shown + ": did not exit within " + std::to_string(static_cast<long>(std::ceil(timeout))) +
		    " s, and was ended");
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
	if (!text_in_program(layout, exe))
		return fail(shown + ": the report came from another process: its TEXT line is not in the code of " +
		    report::quoted(exe, 256));

	if (!svg_file.empty()) {
		std::ofstream out(svg_file);
		out << svg(layout);
		if (!out.flush())
			return fail("cannot write " + report::quoted(svg_file, 256) + ": " + std::strerror(errno));
	}
	std::string text = table(layout);
	if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
		return fail(std::string("cannot write the table: ") + std::strerror(errno));
	if (WIFSIGNALED(ended.wait_status))
		return fail(shown + " " + ended.describe() + " after its report");
	return 0;
}

#else

int
main()
{
	std::fprintf(stderr, "address_layout: needs Linux's /proc, which this system does not have\n");
	return 1;
}

#endif
