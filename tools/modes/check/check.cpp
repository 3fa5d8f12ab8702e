// The runs the checker makes: traced ones, with stdout a file, a pipe and a
// terminal; with arguments; with stdout failing; with allocations refused.
#include "modes/check/check.h"
#include "modes/check/check_rules.h"
#include "proc/held_process.h"
#include "proc/platform.h"
#include "process/allocation_refuser.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <elf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cerrno>
#include <cstdio>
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
	{
		// ptsname_r, not ptsname, whose one buffer the checks of a class,
		// made at once, would share: a program then wrote to another's
		// terminal
		read_end = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		char slave[128];
		if (read_end >= 0 && grantpt(read_end) == 0 && unlockpt(read_end) == 0 &&
		    ptsname_r(read_end, slave, sizeof slave) == 0)
			write_end = open(slave, O_WRONLY | O_NOCTTY | O_CLOEXEC);
		break;
	}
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

// A run traced at each system call and at its exit, with its threads.
Run
traced(const Command &base, Out kind, const std::string &what, const Elf_file &elf)
{
	Command command = base;
	command.follow_children = true;
	Run r;
	pid_t leader = 0;
	command.at_exec = [&](pid_t pid) { leader = pid; };
	command.syscall_kinds = syscall_kind::reads | syscall_kind::writes;   // its lines, and any read of its input
	command.at_syscall = [&](pid_t pid, const Syscall &syscall) {
		++r.stops;
		std::size_t before = r.watch.writes.size();
		r.watch.see(pid, syscall);
		if (r.watch.writes.size() == before)
			return;
		if (pid != leader)
			r.thread_wrote = true;
		else if (r.stacks.size() < 2 * report::lines)
			r.stacks.push_back({syscall.stack_pointer, read_memory(pid, syscall.stack_pointer, 1 << 14)});
	};
	command.at_exit = [&](pid_t pid) {
		Held_reads reads;
		reads.parse_map = false;   // the rules parse it, with the lines
		reads.auxv = true;
		Held_process view = read_held(pid, reads);
		r.at_exit = true;
		r.maps = std::move(view.maps);
		r.exe = std::move(view.exe);
		r.exe_inode = view.exe_inode;
		// where its image was placed, however it came to be there (by exec,
		// from a script): its entry as the kernel gave it, less none
		Elf_file entry_only;
		// of the width of what runs now (a script runs a program of its own)
		entry_only.bits = !r.exe.empty() ? pointer_bits_of(r.exe) : elf.error.empty() ? elf.bits : 8 * sizeof(void *);
		r.entry = entry_bias(view.auxv, entry_only);
		report::addresses a;
		if (lenient(r.watch.all(), a)) {
			r.static_bytes = read_memory(pid, a[report::static_data], 4);
			std::size_t word = entry_only.bits / 8;
			for (int k = 0; k < 2; ++k)
				if (std::uint64_t at = a[k == 0 ? report::heap_1 : report::heap_2]; at >= word)
					r.heap_words[k] = read_memory(pid, at - word, word);
		}
	};
	Run done = run_with(command, kind, what);
	done.stops = r.stops;
	done.watch = std::move(r.watch);
	done.at_exit = r.at_exit;
	done.maps = std::move(r.maps);
	done.exe = std::move(r.exe);
	done.exe_inode = r.exe_inode;
	done.entry = r.entry;
	done.static_bytes = std::move(r.static_bytes);
	done.heap_words[0] = std::move(r.heap_words[0]);
	done.heap_words[1] = std::move(r.heap_words[1]);
	done.stacks = std::move(r.stacks);
	done.thread_wrote = r.thread_wrote;
	// A terminal turns each newline into two bytes on its way: what the
	// program wrote is what the watch saw, where it saw it all; else what
	// came, each \r\n the newline it was.
	if (kind == Out::terminal) {
		std::string came;
		for (std::size_t k = 0; k < done.out.size(); ++k)
			if (!(done.out[k] == '\r' && k + 1 < done.out.size() && done.out[k + 1] == '\n'))
				came += done.out[k];
		std::string watched = done.watch.all();
		done.out = watched.size() >= came.size() ? watched : came;
		done.out_seen = done.stops > 0 && !done.watch.truncated;
	}
	return done;
}

// The first limit bytes of the regular file name in the folder dir, or
// nullopt where it is anything else: a program may leave a pipe, a device or
// a link in its place, and none of them is opened in a way that could wait or
// be followed.
std::optional<std::string>
regular_file_in(const std::string &dir, const char *name, std::size_t limit)
{
	int fd = open((dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return std::nullopt;
	struct stat info;
	std::optional<std::string> text;
	if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
		text = read_fd(fd, limit);
	(void)close(fd);
	return text;
}

// A working folder of the program's own, made anew for each run, with one
// file in it that the program is to leave alone; removed at the end. What
// the program leaves in it is never opened but as a regular file, and never
// followed; its modes are the tool's again before it is removed.
class Folder {
public:
	Folder()
	{
		const char *tmp = std::getenv("TMPDIR");
		std::string name = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/address_layout.XXXXXX";
		if (mkdtemp(name.data()) != nullptr)
			path = name;
	}
	~Folder()
	{
		if (path.empty())
			return;
		std::error_code failed;
		clear(path, failed);
		if (!failed)
			(void)std::filesystem::remove(path, failed);
		if (failed)
			std::fprintf(stderr, "address_layout: cannot remove the working folder %s: %s\n", printable(path).c_str(),
			    failed.message().c_str());
	}
	Folder(const Folder &) = delete;
	Folder &operator=(const Folder &) = delete;

	// Makes it as a run finds it.
	void
	ready()
	{
		std::error_code ignored;
		clear(path, ignored);
		int fd = open((path + "/" + keep).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
		if (fd >= 0) {
			(void)!write(fd, keep_text, std::strlen(keep_text));
			(void)close(fd);
		}
	}
	// What the run did to it: "" for nothing.
	std::string
	changes() const
	{
		std::string found;
		std::error_code ignored;
		bool kept = false;
		std::size_t left = 0;   // named: the first few; the rest counted
		for (const auto &entry : std::filesystem::directory_iterator(path, ignored)) {
			std::string name = entry.path().filename().string();
			if (name == keep) {
				kept = regular_file_in(path, keep, 256) == std::optional<std::string>(keep_text);
				continue;
			}
			if (++left > 8)
				continue;
			bool regular = entry.is_regular_file(ignored) && !entry.is_symlink(ignored);
			std::uintmax_t size = regular ? entry.file_size(ignored) : 0;
			found += (found.empty() ? "it left " : ", ") + render::quoted(name) + (regular ? " (" + human_size(size) + ")" : "");
		}
		if (left > 8)
			found += " and " + std::to_string(left - 8) + " more";
		if (!kept)
			found = (found.empty() ? "" : found + "; ") + "it removed or changed " + render::quoted(keep) + ", which it was given";
		return found.empty() ? "" : found + " in its working folder";
	}

	std::string path;

private:
	// Empties dir, whatever the modes the program gave it and what lies in
	// it: each folder is made the owner's to search and change before its
	// entries go; no link is followed.
	static void
	clear(const std::string &dir, std::error_code &failed)
	{
		namespace fs = std::filesystem;
		std::error_code ignored, unread;
		fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
		for (const auto &entry : fs::directory_iterator(dir, unread)) {
			if (entry.symlink_status(ignored).type() == fs::file_type::directory)
				clear(entry.path().string(), failed);
			std::error_code gone;
			(void)fs::remove(entry.path(), gone);
			if (gone && !failed)
				failed = gone;
		}
		if (unread && !failed)
			failed = unread;
	}

	static constexpr const char *keep = "handed_in.txt";
	static constexpr const char *keep_text = "The program leaves this file alone.\n";
};

// The processes its user has now, for a bound on how many more it may start.
unsigned long
processes_of_user()
{
	unsigned long n = 0;
	std::error_code ignored;
	uid_t me = getuid();
	for (const auto &entry : std::filesystem::directory_iterator(platform::processes_path(), ignored)) {
		struct stat info;
		std::string name = entry.path().filename().string();
		if (!name.empty() && name[0] >= '1' && name[0] <= '9' && stat(entry.path().c_str(), &info) == 0 && info.st_uid == me)
			++n;
	}
	return n;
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
		return seen.elf.error == "not an ELF file"
		    ? "not an ELF file (a script?): what it runs is not the program handed in, and nothing is preloaded into it"
		    : "its ELF file cannot be read (" + seen.elf.error + "): nothing can be preloaded into it";
	if (!seen.elf.dynamic) {
		// refused by its system calls instead, from its main on
		if (std::string why = Allocation_refuser::unsupported(seen.elf.machine, seen.elf.bits); !why.empty())
			return "a static program: nothing can be preloaded into it, and " + why;
		if (!seen.elf.has_symbol_table || seen.elf.wanted.count("main") == 0)
			return "a static program without main in its symbol table: nothing can be preloaded into it, and where "
			       "its main begins, from which its allocations would be refused, is not known";
		return "";
	}
	if (seen.sanitized)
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
check(const Command &given, const std::string &refuse_library, const std::string &no_library,
    std::vector<Finding> &findings, double budget)
{
	auto began = std::chrono::steady_clock::now();
	Observed seen;
	seen.program = given.argv.empty() ? "" : given.argv[0];
	seen.elf = read_elf(seen.program, {"main", "static_data", "print_stack", "write_report_line", "__asan_init"});
	seen.pointer_bits = seen.elf.error.empty() ? seen.elf.bits : 8 * sizeof(void *);
	seen.timeout = given.timeout;
	seen.foreign = emulated(seen.elf);
	seen.sanitized = seen.elf.wanted.count("__asan_init") != 0 ||
	    std::count(seen.elf.imports.begin(), seen.elf.imports.end(), "__asan_init") != 0;

	// Kept in: a folder of its own, and bounds on what it may use.
	Folder folder;
	if (folder.path.empty())
		return std::string("cannot make a working folder for it: ") + std::strerror(errno);
	Command command = given;
	command.working_directory = folder.path;
	// It runs in its folder: its name is made one that holds there.
	if (!command.argv.empty() && !command.argv[0].empty() && command.argv[0][0] != '/') {
		std::error_code ignored;
		command.argv[0] = (std::filesystem::current_path(ignored) / command.argv[0]).string();
	}
	command.cpu_seconds = static_cast<unsigned long>(std::ceil(given.timeout > 0 ? given.timeout : 10)) + 1;
	seen.max_running = command.max_running = 64;
	// Each run in a box of its own, its folder the one place it may write;
	// and at most 1 GiB of memory, but for AddressSanitizer, whose shadow
	// of the address space is mapped at its start and far larger, and for
	// an emulator, which reserves the address space of the machine it
	// emulates.
	command.boxed = true;
	if (!seen.sanitized && seen.foreign.empty())
		command.memory_limit = std::size_t{1} << 30;
	if (getuid() != 0)
		command.max_processes = processes_of_user() + 2 * command.max_running;
	// A leak is what the report is made of: AddressSanitizer's leak check
	// (which cannot run traced in any case) is not asked for; nor its fake
	// stack, which would keep print_stack's locals off the stack (newer
	// compilers ask for it at run time by default).
	if (seen.sanitized) {
		const char *options = std::getenv("ASAN_OPTIONS");
		command.environment.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? std::string(options) + ":" : "") +
		    "detect_leaks=0:detect_stack_use_after_return=0");
	}
	std::string gave_up;   // why the runs not yet made are not made
	auto made = [&](Run r) {
		r.folder = folder.changes();
		if (r.ended.timed_out || r.ended.too_many_processes)
			gave_up = r.what + ", it " + (r.ended.timed_out ? "did not end in time" : "started too many processes");
		return r;
	};
	auto make = [&](const Command &c, Out kind, const std::string &what, bool trace) {
		folder.ready();
		if (gave_up.empty() && budget > 0 && !seen.plain.empty() &&
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() >= budget) {
			char seconds[32];
			(void)std::snprintf(seconds, sizeof seconds, "%g s", budget);
			gave_up = std::string("its runs took the whole of their budget, ") + seconds + " (--budget)";
		}
		if (!gave_up.empty()) {
			Run r;
			r.what = what;
			r.made = false;
			r.ended.error = "not run: " + gave_up;
			return r;
		}
		return made(trace ? traced(c, kind, what, seen.elf) : run_with(c, kind, what));
	};

	seen.plain.push_back(make(command, Out::file, "with stdout a file", true));
	const Ended &first = seen.plain[0].ended;
	if (!first.error.empty())
		return first.error;
	seen.ended_in_time = !first.timed_out && !first.too_many_processes;
	if (seen.plain[0].at_exit && !seen.plain[0].exe.empty() && seen.plain[0].exe_inode != 0) {
		struct stat handed_in;
		if (stat(seen.program.c_str(), &handed_in) == 0 && handed_in.st_ino != seen.plain[0].exe_inode)
			seen.ran = read_elf(seen.plain[0].exe, {"main", "static_data"});
	}
	if (seen.ended_in_time) {
		seen.plain.push_back(make(command, Out::pipe, "with stdout a pipe", true));
		seen.plain.push_back(make(command, Out::terminal, "with stdout a terminal", true));

		for (const std::vector<std::string> &args :
		    {std::vector<std::string>{"2"}, {"-n", "3", "--help", "", "hello world", "2", "*"}}) {
			Command with = command;
			with.argv.insert(with.argv.end(), args.begin(), args.end());
			std::string shown;
			for (const std::string &a : args)
				shown += " " + render::quoted(a);
			seen.arguments.push_back(make(with, Out::file, "with the arguments" + shown, false));
		}

		seen.output_fails.push_back(make(command, Out::dev_full, "with stdout on /dev/full", false));
		seen.output_fails.push_back(make(command, Out::closed, "with stdout closed", false));
		seen.output_fails.push_back(make(command, Out::reader_gone, "with stdout a pipe whose reader has gone", false));

		seen.refused_skip = cannot_refuse(seen, refuse_library, no_library);
		if (seen.refused_skip.empty() && !seen.elf.dynamic) {
			// A static program: its calls of malloc refused by a trap.
			for (auto [which, what] : {std::pair{Allocation_refuser::Which::first, "with its first allocation refused"},
				 {Allocation_refuser::Which::second, "with its second allocation refused"},
				 {Allocation_refuser::Which::all, "with every allocation refused"}}) {
				Allocation_refuser refuser(which);
				Command refusing = command;
				refuser.attach(refusing);
				seen.refused.push_back(make(refusing, Out::file, what, false));
				if (!refuser.trouble().empty()) {
					seen.refused.clear();
					seen.refused_skip = "a static program, whose calls of malloc cannot be refused here (" +
					    refuser.trouble() + "): nothing can be preloaded into it";
					break;
				}
			}
		} else if (seen.refused_skip.empty()) {
			struct {
				const char *mode, *what;
			} const refusals[] = {{"first", "with its first allocation refused"},
			    {"second", "with its second allocation refused"}, {"all", "with every allocation refused"}};
			for (const auto &r : refusals) {
				Command refusing = command;
				refusing.environment.push_back("LD_PRELOAD=" + refuse_library);
				refusing.box_keeps.push_back(refuse_library);
				refusing.environment.push_back(std::string("ADDRESS_LAYOUT_REFUSE=") + r.mode);
				seen.refused.push_back(make(refusing, Out::file, r.what, false));
				// The loader's own word where the library would not load.
				const std::string &err = seen.refused.back().ended.err;
				std::size_t at = err.find("cannot be preloaded");
				if (at != std::string::npos) {
					std::size_t from = err.rfind('\n', at), to = err.find('\n', at);
					seen.library_broken = err.substr(from == std::string::npos ? 0 : from + 1,
					    to == std::string::npos ? std::string::npos : to - (from == std::string::npos ? 0 : from + 1));
					break;
				}
			}
		}
	}
	findings = judge(seen);
	return "";
}

std::string
tool_fault(const std::vector<Finding> &findings)
{
	for (const Finding &f : findings)
		if (f.tool_fault)
			return f.reason;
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
