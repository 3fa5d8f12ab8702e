#include "process/tasks.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <type_traits>

#include "proc/platform.h"
#include "proc/proc_files.h"
#include "proc/stat.h"
#include "process/runner.h"
#include "process/spawn.h"
#include "render/text.h"

namespace runner {

namespace {

Groups own_groups;
using Clock = std::chrono::steady_clock;

} // namespace

Groups *live_groups = &own_groups;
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

pid_t
wait_for(pid_t pid, int &status)
{
	pid_t got;
	while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
		;
	return got;
}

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

} // namespace runner

using namespace runner;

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
#ifdef SYS_close_range
		// two calls, not a thousand (the guard is made as every run of the tool starts)
		if (alive[0] > 0)
			(void)syscall(SYS_close_range, 0u, static_cast<unsigned>(alive[0] - 1), 0u);
		(void)syscall(SYS_close_range, static_cast<unsigned>(alive[0] + 1), ~0u, 0u);
#else
		for (int fd = 0; fd < 1024; ++fd)
			if (fd != alive[0])
				(void)close(fd);
#endif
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
