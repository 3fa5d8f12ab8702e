#include "process/runner.h"

#include <dirent.h>
#include <sys/prctl.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <type_traits>

#include "proc/platform.h"
#include "proc/stat.h"
#include "process/alarm.h"
#include "process/sandbox.h"
#include "process/seccomp_filter.h"
#include "process/spawn.h"
#include "render/text.h"

extern char **environ;

namespace {

// The process groups started and not yet ended, for end_all_runs(), and
// whether that has been called: then no run starts, and none goes on.
// The table is in memory shared with the guard, once there is one.
using Groups = std::atomic<pid_t>[256];
Groups own_groups, *live_groups = &own_groups;
std::atomic<bool> stopping{false};

void
remember(pid_t group)
{
	for (auto &slot : *live_groups) {
		pid_t free_slot = 0;
		if (slot.compare_exchange_strong(free_slot, group))
			return;
	}
}

void
forget(pid_t group)
{
	for (auto &slot : *live_groups) {
		pid_t was = group;
		if (slot.compare_exchange_strong(was, 0))
			return;
	}
}


// An unnamed file in memory, gone when closed; never inherited by a child
// as itself.
class Scratch {
public:
	Scratch() : fd(memfd_create("address_layout", MFD_CLOEXEC)) {}
	~Scratch()
	{
		if (fd >= 0)
			(void)close(fd);
	}
	Scratch(const Scratch &) = delete;
	Scratch &operator=(const Scratch &) = delete;

	std::string
	read_back(std::size_t limit) const
	{
		(void)lseek(fd, 0, SEEK_SET);
		return read_fd(fd, limit);
	}

	int fd;
};

using Clock = std::chrono::steady_clock;

std::int64_t
now_ns()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The nanoseconds task DIR (platform::task_path) has waited, ready to run,
// for a CPU; 0 where the kernel does not say.
std::int64_t
task_waited_ns(const std::string &dir)
{
	std::optional<std::uint64_t> waited = schedstat_waited(read_file(dir + "/schedstat", 128));
	return waited ? static_cast<std::int64_t>(*waited) : 0;
}

// The same for the threads of process pid, the first 256 of them, together.
std::int64_t
process_waited_ns(pid_t pid)
{
	std::int64_t sum = 0;
	std::string dir = platform::path(pid, platform::File::tasks);
	if (DIR *tasks = opendir(dir.c_str())) {
		int seen = 0;
		while (dirent *task = readdir(tasks))
			if (task->d_name[0] != '.' && ++seen <= 256)
				sum += task_waited_ns(dir + "/" + task->d_name);
		(void)closedir(tasks);
	}
	return sum;
}

std::string
own_task_dir()
{
	return platform::task_path(platform::self, static_cast<pid_t>(syscall(SYS_gettid)));
}

// What the trace of a run has cost it so far: the time the program was held
// at a stop while this process looked at it; the stops themselves, each of
// which costs a round trip through the kernel that the program would not
// make untraced; and, as a busy machine makes each round trip wait for a CPU
// (the program's way back, and the tracing thread's to the stop), what the
// program and that thread have waited for one since the run began.
//
// A round trip has no one cost to measure: an idle machine wakes a CPU from
// its sleep for each, and takes twice what a busy one takes; a busy one
// makes some wait a scheduler's tick or more, and a virtual machine's host
// takes its CPUs away, neither of which the kernel counts as a wait. So a
// stop is charged what passed since its thread was let go, up to
// round_trip_most: a thread that goes from stop to stop at once is charged
// all of it, and one that ran its own code or slept longer in between, the
// most alone. What this leaves out of a program's own time is bounded all
// the same: by its user time, and by the bound on the stops' cost
// (seconds()).
struct Trace_cost {
	std::atomic<std::int64_t> held_ns{0}, held_since{0};   // held_since: 0 while it runs
	std::atomic<std::int64_t> trips_ns{0};
	static constexpr std::int64_t round_trip_most = 20'000'000;   // ns: a few ticks

	// Called on the tracing thread, as program begins.
	void
	begin(pid_t program)
	{
		tracee = program;
		tracer = own_task_dir();
		tracer_waited_before = task_waited_ns(tracer);
	}
	// On the tracing thread: task has stopped, and is let go.
	void
	stopped(pid_t task)
	{
		std::int64_t now = now_ns();
		if (auto let_go = let_go_at.find(task); let_go != let_go_at.end())
			trips_ns += std::min(now - let_go->second, round_trip_most);
		held_since = now;
	}
	// On the tracing thread: task has ended.
	void
	forget(pid_t task)
	{
		let_go_at.erase(task);
	}
	void
	resumed(pid_t task)
	{
		std::int64_t now = now_ns();
		let_go_at[task] = now;
		if (std::int64_t since = held_since.exchange(0); since != 0)
			held_ns += now - since;
	}
	// The seconds of its run that were the trace's, not the program's own,
	// of a run with this timeout: the stops and the waits count for at most
	// stops_most times the timeout, so that a program that loops on system
	// calls, each of which costs the trace more than the program, is still
	// ended soon. Reads a file of each of its threads: called seldom.
	double
	seconds(double timeout)
	{
		std::int64_t since = held_since, held = held_ns + (since != 0 ? now_ns() - since : 0);
		// what its threads waited goes down as one ends: the most seen counts
		if (tracee != 0)
			tracee_waited = std::max(tracee_waited, process_waited_ns(tracee));
		std::int64_t waited = tracee_waited;
		if (!tracer.empty())
			waited += std::max<std::int64_t>(0, task_waited_ns(tracer) - tracer_waited_before);
		return static_cast<double>(held) * 1e-9 +
		    std::min(static_cast<double>(trips_ns + waited) * 1e-9, stops_most * timeout);
	}
	static constexpr double stops_most = 4;
	// The seconds its threads have spent in its own code (user time), which
	// no trace adds to.
	double
	user_seconds() const
	{
		std::optional<std::uint64_t> ticks =
		    tracee != 0 ? stat_field(platform::read(tracee, platform::File::stat, 1024), 14) : std::nullopt;
		return ticks ? static_cast<double>(*ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0;
	}

private:
	pid_t tracee = 0;
	std::string tracer;
	std::map<pid_t, std::int64_t> let_go_at;   // tracing thread only
	std::int64_t tracer_waited_before = 0, tracee_waited = 0;
};

// A traced run is ended once the program's own time passes its timeout, or
// its whole time 20 times that, whatever the trace costs.
constexpr double most_traced = 20;

// Calls stop() once, from the thread of the process's alarms (alarm.h),
// unless it is destroyed first: after seconds, or, with the cost of a trace,
// after seconds of the program's own time.
class Watchdog {
public:
	Watchdog(double seconds, std::function<void()> stop, Trace_cost *cost = nullptr)
	{
		if (seconds <= 0)
			return;
		auto start = Clock::now();
		auto after = [start](double due) {
			return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due));
		};
		alarm.emplace(after(seconds), [=]() -> std::optional<Clock::time_point> {
			if (cost != nullptr) {
				double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
				// Its own time: its whole time less what the trace cost it,
				// and never less than the time it spent in its own code.
				double own = std::max(elapsed - cost->seconds(seconds), cost->user_seconds());
				// Its own time grows as fast as its whole time, and its time
				// in its code as fast times its threads: looked at again soon.
				if (own < seconds && elapsed < most_traced * seconds)
					return after(std::min(elapsed + std::min(seconds - own, 0.25), most_traced * seconds));
			}
			stop();
			return std::nullopt;
		});
	}

private:
	std::optional<process::Alarm> alarm;
};

pid_t
wait_for(pid_t pid, int &status)
{
	pid_t got;
	while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
		;
	return got;
}

// Ends a task and waits until it is gone, for at most about 5 s. A traced
// task that was stopped at its exit (PTRACE_EVENT_EXIT) when it was killed
// is not woken by SIGKILL: it waits for its tracer to let it go, and that
// stop may have been told of already. So it is let go again at every turn,
// and waited for without blocking. Calls only what a signal handler may.
void
end_and_reap(pid_t pid)
{
	(void)kill(pid, SIGKILL);
	for (int turn = 0; turn < 5000; ++turn) {
		(void)ptrace(PTRACE_CONT, pid, nullptr, 0);
		int status;
		pid_t got = waitpid(pid, &status, __WALL | WNOHANG);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return;   // gone, or no longer this process's to wait for
		if (got == 0) {
			const struct timespec a_while = {0, 1000000};
			(void)nanosleep(&a_while, nullptr);
		}
	}
}

// The thread group a task of this machine belongs to; 0 if it has gone.
pid_t
thread_group_of(pid_t task)
{
	std::string status = platform::read(task, platform::File::status, 4096);
	std::size_t at = status.find("\nTgid:");
	return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(status.c_str() + at + 6));
}

// What each of processes is, that is still running: "pid 123 (\"sleep\")".
std::vector<std::string>
still_running(const std::vector<pid_t> &processes, pid_t but)
{
	std::vector<std::string> found;
	for (pid_t p : processes) {
		std::string stat = platform::read(p, platform::File::stat, 1024);
		std::size_t open_paren = stat.find('('), close_paren = stat.rfind(')');
		if (char state = stat_state(stat); p == but || state == '\0' || state == 'Z' || state == 'X')
			continue;
		found.push_back("pid " + std::to_string(p) + " (" +
		    render::quoted(stat.substr(open_paren + 1, close_paren - open_paren - 1)) + ")");
	}
	return found;
}

// The options a boxed run is seized with, before its exec: those trace()
// sets once it has stopped there, and the filter's, should it have one.
long
seize_options(const Command &command, const Call_filter &filter)
{
	return PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE |
	    (command.at_syscall ? PTRACE_O_TRACESYSGOOD : 0) | (filter ? PTRACE_O_TRACESECCOMP : 0) |
	    (command.follow_children || filter ? PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK : 0);
}

// Follows a child that called PTRACE_TRACEME before its exec (or that this
// thread has seized, in a box, before its exec) to its end,
// with every thread it starts, stopping each where the command asks; and
// where the command follows its children, the processes it starts too, at
// their events alone, counting them. Returns false if it could not.
bool
trace(pid_t pid, const Command &command, Ended &ended, const std::function<void()> &end_it, Trace_cost &cost,
    const Call_filter &filter)
{
	int &status = ended.wait_status;
	pid_t first_stop;
	while ((first_stop = waitpid(pid, &status, __WALL)) < 0 && errno == EINTR)
		;
	if (first_stop != pid)
		return false;
	cost.stopped(pid);
	if (!WIFSTOPPED(status))
		return true;   // it ended before its exec
	// With a filter of the kernel's in it, it stops only at the calls the
	// filter stops at (and then on their way out); else at every call. The
	// processes it starts have the filter too, so they are traced, at their
	// events and the filter's stops, even where they are not followed.
	bool filtered = filter && Call_filter::installed_in(pid);
	bool syscalls = static_cast<bool>(command.at_syscall) && !filtered, follow = command.follow_children;
	// An exec stops it as an event of its own, not as a SIGTRAP, so that
	// every SIGTRAP that is not a breakpoint's goes on to the child.
	long options = PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE |
	    (command.at_syscall ? PTRACE_O_TRACESYSGOOD : 0) | (filter ? PTRACE_O_TRACESECCOMP : 0) |
	    (follow || filtered ? PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK : 0);
	if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0)
		return false;
	if (command.at_exec)
		command.at_exec(pid);
	// Each of its threads, with its call as it went in; the threads whose
	// first stop, a SIGSTOP of the kernel's, is still to come; and the
	// tasks of the processes it starts, traced only at their events, so that
	// each fork anywhere among them is seen and counted (which the kernel's
	// bound on a user's processes does not do for root).
	std::map<pid_t, Syscall> calls;
	std::set<pid_t> starting, others, in_call;   // in_call: filtered, to be stopped on its way out
	std::vector<pid_t> counted, running;
	bool leader_ending = false;
	calls[pid];
	auto count = [&](pid_t process) {
		if (std::find(counted.begin(), counted.end(), process) != counted.end())
			return;
		counted.push_back(process);
		running.push_back(process);
		++ended.started;
		++ended.started_since_exec;
		if (running.size() > command.max_running && command.max_running > 0 && !ended.too_many_processes) {
			ended.too_many_processes = true;
			end_it();
		}
	};
	auto resume = [&](pid_t tid, long signal) {
		cost.resumed(tid);
		bool own = calls.count(tid) > 0;
		bool at_calls = own && (syscalls || in_call.count(tid) > 0);
		return ptrace(at_calls ? PTRACE_SYSCALL : PTRACE_CONT, tid, nullptr, signal) == 0 || errno == ESRCH ||
		    !own;
	};
	if (!resume(pid, 0))
		return false;
	for (;;) {
		int stop;
		// One wait for all it is made of: every task this thread traces, and
		// its own children (the run, and what is left to this process), even
		// one that has left the run's process group; not those of the
		// tool's other threads.
		pid_t tid = waitpid(-1, &stop, __WALL | __WNOTHREAD);
		if (tid < 0 && errno == EINTR)
			continue;
		if (tid < 0)
			return false;
		if (WIFEXITED(stop) || WIFSIGNALED(stop)) {
			// the leader is told of last, once every thread has ended
			if (tid == pid) {
				status = stop;
				// What it started that is not followed is traced for the
				// filter alone, and ends with it: untraced, a call the
				// filter stops at would fail. Each is let go from the stop
				// it dies in (its exit's), and waited for.
				if (filtered && !follow) {
					for (pid_t other : others)
						(void)kill(other, SIGKILL);
					for (pid_t other : others)
						end_and_reap(other);
				}
				return true;
			}
			calls.erase(tid);
			in_call.erase(tid);
			others.erase(tid);
			cost.forget(tid);
			(void)running.erase(std::remove(running.begin(), running.end(), tid), running.end());
			continue;
		}
		if (!WIFSTOPPED(stop))
			continue;
		cost.stopped(tid);
		int sig = WSTOPSIG(stop), event = stop >> 16;
		long deliver = 0;
		if (calls.find(tid) == calls.end() && others.find(tid) == others.end()) {
			// The first stop of a task it started (the kernel's SIGSTOP),
			// which may come before the event that tells of it: a thread of
			// its own, or of a process it started, which is followed where
			// the command asks, and else let go (it has a map of its own).
			pid_t group = thread_group_of(tid);
			if (group == pid) {
				calls[tid];
			} else if (follow || filtered) {
				others.insert(tid);
				if (group == tid && follow)
					count(tid);
			} else {
				(void)ptrace(PTRACE_DETACH, tid, nullptr, 0);
				continue;
			}
			starting.erase(tid);
			if (!resume(tid, 0))
				return false;
			continue;
		}
		bool own = calls.count(tid) > 0;
		if (sig == (SIGTRAP | 0x80) && own) {
			if (read_syscall(tid, calls[tid]))
				command.at_syscall(tid, calls[tid]);
			in_call.erase(tid);
		} else if (sig == SIGTRAP && event == PTRACE_EVENT_SECCOMP && own && filtered) {
			// the way in of a call the filter stops at; its way out is next
			if (read_syscall(tid, calls[tid]))
				command.at_syscall(tid, calls[tid]);
			in_call.insert(tid);
		} else if (sig == SIGTRAP && event == PTRACE_EVENT_EXIT) {
			// A process ends with its leader; a thread that goes on after
			// the leader has ended may end it later, with another status.
			if (own && command.at_exit && (tid == pid || leader_ending))
				command.at_exit(tid);
			// In a box, what it leaves is ended with the box as it ends:
			// told here, where it is still running.
			if (tid == pid && ended.boxed)
				ended.left_running = still_running(running, pid);
			leader_ending = leader_ending || tid == pid;
		} else if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
			// Another thread that ran a program has taken the leader's id:
			// the way in of its execve is its.
			unsigned long former = 0;
			if (own && ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &former) == 0 && static_cast<pid_t>(former) != tid) {
				calls[tid] = calls[static_cast<pid_t>(former)];
				calls.erase(static_cast<pid_t>(former));
				in_call.erase(static_cast<pid_t>(former));
			}
			if (own)
				leader_ending = false;
			if (tid == pid)
				ended.started_since_exec = 0;
			// Filtered, the exec is seen here alone: its way out is next.
			if (own && filtered && command.at_syscall) {
				calls[tid] = execve_entry();
				in_call.insert(tid);
			}
		} else if (sig == SIGTRAP && event == PTRACE_EVENT_CLONE) {
			unsigned long thread = 0;
			if (own && ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &thread) == 0 &&
			    calls.find(static_cast<pid_t>(thread)) == calls.end() && thread_group_of(static_cast<pid_t>(thread)) == pid) {
				calls[static_cast<pid_t>(thread)];
				starting.insert(static_cast<pid_t>(thread));
			}
		} else if (sig == SIGTRAP && (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK)) {
			unsigned long child = 0;
			if (follow && ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child) == 0 && child != 0)
				count(static_cast<pid_t>(child));
		} else if (event != 0) {
			// another event: nothing to give it
		} else if (sig == SIGTRAP) {
			if (!own || !command.at_trap || !command.at_trap(tid))
				deliver = SIGTRAP;
		} else if (sig == SIGSTOP && starting.erase(tid) > 0) {
			// a new thread's first stop
		} else {
			deliver = sig;   // the child's own signals go on to it
			siginfo_t info;
			if (ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) != 0)
				deliver = 0;   // a stop of the group that a stop signal began: it goes on
			else if (own && command.at_signal)
				command.at_signal(tid, sig);
		}
		if (!resume(tid, deliver))
			return false;
	}
}

// Waits for which (a pid, or a process group as -pgid) to have ended, where
// this process is its parent or traces it: a task that this process traces
// and that is in a stop of the tracer's is let go on, to die of the SIGKILL
// it has been sent, and so is any other task that this thread traces and
// that has stopped meanwhile (one just started, at its first stop, which
// would else hold it there). A task that does not end within 5 s (one held
// at its exit that no wait reports again) is let go of, not waited for.
void
reap(pid_t which)
{
	auto until = Clock::now() + std::chrono::seconds(5);
	for (;;) {
		int status;
		pid_t got = waitpid(which, &status, __WALL | WNOHANG);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return;   // nothing of it is left
		if (got > 0) {
			if (WIFSTOPPED(status))
				(void)ptrace(PTRACE_CONT, got, nullptr, 0);
			continue;
		}
		for (pid_t other; (other = waitpid(-1, &status, __WALL | __WNOTHREAD | WNOHANG)) > 0;)
			if (WIFSTOPPED(status))
				(void)ptrace(PTRACE_CONT, other, nullptr, 0);
		if (Clock::now() >= until) {
			if (which > 0)
				(void)ptrace(PTRACE_DETACH, which, nullptr, 0);
			return;
		}
		(void)usleep(1000);
	}
}

// Up to max children of process pid (0: this one), into kids, from what the
// kernel keeps of each of its threads (platform::task_path's children): a
// child is listed by the thread that started it, or that it was left to.
// How many; -1 where the kernel does not tell. System calls alone, for a
// signal handler.
int
children_of(pid_t pid, pid_t *kids, int max)
{
	char dir[40];
	int tasks = platform::tasks_path(pid > 0 ? pid : platform::self, dir, sizeof dir)
	    ? open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
	if (tasks < 0)
		return -1;
	int n = 0, told = 0;
	alignas(dirent64) char entries[4096];
	for (ssize_t got; (got = getdents64(tasks, entries, sizeof entries)) > 0;) {
		for (ssize_t at = 0; at < got;) {
			const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
			at += entry->d_reclen;
			if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
				continue;
			char path[64];
			std::size_t len = strnlen(entry->d_name, 32);
			memcpy(path, entry->d_name, len);
			memcpy(path + len, "/children", sizeof "/children");
			int list = openat(tasks, path, O_RDONLY | O_CLOEXEC);
			if (list < 0)
				continue;   // a thread that has just ended
			++told;
			// "pid pid ... ", read a piece at a time
			char text[512];
			pid_t number = 0;
			for (ssize_t k; (k = read(list, text, sizeof text)) > 0 || (k < 0 && errno == EINTR);) {
				for (ssize_t i = 0; i < k; ++i) {
					if (text[i] >= '0' && text[i] <= '9') {
						number = number * 10 + (text[i] - '0');
					} else if (number > 0) {
						if (n < max)
							kids[n++] = number;
						number = 0;
					}
				}
			}
			if (number > 0 && n < max)
				kids[n++] = number;
			(void)close(list);
		}
	}
	(void)close(tasks);
	return told > 0 ? n : -1;
}

// The processes with marker in their environment, still running: what a
// run left running. Each is ended, and reaped where this process may.
std::vector<std::string>
left_by(const std::string &marker)
{
	// What a run left running is this process's, as its subreaper, or a
	// descendant of that: looked for there, not among every process of the
	// machine.
	std::vector<std::string> found;
	std::vector<pid_t> todo, seen;
	pid_t kids[1024];
	for (int k = 0, n = children_of(0, kids, 1024); k < n; ++k)
		todo.push_back(kids[k]);
	while (!todo.empty() && seen.size() < 65536) {
		pid_t pid = todo.back();
		todo.pop_back();
		if (std::find(seen.begin(), seen.end(), pid) != seen.end())
			continue;
		seen.push_back(pid);
		for (int k = 0, n = children_of(pid, kids, 1024); k < n; ++k)
			todo.push_back(kids[k]);
		// each NAME=VALUE ends with a NUL: the marker is one of them
		std::string environment = '\0' + platform::read(pid, platform::File::environment, 1 << 20) + '\0';
		if (environment.find('\0' + marker + '\0') == std::string::npos)
			continue;
		std::string stat = platform::read(pid, platform::File::stat, 1024);
		std::size_t open_paren = stat.find('('), close_paren = stat.rfind(')');
		if (char state = stat_state(stat); state == '\0' || state == 'Z')
			continue;
		found.push_back("pid " + std::to_string(pid) + " (" +
		    render::quoted(stat.substr(open_paren + 1, close_paren - open_paren - 1)) + ")");
		(void)kill(pid, SIGKILL);
		reap(pid);
	}
	return found;
}

std::vector<char *>
c_strings(std::vector<std::string> &strings)
{
	std::vector<char *> pointers;
	for (auto &s : strings)
		pointers.push_back(s.data());
	pointers.push_back(nullptr);
	return pointers;
}

// This process's environment with the command's variables set in it. A
// name is in it once: the reader of one given twice would choose which one
// counts, and each reader chooses as it likes.
std::vector<std::string>
environment_of(const Command &command)
{
	std::vector<std::string> envp;
	for (char **e = environ; *e != nullptr; ++e)
		envp.emplace_back(*e);
	for (const std::string &set : command.environment) {
		std::string name = set.substr(0, set.find('='));
		(void)envp.erase(std::remove_if(envp.begin(), envp.end(), [&](const std::string &e) {
			return e.compare(0, name.size(), name) == 0 && (e.size() == name.size() || e[name.size()] == '=');
		}), envp.end());
		envp.push_back(set);
	}
	return envp;
}

// The signals this process does not leave to their default action.
sigset_t
signals_not_default()
{
	sigset_t set;
	(void)sigemptyset(&set);
	for (int sig = 1; sig < NSIG; ++sig) {
		struct sigaction now;
		if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL)
			(void)sigaddset(&set, sig);
	}
	return set;
}

// The child, between its start and its exec: only system calls here, as it
// runs in this process's memory (or, where it was forked, in a copy made as
// another thread may have held a lock, the allocator's). std_fds are its stdin, stdout and stderr to be; an
// exec that fails leaves its errno in exec_error; parent is this process (in
// a box, the box's first process, 1 there), which is to trace it where it
// is not boxed (in a box, this process attaches to it itself).
[[noreturn]] void
become(const Command &command, const std::vector<char *> &argv, const std::vector<char *> &envp,
    const sigset_t &not_default, const int (&std_fds)[3], int exec_error, pid_t parent, const Call_filter &filter,
    bool boxed)
{
	for (int sig = 1; sig < NSIG; ++sig)
		if (sigismember(&not_default, sig) == 1)
			(void)signal(sig, SIG_DFL);
	sigset_t none;
	(void)sigemptyset(&none);
	(void)sigprocmask(SIG_SETMASK, &none, nullptr);
	(void)setpgid(0, 0);
	// Should this process die, the child dies with it.
	(void)prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (getppid() != parent)
		_exit(127);   // it died before the child asked
	for (int fd = 0; fd < 3; ++fd)
		(void)dup2(std_fds[fd], fd);
	// A box holds none of this tool's files, but what tells it of the exec.
	if (boxed) {
#ifdef SYS_close_range
		(void)syscall(SYS_close_range, 3u, static_cast<unsigned>(exec_error - 1), 0u);
		(void)syscall(SYS_close_range, static_cast<unsigned>(exec_error + 1), ~0u, 0u);
#else
		for (int fd = 3; fd < 4096; ++fd)
			if (fd != exec_error)
				(void)close(fd);
#endif
	}
	if (command.stdout_closed)
		(void)close(STDOUT_FILENO);
	if (command.output_limit > 0) {
		struct rlimit most = {command.output_limit, command.output_limit};
		(void)setrlimit(RLIMIT_FSIZE, &most);
	}
	// Past its CPU time it is told so by SIGXCPU, and a second later, should
	// it ignore that, killed (at the same limit the kernel would kill it
	// outright, and the cause be lost). Traced, its CPU time holds what its
	// stops cost it in the kernel, which its timeout leaves out for up to 4
	// times the timeout: its limit is raised by as much.
	rlim_t cpu = command.cpu_seconds;
	if (cpu > 0 && command.traced() && command.timeout > 0)
		cpu += static_cast<rlim_t>(std::ceil(Trace_cost::stops_most * command.timeout));
	for (auto [resource, most, grace] : {std::tuple{RLIMIT_NPROC, static_cast<rlim_t>(command.max_processes), rlim_t{0}},
		 std::tuple{RLIMIT_CPU, cpu, rlim_t{1}}, std::tuple{RLIMIT_AS, static_cast<rlim_t>(command.memory_limit), rlim_t{0}},
		 std::tuple{RLIMIT_DATA, static_cast<rlim_t>(command.memory_limit), rlim_t{0}}}) {
		struct rlimit limit = {most, most + grace};
		if (most > 0)
			(void)setrlimit(resource, &limit);
	}
	if (!command.working_directory.empty() && chdir(command.working_directory.c_str()) != 0) {
		int why = errno;
		(void)!write(exec_error, &why, sizeof why);
		_exit(127);
	}
	if (command.no_randomisation)
		(void)personality(ADDR_NO_RANDOMIZE);
	if (command.traced() && !boxed)
		(void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
	if (filter)
		(void)filter.install();   // where the kernel refuses, it is stopped at every call
	execve(argv[0], argv.data(), envp.data());
	int why = errno;
	(void)!write(exec_error, &why, sizeof why);
	_exit(127);
}

} // namespace

bool
Ended::exited_with(int code) const
{
	return error.empty() && !timed_out && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

std::string
Ended::describe() const
{
	if (!error.empty())
		return error;
	if (timed_out)
		return "did not end in time" + (doing.empty() ? std::string() : " (it was " + doing + ")") + ", and was killed";
	if (WIFEXITED(wait_status))
		return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
	if (WIFSIGNALED(wait_status))
		return "was killed by signal " + std::to_string(WTERMSIG(wait_status)) + " (" +
		    strsignal(WTERMSIG(wait_status)) + ")";
	return "ended with wait status " + std::to_string(wait_status);
}

Ended
run(const Command &command)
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
	std::vector<std::string> envp = environment_of(command);
	// What it leaves running carries this in its environment.
	static std::atomic<unsigned long> runs_marked{0};
	std::string marker;
	if (command.follow_children) {
		marker = "ADDRESS_LAYOUT_RUN=" + std::to_string(getpid()) + "." + std::to_string(++runs_marked);
		envp.push_back(marker);
	}
	std::vector<char *> c_argv = c_strings(argv), c_envp = c_strings(envp);
	Call_filter filter = command.at_syscall && command.syscall_kinds != 0 ? Call_filter::of(command.syscall_kinds)
	                                                                     : Call_filter{};

	Scratch out, err;
	int in = open("/dev/null", O_RDONLY | O_CLOEXEC), exec_error[2];
	if (out.fd < 0 || err.fd < 0 || in < 0 || pipe2(exec_error, O_CLOEXEC) != 0) {
		ended.error = std::string("cannot make its files: ") + strerror(errno);
		if (in >= 0)
			(void)close(in);
		return ended;
	}
	// No signal is taken between the child's start and its exec; the child
	// then starts with every signal as from a shell. It is made in this
	// process's memory (spawn.h), with this thread waiting for its exec; one
	// that does not get to it in the run's time is killed there, and the
	// run told as one that timed out.
	sigset_t all, before, not_default = signals_not_default();
	(void)sigfillset(&all);
	const int std_fds[3] = {in, command.stdout_fd >= 0 ? command.stdout_fd : out.fd, err.fd};
	// In a box, the program is the box's second process, and the first its
	// end: what is ended is the box.
	std::optional<sandbox::Box> box;
	if (command.boxed && sandbox::wanted()) {
		box.emplace(command.working_directory, argv[0]);
		(void)pthread_sigmask(SIG_SETMASK, &all, &before);
		std::string why = box->start(
		    [&] { become(command, c_argv, c_envp, not_default, std_fds, exec_error[1], 1, filter, true); });
		(void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
		if (!why.empty()) {
			box.reset();
			sandbox::unavailable(why);
		}
	}
	pid_t pid, group;
	bool too_slow = false;   // it did not get to its exec in its time
	if (box) {
		pid = box->program();
		group = box->init();
		ended.boxed = true;
	} else {
		(void)pthread_sigmask(SIG_SETMASK, &all, &before);
		pid_t self = getpid();
		auto child = [&] { become(command, c_argv, c_envp, not_default, std_fds, exec_error[1], self, filter, false); };
		pid = process::start_child([](void *body) { (*static_cast<decltype(child) *>(body))(); }, &child,
		    command.timeout, too_slow);
		int fork_error = errno;
		(void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
		if (pid < 0) {
			(void)close(std_fds[0]);
			(void)close(exec_error[1]);
			(void)close(exec_error[0]);
			ended.error = std::string("cannot start it: ") + strerror(fork_error);
			return ended;
		}
		(void)setpgid(pid, pid);
		group = pid;
	}
	(void)close(std_fds[0]);
	(void)close(exec_error[1]);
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
			(void)close(exec_error[0]);
			box->end();
			forget(group);
			return ended;
		}
	}
	if (box)
		box->go();

	int exec_errno = 0;
	ssize_t got;
	while ((got = read(exec_error[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR)
		;
	(void)close(exec_error[0]);
	if (too_slow) {
		(void)wait_for(pid, ended.wait_status);
		forget(group);
		ended.timed_out = true;
		ended.doing = "starting: its exec had not returned";
		ended.after = command.timeout;
		return ended;
	}
	if (got == static_cast<ssize_t>(sizeof exec_errno)) {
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
	return ended;
}

void
run_many(const Command &command, std::size_t n, unsigned jobs, const std::function<void(const Ended &)> &done)
{
	std::atomic<std::size_t> next{0};
	auto worker = [&] {
		while (next++ < n && !stopping)
			done(run(command));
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

void
end_all_runs()
{
	stopping = true;
	process::end_starting();
	for (auto &slot : *live_groups) {
		pid_t group = slot.load();
		if (group > 0)
			(void)kill(-group, SIGKILL);
	}
}

bool
sent_from_a_run(pid_t sender)
{
	pid_t group = sender > 0 ? getpgid(sender) : -1;
	if (group <= 0)
		return false;
	for (auto &slot : *live_groups)
		if (slot.load() == group)
			return true;
	return false;
}

void
guard_runs()
{
	void *shared = mmap(nullptr, sizeof(Groups), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	int alive[2];
	if (shared == MAP_FAILED || pipe2(alive, O_CLOEXEC) != 0)
		return;
	// zeroed by mmap, as the slots start
	auto *groups = static_cast<Groups *>(shared);
	pid_t guard = fork();
	if (guard == 0) {
		// Holds none of this process's files, and a signal sent to this
		// process's group or from its terminal does not end it before its
		// work is done.
		(void)setpgid(0, 0);
		for (int fd = 0; fd < 1024; ++fd)
			if (fd != alive[0])
				(void)close(fd);
		for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE})
			(void)signal(sig, SIG_IGN);
		char byte;
		// nothing is ever written: the read ends when the tool has
		while (read(alive[0], &byte, 1) < 0 && errno == EINTR)
			;
		for (auto &slot : *groups)
			if (pid_t group = slot.load(); group > 0)
				(void)kill(-group, SIGKILL);
		_exit(0);
	}
	(void)close(alive[0]);
	if (guard < 0) {
		(void)close(alive[1]);
		return;
	}
	live_groups = groups;   // alive[1] stays open until this process ends
}

namespace {

bool
a_live_run(pid_t pid)
{
	for (auto &slot : *live_groups)
		if (slot.load() == pid)
			return true;
	return false;
}

} // namespace

void
end_strays()
{
	// Each pass ends the children there are; what they leave comes to this
	// process as their subreaper, and next.
	for (int pass = 0; pass < 100; ++pass) {
		pid_t kids[256];
		int n = children_of(0, kids, static_cast<int>(std::extent_v<decltype(kids)>));
		bool ended = false;
		for (int k = 0; k < n; ++k) {
			if (a_live_run(kids[k]))
				continue;
			ended = true;
			end_and_reap(kids[k]);
		}
		if (!ended)
			return;
	}
}
