#include "process/trace.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "process/tasks.h"

namespace runner {

namespace {

// A run being traced: what it is, and what is known of its tasks.
struct Tracing {
	Tracing(pid_t pid_, const Command &command_, Ended &ended_, const std::function<void()> &end_it_, Trace_cost &cost_)
	    : pid(pid_), command(command_), ended(ended_), end_it(end_it_), cost(cost_)
	{
	}

	pid_t pid;
	const Command &command;
	Ended &ended;
	const std::function<void()> &end_it;
	Trace_cost &cost;
	// With a filter of the kernel's in it, it stops only at the calls the
	// filter stops at (and then on their way out); else at every call. The
	// processes it starts have the filter too, so they are traced, at their
	// events and the filter's stops, even where they are not followed.
	bool filtered = false, syscalls = false, follow = false;
	// Each of its threads, with its system call as it went in; the threads
	// whose first stop, a SIGSTOP of the kernel's, is still to come; and the
	// tasks of the processes it starts, traced only at their events, so that
	// each fork anywhere among them is seen and counted (which the kernel's
	// bound on a user's processes does not do for root).
	std::map<pid_t, Syscall> threads;
	std::set<pid_t> starting, others, in_call;   // in_call: filtered, to be stopped on its way out
	std::vector<pid_t> counted, running;
	bool leader_ending = false;

	bool own(pid_t tid) const { return threads.count(tid) > 0; }

	// A process it started, counted once; past max_running at once, the
	// run is ended.
	void
	count(pid_t process)
	{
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
	}

	// Lets a task go on, with signal (0: none), to its next system call
	// where it is stopped at those; false where one of its own could not be.
	bool
	resume(pid_t tid, long signal)
	{
		cost.resumed(tid);
		bool is_own = own(tid);
		bool at_calls = is_own && (syscalls || in_call.count(tid) > 0);
		return ptrace(at_calls ? PTRACE_SYSCALL : PTRACE_CONT, tid, nullptr, signal) == 0 || errno == ESRCH ||
		    !is_own;
	}
};

// What a wait gave, of which task.
struct Event {
	Event_kind kind = Event_kind::not_a_stop;
	pid_t tid = 0;
	int status = 0;
};

// What the loop does next.
enum class Next { go_on, ended, failed };

// Waits for what the run's tasks do next, and tells what it was; nullopt
// where the wait fails (nothing is left to this thread to wait for).
std::optional<Event>
next_event(const Tracing &t)
{
	Event e;
	// One wait for all it is made of: every task this thread traces, and
	// its own children (the run, and what is left to this process), even
	// one that has left the run's process group; not those of the
	// tool's other threads.
	while ((e.tid = waitpid(-1, &e.status, __WALL | __WNOTHREAD)) < 0 && errno == EINTR)
		;
	if (e.tid < 0)
		return std::nullopt;
	Task_known task;
	task.own = t.own(e.tid);
	task.known = task.own || t.others.count(e.tid) > 0;
	task.filtered = t.filtered;
	task.starting = t.starting.count(e.tid) > 0;
	e.kind = classify(e.status, task);
	return e;
}

// A task has ended.
Next
task_ended(Tracing &t, pid_t tid, int status)
{
	// the leader is told of last, once every thread has ended
	if (tid == t.pid) {
		t.ended.wait_status = status;
		// What it started that is not followed is traced for the
		// filter alone, and ends with it: untraced, a call the
		// filter stops at would fail. Each is let go from the stop
		// it dies in (its exit's), and waited for.
		if (t.filtered && !t.follow) {
			for (pid_t other : t.others)
				(void)kill(other, SIGKILL);
			for (pid_t other : t.others)
				end_and_reap(other);
		}
		return Next::ended;
	}
	t.threads.erase(tid);
	t.in_call.erase(tid);
	t.others.erase(tid);
	t.cost.forget(tid);
	(void)t.running.erase(std::remove(t.running.begin(), t.running.end(), tid), t.running.end());
	return Next::go_on;
}

// The first stop of a task it started (the kernel's SIGSTOP), which may
// come before the event that tells of it: a thread of its own, or of a
// process it started, which is followed where the command asks, and else
// let go (it has a map of its own).
Next
new_task(Tracing &t, pid_t tid)
{
	pid_t group = thread_group_of(tid);
	if (group != t.pid)
		t.ended.started_any = true;
	if (group == t.pid) {
		t.threads[tid];
	} else if (t.follow || t.filtered) {
		t.others.insert(tid);
		if (group == tid && t.follow)
			t.count(tid);
	} else {
		(void)ptrace(PTRACE_DETACH, tid, nullptr, 0);
		return Next::go_on;
	}
	t.starting.erase(tid);
	return t.resume(tid, 0) ? Next::go_on : Next::failed;
}

// Acts on what a wait gave: tells the command, keeps what is known of the
// run's tasks, and lets the task go on, with the signal it is to get.
Next
dispatch_event(Tracing &t, const Event &e)
{
	const Command &command = t.command;
	pid_t tid = e.tid, pid = t.pid;
	if (e.kind == Event_kind::ended)
		return task_ended(t, tid, e.status);
	if (e.kind == Event_kind::not_a_stop)
		return Next::go_on;
	t.cost.stopped(tid);
	if (e.kind == Event_kind::new_task)
		return new_task(t, tid);
	int sig = WSTOPSIG(e.status);
	bool own = t.own(tid);
	long deliver = 0;
	switch (e.kind) {
	case Event_kind::syscall_stop:
		if (read_syscall(tid, t.threads[tid]))
			command.at_syscall(tid, t.threads[tid]);
		t.in_call.erase(tid);
		break;
	case Event_kind::filter_stop:
		// the way in of a call the filter stops at; its way out is next
		if (read_syscall(tid, t.threads[tid]))
			command.at_syscall(tid, t.threads[tid]);
		t.in_call.insert(tid);
		break;
	case Event_kind::exiting:
		// A process ends with its leader; a thread that goes on after
		// the leader has ended may end it later, with another status.
		if (own && command.at_exit && (tid == pid || t.leader_ending))
			command.at_exit(tid);
		// In a box, what it leaves is ended with the box as it ends:
		// told here, where it is still running.
		if (tid == pid && t.ended.boxed)
			t.ended.left_running = still_running(t.running, pid);
		t.leader_ending = t.leader_ending || tid == pid;
		break;
	case Event_kind::exec: {
		// Another thread that ran a program has taken the leader's id:
		// the way in of its execve is its.
		unsigned long former = 0;
		if (own && ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &former) == 0 && static_cast<pid_t>(former) != tid) {
			t.threads[tid] = t.threads[static_cast<pid_t>(former)];
			t.threads.erase(static_cast<pid_t>(former));
			t.in_call.erase(static_cast<pid_t>(former));
		}
		if (own)
			t.leader_ending = false;
		if (tid == pid)
			t.ended.started_since_exec = 0;
		// Filtered, the exec is seen here alone: its way out is next.
		if (own && t.filtered && command.at_syscall) {
			t.threads[tid] = execve_entry();
			t.in_call.insert(tid);
		}
		break;
	}
	case Event_kind::clone: {
		unsigned long thread = 0;
		if (own && ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &thread) == 0 &&
		    t.threads.find(static_cast<pid_t>(thread)) == t.threads.end() &&
		    thread_group_of(static_cast<pid_t>(thread)) == pid) {
			t.threads[static_cast<pid_t>(thread)];
			t.starting.insert(static_cast<pid_t>(thread));
		}
		break;
	}
	case Event_kind::fork: {
		t.ended.started_any = true;
		unsigned long child = 0;
		if (t.follow && ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &child) == 0 && child != 0)
			t.count(static_cast<pid_t>(child));
		break;
	}
	case Event_kind::other_event:
		// nothing to give it
		break;
	case Event_kind::trap:
		if (!own || !command.at_trap || !command.at_trap(tid))
			deliver = SIGTRAP;
		break;
	case Event_kind::thread_first_stop:
		// a new thread's first stop: it goes on, with no signal
		t.starting.erase(tid);
		break;
	case Event_kind::signal: {
		deliver = sig;   // the child's own signals go on to it
		siginfo_t info;
		if (ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) != 0)
			deliver = 0;   // a stop of the group that a stop signal began: it goes on
		else if (own && command.at_signal)
			command.at_signal(tid, sig);
		break;
	}
	case Event_kind::ended:
	case Event_kind::not_a_stop:
	case Event_kind::new_task:
		break;   // acted on above
	}
	return t.resume(tid, deliver) ? Next::go_on : Next::failed;
}

} // namespace

Event_kind
classify(int status, const Task_known &task)
{
	if (WIFEXITED(status) || WIFSIGNALED(status))
		return Event_kind::ended;
	if (!WIFSTOPPED(status))
		return Event_kind::not_a_stop;
	if (!task.known)
		return Event_kind::new_task;
	int sig = WSTOPSIG(status), event = status >> 16;
	if (sig == (SIGTRAP | 0x80) && task.own)
		return Event_kind::syscall_stop;
	if (sig == SIGTRAP && event == PTRACE_EVENT_SECCOMP && task.own && task.filtered)
		return Event_kind::filter_stop;
	if (sig == SIGTRAP && event == PTRACE_EVENT_EXIT)
		return Event_kind::exiting;
	if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC)
		return Event_kind::exec;
	if (sig == SIGTRAP && event == PTRACE_EVENT_CLONE)
		return Event_kind::clone;
	if (sig == SIGTRAP && (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK))
		return Event_kind::fork;
	if (event != 0)
		return Event_kind::other_event;
	if (sig == SIGTRAP)
		return Event_kind::trap;
	if (sig == SIGSTOP && task.starting)
		return Event_kind::thread_first_stop;
	return Event_kind::signal;
}

long
seize_options(const Command &command, const Syscall_filter &filter)
{
	return PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE |
	    (command.at_syscall ? PTRACE_O_TRACESYSGOOD : 0) | (filter ? PTRACE_O_TRACESECCOMP : 0) |
	    (command.follow_children || command.reuse_output || filter ? PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK : 0);
}

bool
trace(pid_t pid, const Command &command, Ended &ended, const std::function<void()> &end_it, Trace_cost &cost,
    const Syscall_filter &filter)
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
	Tracing t{pid, command, ended, end_it, cost};
	t.filtered = filter && Syscall_filter::installed_in(pid);
	t.syscalls = static_cast<bool>(command.at_syscall) && !t.filtered;
	t.follow = command.follow_children;
	// An exec stops it as an event of its own, not as a SIGTRAP, so that
	// every SIGTRAP that is not a breakpoint's goes on to the child.
	long options = PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL | PTRACE_O_TRACECLONE |
	    (command.at_syscall ? PTRACE_O_TRACESYSGOOD : 0) | (filter ? PTRACE_O_TRACESECCOMP : 0) |
	    (t.follow || t.filtered || command.reuse_output ? PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK : 0);
	if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, options) != 0)
		return false;
	if (command.at_exec)
		command.at_exec(pid);
	t.threads[pid];
	if (!t.resume(pid, 0))
		return false;
	for (;;) {
		std::optional<Event> e = next_event(t);
		if (!e)
			return false;
		switch (dispatch_event(t, *e)) {
		case Next::go_on:
			break;
		case Next::ended:
			return true;
		case Next::failed:
			return false;
		}
	}
}

} // namespace runner

std::optional<int>
exiting_status(pid_t pid)
{
	unsigned long status = 0;
	if (ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &status) != 0)
		return std::nullopt;
	return static_cast<int>(status);
}
