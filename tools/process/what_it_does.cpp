// A run's messages: what a process is doing, in words, from what the kernel
// says of it: its state (its stat), the call it is blocked in (its syscall)
// and where in the kernel it waits (its wchan), as proc/platform.h reads
// them; and how a run ended, in words.
#include "process/runner.h"

#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "proc/platform.h"
#include "proc/proc_files.h"

namespace {

// The calls that say plainly what a process waits for, those that this
// machine has.
struct Waiting {
	long nr;
	const char *doing, *syscall_name;
	bool reads;   // its first argument is the descriptor it reads
};

const Waiting waits[] = {
#if defined(SYS_read)
    {SYS_read, "blocked reading", "read", true},
#endif
#if defined(SYS_readv)
    {SYS_readv, "blocked reading", "readv", true},
#endif
#if defined(SYS_pread64)
    {SYS_pread64, "blocked reading", "pread64", true},
#endif
#if defined(SYS_nanosleep)
    {SYS_nanosleep, "sleeping (nanosleep)", "nanosleep", false},
#endif
#if defined(SYS_clock_nanosleep)
    {SYS_clock_nanosleep, "sleeping (clock_nanosleep)", "clock_nanosleep", false},
#endif
#if defined(SYS_pause)
    {SYS_pause, "waiting for a signal (pause)", "pause", false},
#endif
#if defined(SYS_rt_sigsuspend)
    {SYS_rt_sigsuspend, "waiting for a signal (sigsuspend)", "rt_sigsuspend", false},
#endif
#if defined(SYS_rt_sigtimedwait)
    {SYS_rt_sigtimedwait, "waiting for a signal (sigwait)", "rt_sigtimedwait", false},
#endif
#if defined(SYS_wait4)
    {SYS_wait4, "waiting for a child to end (wait)", "wait4", false},
#endif
#if defined(SYS_waitid)
    {SYS_waitid, "waiting for a child to end (waitid)", "waitid", false},
#endif
#if defined(SYS_poll)
    {SYS_poll, "waiting on its files (poll)", "poll", false},
#endif
#if defined(SYS_ppoll)
    {SYS_ppoll, "waiting on its files (poll)", "ppoll", false},
#endif
#if defined(SYS_select)
    {SYS_select, "waiting on its files (select)", "select", false},
#endif
#if defined(SYS_pselect6)
    {SYS_pselect6, "waiting on its files (select)", "pselect6", false},
#endif
#if defined(SYS_epoll_wait)
    {SYS_epoll_wait, "waiting on its files (epoll)", "epoll_wait", false},
#endif
#if defined(SYS_epoll_pwait)
    {SYS_epoll_pwait, "waiting on its files (epoll)", "epoll_pwait", false},
#endif
#if defined(SYS_futex)
    {SYS_futex, "waiting on a lock (futex)", "futex", false},
#endif
#if defined(SYS_accept4)
    {SYS_accept4, "waiting for a connection (accept)", "accept4", false},
#endif
};

} // namespace

std::string
what_it_does(pid_t pid, bool traced)
{
	std::string stat = platform::read(pid, platform::File::stat, 4096);
	std::size_t close = stat.rfind(')');
	char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
	if (state == 'R')
		return "running its own code (looping?)";
	if (state == 'Z' || state == 'X')
		return "ending";
	if (state == 'T')
		return "stopped (by a signal: SIGSTOP, SIGTSTP?)";
	if (state == 't' && !traced)
		return "stopped for a tracer, which this tool is not (did it ask to be traced?)";
	std::istringstream syscall_file(platform::read(pid, platform::File::syscall, 4096));
	std::string first;
	long nr = -1;
	if (syscall_file >> first && !first.empty() && (first[0] == '-' || (first[0] >= '0' && first[0] <= '9')))
		nr = std::strtol(first.c_str(), nullptr, 10);
	std::string fd_text;
	(void)(syscall_file >> fd_text);
	// A program of another width (a 32-bit one on a 64-bit kernel) numbers
	// its calls otherwise: this table is not its.
	std::string ident = platform::read(pid, platform::File::exe, 5);
	bool own_numbers = ident.size() == 5 && ident[4] == (sizeof(void *) == 8 ? 2 : 1);
	for (const Waiting &w : waits)
		if (own_numbers && w.nr == nr) {
			std::string doing = w.doing;
			if (w.reads && fd_text.rfind("0x", 0) == 0) {
				unsigned long fd = std::strtoul(fd_text.c_str() + 2, nullptr, 16);
				doing += fd == 0 ? " its standard input" : " descriptor " + std::to_string(fd);
			}
			// held at a stop of its trace, it is making calls, not waiting in one
			if (state == 't')
				return std::string("making system calls one after another (looping?), at ") + w.syscall_name +
				    (w.reads && fd_text == "0x0" ? " of its standard input" : "");
			return doing;
		}
	std::string wchan = platform::read(pid, platform::File::wchan, 256);
	if (state == 't')
		return nr >= 0 ? "making system calls (at call " + std::to_string(nr) + ", held at a stop: looping?)" : "stopped";
	if (state == 'S' || state == 'D' || state == 'I')
		return std::string(state == 'D' ? "blocked" : "sleeping") +
		    (nr >= 0 ? " in system call " + std::to_string(nr) : "") +
		    (!wchan.empty() && wchan != "0" ? " (" + wchan + ")" : "");
	return "";
}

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
