#include "process/spawn.h"

#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>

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
// (CLONE_PARENT_SETTID), and when it is due to have exec'd.
struct Starting {
	std::atomic<pid_t> pid{0};
	std::atomic<std::int64_t> due_ns{0};   // 0: the slot is free; -1: taken, no bound
	std::atomic<bool> killed{false};
};
Starting starting[256];

std::int64_t
now_ns()
{
	timespec now;
	(void)clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The guard: looks at the children starting with a bound, every 10 ms
// while there are any, and sleeps while there are none. Its state is
// never destroyed, as the guard still waits on it as the process exits.
struct Guard_state {
	std::mutex lock;
	std::condition_variable wake;
	int bounded = 0;   // children starting with a bound, under lock
};
Guard_state &guard_state = *new Guard_state;
std::mutex &guard_lock = guard_state.lock;
std::condition_variable &guard_wake = guard_state.wake;
int &bounded = guard_state.bounded;

void
guard()
{
	std::unique_lock<std::mutex> lock(guard_lock);
	for (;;) {
		guard_wake.wait(lock, [] { return bounded > 0; });
		lock.unlock();
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		lock.lock();
		// A slot with a bound is taken and given back under the lock: the
		// pid read here is of the child it is due for.
		std::int64_t now = now_ns();
		for (Starting &slot : starting) {
			std::int64_t due = slot.due_ns.load();
			pid_t pid = slot.pid.load();
			if (due > 0 && now >= due && pid > 0 && !slot.killed.exchange(true))
				(void)kill(pid, SIGKILL);
		}
	}
}

Starting *
take_slot(double within)
{
	std::int64_t due = within > 0 ? now_ns() + static_cast<std::int64_t>(within * 1e9) : -1;
	for (Starting &slot : starting) {
		std::int64_t free_slot = 0;
		if (slot.due_ns.compare_exchange_strong(free_slot, -1)) {
			slot.pid = 0;
			slot.killed = false;
			if (due > 0) {
				static std::once_flag started;
				std::call_once(started, [] { std::thread(guard).detach(); });
				std::lock_guard<std::mutex> lock(guard_lock);
				++bounded;
				slot.due_ns = due;
				guard_wake.notify_one();
			}
			return &slot;
		}
	}
	return nullptr;
}

// Gives the slot back; whether the guard killed its child.
bool
give_back(Starting &slot)
{
	if (slot.due_ns.load() > 0) {
		std::lock_guard<std::mutex> lock(guard_lock);
		--bounded;
		slot.pid = 0;
		slot.due_ns = 0;
		return slot.killed.load();
	}
	slot.pid = 0;
	slot.due_ns = 0;
	return false;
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
start_child(void (*body)(void *), void *arg, double within, bool &too_slow)
{
	too_slow = false;
	Starting *slot = spawn_shares_memory() ? take_slot(within) : nullptr;
	if (slot == nullptr) {
		pid_t pid = fork();
		if (pid == 0) {
			body(arg);
			_exit(127);
		}
		return pid;
	}
	// The child's stack: a part of this thread's, which stays as it is
	// while the thread waits for the child.
	alignas(64) char stack[128 * 1024];
	Body b = {body, arg};
	static_assert(sizeof(std::atomic<pid_t>) == sizeof(pid_t) && std::atomic<pid_t>::is_always_lock_free,
	    "the kernel writes the pid into the slot as a plain pid_t");
	pid_t pid = clone(child_main, stack + sizeof stack, CLONE_VM | CLONE_VFORK | CLONE_PARENT_SETTID | SIGCHLD, &b,
	    reinterpret_cast<pid_t *>(&slot->pid), nullptr, nullptr);
	int error = errno;
	too_slow = give_back(*slot);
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
