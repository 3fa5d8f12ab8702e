// run() and run_many(): a program started (launch.h, spawn.h), followed to its end
// (traced: trace.h; else waited for) within its time (time_limit.h), and
// what it started ended (tasks.h).
#include "process/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <type_traits>

#include "process/sandbox.h"
#include "process/seccomp_filter.h"
#include "process/launch.h"
#include "process/spawn.h"
#include "process/tasks.h"
#include "process/time_limit.h"
#include "process/trace.h"
#include "render/text.h"

using namespace runner;

namespace {

// What every run of one command starts from alike: its environment, the
// signals this process does not leave at their default, which the child
// sets back (64 calls to ask), and its standard input. run_many() makes
// them once for all its runs: nothing of this tool changes its signals'
// handling while it runs programs.
struct Alike {
	explicit Alike(const Command &command)
	    : envp(environment_of(command)), not_default(signals_not_default()),
	      in(open("/dev/null", O_RDONLY | O_CLOEXEC))
	{
	}
	~Alike()
	{
		if (in >= 0)
			(void)close(in);
	}
	Alike(const Alike &) = delete;
	Alike &operator=(const Alike &) = delete;

	std::vector<std::string> envp;
	sigset_t not_default;
	int in;   // /dev/null
};

// The output files a thread keeps from one run to the next
// (Command::reuse_output), while it has them.
thread_local std::unique_ptr<Scratch> kept_out, kept_err;

Ended
run_alike(const Command &command, const Alike &alike)
{
	Ended ended;
	if (stopping) {
		ended.error = "stopped";
		return ended;
	}
	std::vector<std::string> argv = command.argv;
	if (argv.empty() || (argv[0] = find_program(argv[0])).empty()) {
		ended.error = (command.argv.empty() ? std::string("nothing") : render::quoted(command.argv[0], 256)) +
		    ": no such program on PATH";
		return ended;
	}
	// What it leaves running carries this in its environment.
	static std::atomic<unsigned long> runs_marked{0};
	std::string marker;
	std::vector<char *> c_argv = c_strings(argv), c_envp = c_strings(alike.envp);
	if (command.follow_children) {
		marker = "ADDRESS_LAYOUT_RUN=" + std::to_string(getpid()) + "." + std::to_string(++runs_marked);
		c_envp.insert(c_envp.end() - 1, marker.data());
	}
	Syscall_filter filter = command.at_syscall && command.syscall_kinds != 0 ? Syscall_filter::of(command.syscall_kinds)
	                                                                     : Syscall_filter{};

	// Its output files: those this thread kept, if any, taken here, and kept
	// again at the end only where the run leaves nothing that holds them.
	const bool reuse = command.reuse_output && command.traced();
	std::unique_ptr<Scratch> out_file = reuse && kept_out ? std::move(kept_out) : std::make_unique<Scratch>();
	std::unique_ptr<Scratch> err_file = reuse && kept_err ? std::move(kept_err) : std::make_unique<Scratch>();
	Scratch &out = *out_file, &err = *err_file;
	// A child that could not exec says why on a pipe, or where it is made
	// in this memory, in a cell of it, which costs no file of its own.
	const bool piped = (command.boxed && sandbox::wanted()) || !process::spawn_shares_memory();
	int exec_error[2] = {-1, -1};
	volatile int exec_errno_cell = 0;
	if (out.fd < 0 || err.fd < 0 || alike.in < 0 || (piped && pipe2(exec_error, O_CLOEXEC) != 0)) {
		ended.error = std::string("cannot make its files: ") + strerror(errno);
		return ended;
	}
	const Exec_report report = piped ? Exec_report{exec_error[1], nullptr} : Exec_report{-1, &exec_errno_cell};
	auto close_pipe = [&exec_error](int end) {
		if (exec_error[end] >= 0)
			(void)close(exec_error[end]);
		exec_error[end] = -1;
	};
	// No signal is taken between the child's start and its exec; the child
	// then starts with every signal as from a shell. It is made in this
	// process's memory (spawn.h), with this thread waiting for its exec; one
	// that does not get to it in the run's time is killed there, and the
	// run told as one that timed out.
	sigset_t all, before;
	const sigset_t &not_default = alike.not_default;
	(void)sigfillset(&all);
	const int std_fds[3] = {alike.in, command.stdout_fd >= 0 ? command.stdout_fd : out.fd, err.fd};
	// In a box, the program is the box's second process, and the first its
	// end: what is ended is the box.
	std::optional<sandbox::Box> box;
	if (command.boxed && sandbox::wanted()) {
		std::vector<std::string> files = command.box_keeps;
		files.push_back(argv[0]);
		box.emplace(command.working_directory, files);
		(void)pthread_sigmask(SIG_SETMASK, &all, &before);
		std::string why = box->start(
		    [&] { become(command, c_argv, c_envp, not_default, std_fds, report, 1, filter, true); });
		(void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
		if (!why.empty()) {
			box.reset();
			sandbox::unavailable(why);
		}
	}
	pid_t pid, group;
	bool too_slow = false;   // it did not get to its exec in its time
	bool past_exec = false;  // it has exec'd or ended already
	if (box) {
		pid = box->program();
		group = box->init();
		ended.boxed = true;
	} else {
		(void)pthread_sigmask(SIG_SETMASK, &all, &before);
		pid_t self = getpid();
		auto child = [&] { become(command, c_argv, c_envp, not_default, std_fds, report, self, filter, false); };
		pid = process::start_child([](void *body) { (*static_cast<decltype(child) *>(body))(); }, &child,
		    command.timeout, too_slow, &past_exec);
		int fork_error = errno;
		(void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
		if (pid < 0) {
			close_pipe(1);
			close_pipe(0);
			ended.error = std::string("cannot start it: ") + strerror(fork_error);
			return ended;
		}
		(void)setpgid(pid, pid);
		group = pid;
	}
	close_pipe(1);
	remember(group);
	if (stopping)
		(void)kill(-group, SIGKILL);   // end_all_runs() may have missed it
	// Every process of the run: its group, or its box.
	auto end_it = [&box, pid, group] {
		(void)kill(-group, SIGKILL);
		if (box)
			(void)kill(group, SIGKILL);
		else
			(void)kill(pid, SIGKILL);   // should it have left its group
	};
	if (box && command.traced()) {
		// held before its exec until this thread traces it
		if (ptrace(PTRACE_SEIZE, pid, nullptr, seize_options(command, filter)) != 0) {
			ended.error = std::string("cannot trace it in its box: ") + strerror(errno);
			close_pipe(0);
			box->end();
			forget(group);
			return ended;
		}
	}
	if (box)
		box->go();

	// What its exec said, if it failed. A child past its exec has said it
	// already: the pipe is not waited on, as another run's child, not yet
	// at its own exec, may hold a copy of its end for a while.
	int exec_errno = exec_errno_cell;
	if (exec_error[0] >= 0) {
		ssize_t got;
		if (past_exec)
			(void)fcntl(exec_error[0], F_SETFL, O_NONBLOCK);
		while ((got = read(exec_error[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR)
			;
		if (got != static_cast<ssize_t>(sizeof exec_errno))
			exec_errno = 0;
		close_pipe(0);
	}
	if (too_slow) {
		(void)wait_for(pid, ended.wait_status);
		forget(group);
		ended.timed_out = true;
		ended.doing = "starting: its exec had not returned";
		ended.after = command.timeout;
		return ended;
	}
	if (exec_errno != 0) {
		if (box)
			box->end();
		else
			(void)wait_for(pid, ended.wait_status);
		forget(group);
		ended.error = "cannot run " + render::quoted(argv[0], 256) + ": " + strerror(exec_errno);
		return ended;
	}

	std::atomic<bool> timed_out{false};
	auto started = std::chrono::steady_clock::now();
	auto time_up = [&] {
		// what it was doing, read before it is ended
		ended.doing = what_it_does(pid, command.traced());
		ended.after = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
		timed_out = true;
		end_it();
	};
	bool waited;
	if (command.traced()) {
		// A traced child stops on its way; a thread of its own keeps its
		// time, less what the stops cost it.
		Trace_cost cost;
		cost.begin(pid);
		Watchdog watchdog(command.timeout, time_up, &cost);
		waited = trace(pid, command, ended, end_it, cost, filter);
	} else {
		// Its end is waited for with a time limit where the kernel can: in
		// a box, the end of the box's first process, which follows it.
		pid_t watched = box ? group : pid;
		int end = command.timeout > 0 ? static_cast<int>(syscall(SYS_pidfd_open, watched, 0)) : -1;
		Watchdog watchdog(end < 0 ? command.timeout : 0, time_up);
		if (end >= 0) {
			pollfd ending = {end, POLLIN, 0};
			int ms = static_cast<int>(std::min(command.timeout * 1000, 1e9)), ready;
			while ((ready = poll(&ending, 1, ms)) < 0 && errno == EINTR)
				;
			if (ready == 0)
				time_up();
			(void)close(end);
		}
		if (box) {
			waited = box->status(ended.wait_status);
			if (!waited && timed_out)
				waited = true;   // the box was ended, and the program with it
			else if (!waited)
				errno = ECHILD;
		} else {
			waited = wait_for(pid, ended.wait_status) == pid;
		}
	}
	if (!waited) {
		ended.error = std::string("cannot follow it: ") + strerror(errno);
		end_it();
		if (!box)
			reap(pid);
	}
	if (box) {
		box->end();
		if (timed_out || ended.too_many_processes)
			ended.left_running.clear();
	} else {
		if (!marker.empty()) {
			// what it left is ended in any case; told where it ended by itself
			std::vector<std::string> left = left_by(marker);
			if (!timed_out && !ended.too_many_processes)
				ended.left_running = std::move(left);
		}
		// The group outlives its leader while any member does: end them too,
		// and reap those that were left to this process.
		(void)kill(-pid, SIGKILL);
		reap(-pid);
	}
	ended.timed_out = timed_out;
	forget(group);

	std::size_t limit = command.output_limit > 0 ? command.output_limit : static_cast<std::size_t>(-1);
	if (command.stdout_fd < 0 && !command.stdout_closed)
		ended.out = out.read_back(limit);
	ended.err = err.read_back(limit);
	if (reuse && waited && !ended.started_any && out.clear() && err.clear()) {
		kept_out = std::move(out_file);
		kept_err = std::move(err_file);
	}
	return ended;
}

} // namespace

Ended
run(const Command &command)
{
	return run_alike(command, Alike(command));
}

void
run_many(const Command &command, std::size_t n, unsigned jobs, const std::function<void(const Ended &)> &done)
{
	std::atomic<std::size_t> next{0};
	const Alike alike(command);
	auto worker = [&] {
		while (next++ < n && !stopping)
			done(run_alike(command, alike));
	};
	std::vector<std::thread> workers;
	for (unsigned k = 1; k < std::max(1u, std::min(jobs, unsigned{std::extent_v<Groups>})); ++k)
		workers.emplace_back(worker);
	worker();
	for (std::thread &t : workers)
		t.join();
}

std::string
find_program(const std::string &name)
{
	if (name.find('/') != std::string::npos)
		return name;
	if (name.empty())
		return "";
	const char *path = std::getenv("PATH");
	std::istringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
	for (std::string dir; std::getline(dirs, dir, ':');) {
		std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
		struct stat file;
		if (stat(candidate.c_str(), &file) == 0 && S_ISREG(file.st_mode) && access(candidate.c_str(), X_OK) == 0)
			return candidate;
	}
	return "";
}
