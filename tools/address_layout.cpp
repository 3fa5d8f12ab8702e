// address_layout: runs address_report, reads the kernel's map of that very
// process just before it exits, and shows where each of its lines lies.
//
//	address_layout [--svg FILE] [PROGRAM]
//
// PROGRAM defaults to the address_report built beside this tool.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "layout.h"
#if defined(__linux__)
#include "trace_exit.h"
#endif

#if defined(__linux__)
#include <sys/ptrace.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

std::string
read_fd(int fd)
{
	std::string text;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		text.append(buf, static_cast<std::size_t>(n));
	return text;
}

// Runs the program traced and stops it at its exit, where its address space
// is still whole. Returns "" or what went wrong.
std::string
run_to_exit(const std::string &program, std::string &report, std::string &maps)
{
	// A file, not a pipe: a program that writes more than a pipe holds must
	// not stall before its exit.
	std::FILE *out = std::tmpfile();
	if (out == nullptr)
		return std::strerror(errno);
	pid_t pid = fork();
	if (pid < 0)
		return std::strerror(errno);
	if (pid == 0) {
		(void)dup2(fileno(out), STDOUT_FILENO);
		(void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
		std::fprintf(stderr, "address_layout: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
		_exit(127);
	}
	int status = trace_to_exit(pid, [&](pid_t stopped) {
		std::ifstream in("/proc/" + std::to_string(stopped) + "/maps");
		std::ostringstream text;
		text << in.rdbuf();
		maps = text.str();
	});
	if (status == -1) {
		(void)std::fclose(out);
		return std::string("it could not be traced: ") + std::strerror(errno);
	}
	(void)lseek(fileno(out), 0, SEEK_SET);
	report = read_fd(fileno(out));
	(void)std::fclose(out);
	if (maps.empty())
		return "its map could not be read before it exited";
	return "";
}

std::string
beside_this_tool()
{
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
	if (n <= 0)
		return "address_report";
	std::string path(self, static_cast<std::size_t>(n));
	std::size_t slash = path.rfind('/');
	return path.substr(0, slash == std::string::npos ? 0 : slash) + "/address_report";
}

} // namespace

int
main(int argc, char **argv)
{
	std::string svg_file, program;
	for (int i = 1; i < argc; ++i) {
		std::string arg = argv[i];
		if (arg == "--svg" && i + 1 < argc)
			svg_file = argv[++i];
		else if (!arg.empty() && arg[0] != '-' && program.empty())
			program = arg;
		else {
			std::fprintf(stderr, "usage: address_layout [--svg FILE] [PROGRAM]\n");
			return 2;
		}
	}
	if (access("/proc/self/maps", R_OK) != 0) {
		std::fprintf(stderr, "address_layout: needs Linux's /proc, which is not mounted here\n");
		return 1;
	}
	if (program.empty())
		program = beside_this_tool();
	if (access(program.c_str(), X_OK) != 0) {
		std::fprintf(stderr, "address_layout: %s: %s\n", program.c_str(), std::strerror(errno));
		return 1;
	}

	std::string report, maps, why = run_to_exit(program, report, maps);
	std::vector<Sample> samples;
	if (why.empty())
		samples = parse_report(report, why);
	if (!why.empty()) {
		std::fprintf(stderr, "address_layout: %s: %s\n", program.c_str(), why.c_str());
		return 1;
	}
	std::vector<Mapping> mappings = parse_maps(maps);
	join(samples, mappings);
	if (!svg_file.empty()) {
		std::ofstream out(svg_file);
		out << svg(samples, mappings);
		if (!out.flush()) {
			std::fprintf(stderr, "address_layout: cannot write %s\n", svg_file.c_str());
			return 1;
		}
	}
	std::fputs(table(samples, mappings).c_str(), stdout);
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
