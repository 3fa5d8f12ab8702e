#include "process/spawn.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include "process/alarm.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROCESS_SPAWN_FORKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PROCESS_SPAWN_FORKS 1
#endif

namespace process {

namespace {

// A child still starting: its pid, written by the kernel as it is made
// (CLONE_PARENT_SETTID).
struct Starting {
	std::atomic<pid_t> pid{0};
	std::atomic<bool> taken{false};
};
Starting starting[256];

// A slot for a child about to start; nullptr where all are taken.
Starting *
take_slot()
{
	for (Starting &slot : starting) {
		bool taken = false;
		if (slot.taken.compare_exchange_strong(taken, true)) {
			slot.pid = 0;
			return &slot;
		}
	}
	return nullptr;
}

struct Body {
	void (*body)(void *);
	void *arg;
};

int
child_main(void *body)
{
	const Body &b = *static_cast<const Body *>(body);
	b.body(b.arg);
	_exit(127);
}

} // namespace

bool
spawn_shares_memory()
{
#ifdef PROCESS_SPAWN_FORKS
	return false;
#else
	return true;
#endif
}

pid_t
start_child(void (*body)(void *), void *arg, double within, bool &too_slow, bool *past_exec)
{
	too_slow = false;
	if (past_exec != nullptr)
		*past_exec = false;
	Starting *slot = nullptr;
	// More children starting at once than there are slots is more threads
	// starting them than this tool has: each waits for one to be free.
	while (spawn_shares_memory() && (slot = take_slot()) == nullptr)
		(void)sched_yield();
	if (slot == nullptr) {
		pid_t pid = fork();
		if (pid == 0) {
			body(arg);
			_exit(127);
		}
		return pid;
	}
	// Killed there once its time is up, by the thread of the alarms.
	std::atomic<bool> killed{false};
	std::optional<Alarm> guard;
	if (within > 0)
		guard.emplace(Alarm::Clock::now() + std::chrono::duration_cast<Alarm::Clock::duration>(
		    std::chrono::duration<double>(within)), [slot, &killed]() -> std::optional<Alarm::Clock::time_point> {
			if (pid_t pid = slot->pid.load(); pid > 0) {
				killed = true;
				(void)kill(pid, SIGKILL);
			}
			return std::nullopt;
		});
	// The child's stack: a part of this thread's, which stays as it is
	// while the thread waits for the child.
	alignas(64) char stack[128 * 1024];
	Body b = {body, arg};
	static_assert(sizeof(std::atomic<pid_t>) == sizeof(pid_t) && std::atomic<pid_t>::is_always_lock_free,
	    "the kernel writes the pid into the slot as a plain pid_t");
	pid_t pid = clone(child_main, stack + sizeof stack, CLONE_VM | CLONE_VFORK | CLONE_PARENT_SETTID | SIGCHLD, &b,
	    reinterpret_cast<pid_t *>(&slot->pid), nullptr, nullptr);
	int error = errno;
	guard.reset();   // waits for its kill, should it be under way
	too_slow = killed;
	if (past_exec != nullptr)
		*past_exec = pid > 0;
	slot->pid = 0;
	slot->taken = false;
	errno = error;
	return pid;
}

void
end_starting()
{
	for (Starting &slot : starting)
		if (pid_t pid = slot.pid.load(); pid > 0)
			(void)kill(pid, SIGKILL);
}

} // namespace process
