// The runs the checker makes: traced ones, with stdout a file, a pipe and a
// terminal; with arguments; with stdout failing; with allocations refused.
#include "modes/check/check.h"
#include "modes/check/check_rules.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <elf.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <thread>

namespace check {

namespace {

enum class Out { file, pipe, terminal, dev_full, closed, reader_gone };

// Reads a descriptor from a thread of its own while the program runs, so
// that a program that writes more than a pipe or a terminal holds does not
// wait for ever; keeps the first limit bytes, and past them closes it, as a
// reader that has had enough does. Closes it in the end.
class Drain {
public:
	Drain(int fd, std::size_t limit) : fd(fd)
	{
		thread = std::thread([this, limit] {
			char buf[4096];
			for (;;) {
				pollfd ready = {this->fd, POLLIN, 0};
				if (poll(&ready, 1, 50) == 0) {
					if (stop)
						break;
					continue;
				}
				ssize_t n = read(this->fd, buf, sizeof buf);
				if (n < 0 && (errno == EINTR || errno == EAGAIN))
					continue;
				if (n <= 0 || (text.size() >= limit && n > 0))
					break;
				text.append(buf, std::min(static_cast<std::size_t>(n), limit - text.size()));
			}
			(void)close(this->fd);
		});
	}
	// What it read, once the program has ended.
	std::string
	finish()
	{
		stop = true;
		if (thread.joinable())
			thread.join();
		return text;
	}
	~Drain() { (void)finish(); }
	Drain(const Drain &) = delete;
	Drain &operator=(const Drain &) = delete;

private:
	int fd;
	std::atomic<bool> stop{false};
	std::string text;
	std::thread thread;
};

// Runs command with its stdout as asked; what reached it is in Run::out
// where it can be read back.
Run
run_with(Command command, Out kind, const std::string &what)
{
	Run r;
	r.what = what;
	int read_end = -1, write_end = -1;
	switch (kind) {
	case Out::file:
		break;
	case Out::closed:
		command.stdout_closed = true;
		break;
	case Out::pipe:
	case Out::reader_gone: {
		int p[2];
		if (pipe2(p, O_CLOEXEC) != 0) {
			r.ended.error = std::string("cannot make a pipe: ") + std::strerror(errno);
			return r;
		}
		read_end = p[0];
		write_end = p[1];
		if (kind == Out::reader_gone) {
			(void)close(read_end);
			read_end = -1;
		}
		break;
	}
	case Out::terminal:
		read_end = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		if (read_end >= 0 && grantpt(read_end) == 0 && unlockpt(read_end) == 0)
			write_end = open(ptsname(read_end), O_WRONLY | O_NOCTTY | O_CLOEXEC);
		break;
	case Out::dev_full:
		write_end = open("/dev/full", O_WRONLY | O_CLOEXEC);
		break;
	}
	if (kind != Out::file && kind != Out::closed && write_end < 0) {
		r.ended.error = "cannot open its stdout (" + what + "): " + std::strerror(errno);
		if (read_end >= 0)
			(void)close(read_end);
		return r;
	}
	command.stdout_fd = write_end;
	r.traced = command.traced();
	std::optional<Drain> drain;
	if (read_end >= 0) {
		(void)fcntl(read_end, F_SETFL, O_NONBLOCK);
		drain.emplace(read_end, command.output_limit > 0 ? command.output_limit : report::max_bytes + 1);
	}
	r.ended = run(command);
	if (write_end >= 0)
		(void)close(write_end);
	r.out = r.ended.out;
	if (drain)
		r.out = drain->finish();
	return r;
}

// A run traced at each system call and at its exit.
Run
traced(const Command &base, Out kind, const std::string &what, const Elf_file &elf)
{
	Command command = base;
	Run r;
	command.at_syscall = [&](pid_t pid, const Syscall &call) {
		++r.stops;
		r.watch.see(pid, call);
	};
	command.at_exit = [&](pid_t pid) {
		Proc_view view = read_proc(pid);
		r.at_exit = true;
		r.maps = std::move(view.maps);
		r.exe = std::move(view.exe);
		r.exe_inode = view.exe_inode;
		if (elf.error.empty())
			r.bias = load_bias(pid, elf);
		report::addresses a;
		if (lenient(r.watch.all(), a))
			r.static_bytes = read_memory(pid, a[report::static_data], 4);
	};
	Run done = run_with(command, kind, what);
	done.stops = r.stops;
	done.watch = std::move(r.watch);
	done.at_exit = r.at_exit;
	done.maps = std::move(r.maps);
	done.exe = std::move(r.exe);
	done.exe_inode = r.exe_inode;
	done.bias = r.bias;
	done.static_bytes = std::move(r.static_bytes);
	// A terminal turns each newline into two bytes on its way: what the
	// program wrote is what the watch saw, where it saw it.
	if (kind == Out::terminal) {
		done.out = done.watch.all();
		done.out_seen = done.stops > 0 && !done.watch.truncated;
	}
	return done;
}

// Why the process that runs the program is not the program's own, or "":
// a program for another machine is run by an emulator, whose system calls
// and map they would be.
std::string
emulated(const Elf_file &elf)
{
	if (!elf.error.empty())
		return "";
	std::initializer_list<unsigned> native =
#if defined(__x86_64__)
	    {EM_X86_64, EM_386};
#elif defined(__i386__)
	    {EM_386};
#elif defined(__aarch64__)
	    {EM_AARCH64, EM_ARM};
#elif defined(__arm__)
	    {EM_ARM};
#elif defined(__riscv)
	    {EM_RISCV};
#elif defined(__s390x__)
	    {EM_S390};
#elif defined(__powerpc64__)
	    {EM_PPC64};
#elif defined(__powerpc__)
	    {EM_PPC};
#else
	    {elf.machine};   // not known here: taken as this machine's
#endif
	for (unsigned m : native)
		if (m == elf.machine)
			return "";
	return "a program for another machine (ELF machine " + std::to_string(elf.machine) +
	    "), run here by an emulator, whose system calls and map these would be";
}

// Why allocations cannot be refused in this program, or "".
std::string
cannot_refuse(const Observed &seen, const std::string &library, const std::string &no_library)
{
	if (!seen.foreign.empty())
		return seen.foreign;
	if (!seen.elf.error.empty())
		return "not an ELF file here (" + seen.elf.error + "): nothing can be preloaded into it";
	if (!seen.elf.dynamic)
		return "a static program: nothing can be preloaded into it";
	if (seen.elf.symbols.count("__asan_init") != 0)
		return "built with AddressSanitizer, whose allocator must come first: none can be preloaded";
	if (seen.elf.bits != 8 * sizeof(void *))
		return "a " + std::to_string(seen.elf.bits) + "-bit program: the library here is for " +
		    std::to_string(8 * sizeof(void *)) + "-bit ones";
	if (library.empty())
		return no_library.empty() ? "no allocation-refusing library here" : no_library;
	return "";
}

} // namespace

std::string
check(const Command &command, const std::string &refuse_library, const std::string &no_library,
    std::vector<Finding> &findings)
{
	Observed seen;
	seen.program = command.argv.empty() ? "" : command.argv[0];
	seen.elf = read_elf(seen.program, {"main", "static_data", "print_stack", "write_report_line", "__asan_init"});
	seen.pointer_bits = seen.elf.error.empty() ? seen.elf.bits : 8 * sizeof(void *);
	seen.timeout = command.timeout;
	seen.foreign = emulated(seen.elf);

	seen.plain.push_back(traced(command, Out::file, "with stdout a file", seen.elf));
	const Ended &first = seen.plain[0].ended;
	if (!first.error.empty())
		return first.error;
	seen.ended_in_time = !first.timed_out;
	if (seen.ended_in_time) {
		seen.plain.push_back(traced(command, Out::pipe, "with stdout a pipe", seen.elf));
		seen.plain.push_back(traced(command, Out::terminal, "with stdout a terminal", seen.elf));

		for (const std::vector<std::string> &args :
		    {std::vector<std::string>{"2"}, {"-n", "3", "--help", "", "hello world", "2", "*"}}) {
			Command with = command;
			with.argv.insert(with.argv.end(), args.begin(), args.end());
			std::string shown;
			for (const std::string &a : args)
				shown += " " + render::quoted(a);
			seen.arguments.push_back(run_with(with, Out::file, "with the arguments" + shown));
		}

		seen.output_fails.push_back(run_with(command, Out::dev_full, "with stdout on /dev/full"));
		seen.output_fails.push_back(run_with(command, Out::closed, "with stdout closed"));
		seen.output_fails.push_back(run_with(command, Out::reader_gone, "with stdout a pipe whose reader has gone"));

		seen.refused_skip = cannot_refuse(seen, refuse_library, no_library);
		if (seen.refused_skip.empty()) {
			struct {
				const char *mode, *what;
			} const refusals[] = {{"first", "with its first allocation refused"},
			    {"second", "with its second allocation refused"}, {"all", "with every allocation refused"}};
			for (const auto &r : refusals) {
				Command refusing = command;
				refusing.environment.push_back("LD_PRELOAD=" + refuse_library);
				refusing.environment.push_back(std::string("ADDRESS_LAYOUT_REFUSE=") + r.mode);
				seen.refused.push_back(run_with(refusing, Out::file, r.what));
			}
		}
	}
	findings = judge(seen);
	return "";
}

bool
any_failed(const std::vector<Finding> &findings)
{
	for (const Finding &f : findings)
		if (f.result == Result::fail)
			return true;
	return false;
}

} // namespace check
