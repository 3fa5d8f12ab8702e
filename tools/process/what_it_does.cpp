// What a process is doing, in words, from what the kernel says of it: its
// state (/proc/PID/stat), the call it is blocked in (/proc/PID/syscall) and
// where in the kernel it waits (/proc/PID/wchan).
#include "process/runner.h"

#include <sys/syscall.h>

#include <sstream>

#include "proc/proc_files.h"

namespace {

// The calls that say plainly what a process waits for.
struct Waiting {
	long nr;
	const char *doing;
	bool reads;   // its first argument is the descriptor it reads
};

const Waiting waits[] = {
    {SYS_read, "blocked reading", true},
    {SYS_readv, "blocked reading", true},
    {SYS_pread64, "blocked reading", true},
#if defined(SYS_nanosleep)
    {SYS_nanosleep, "sleeping (nanosleep)", false},
#endif
    {SYS_clock_nanosleep, "sleeping (clock_nanosleep)", false},
#if defined(SYS_pause)
    {SYS_pause, "waiting for a signal (pause)", false},
#endif
    {SYS_rt_sigsuspend, "waiting for a signal (sigsuspend)", false},
    {SYS_rt_sigtimedwait, "waiting for a signal (sigwait)", false},
    {SYS_wait4, "waiting for a child to end (wait)", false},
    {SYS_waitid, "waiting for a child to end (waitid)", false},
#if defined(SYS_poll)
    {SYS_poll, "waiting on its files (poll)", false},
#endif
    {SYS_ppoll, "waiting on its files (poll)", false},
#if defined(SYS_select)
    {SYS_select, "waiting on its files (select)", false},
#endif
    {SYS_pselect6, "waiting on its files (select)", false},
#if defined(SYS_epoll_wait)
    {SYS_epoll_wait, "waiting on its files (epoll)", false},
#endif
    {SYS_epoll_pwait, "waiting on its files (epoll)", false},
    {SYS_futex, "waiting on a lock (futex)", false},
    {SYS_accept4, "waiting for a connection (accept)", false},
};

} // namespace

std::string
what_it_does(pid_t pid)
{
	std::string base = "/proc/" + std::to_string(pid);
	std::string stat = read_file(base + "/stat", 4096);
	std::size_t close = stat.rfind(')');
	char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
	if (state == 'R')
		return "running its own code (looping?)";
	if (state == 'Z' || state == 'X')
		return "ending";
	std::istringstream call(read_file(base + "/syscall", 4096));
	std::string first;
	long nr = -1;
	if (call >> first && !first.empty() && (first[0] == '-' || (first[0] >= '0' && first[0] <= '9')))
		nr = std::stol(first);
	std::string fd_text;
	(void)(call >> fd_text);
	for (const Waiting &w : waits)
		if (w.nr == nr) {
			std::string doing = w.doing;
			if (w.reads && fd_text.rfind("0x", 0) == 0) {
				unsigned long fd = std::stoul(fd_text.substr(2), nullptr, 16);
				doing += fd == 0 ? " its standard input" : " descriptor " + std::to_string(fd);
			}
			return state == 't' || state == 'T' ? doing + ", held at a stop" : doing;
		}
	std::string wchan = read_file(base + "/wchan", 256);
	if (state == 't' || state == 'T')
		return nr >= 0 ? "making system calls (at call " + std::to_string(nr) + ", held at a stop: looping?)" : "stopped";
	if (state == 'S' || state == 'D' || state == 'I')
		return std::string(state == 'D' ? "blocked" : "sleeping") +
		    (nr >= 0 ? " in system call " + std::to_string(nr) : "") +
		    (!wchan.empty() && wchan != "0" ? " (" + wchan + ")" : "");
	return "";
}
