// A child started in the tool's memory, and the alarms that bound it: a
// child that never gets to its exec is killed and its thread let go; one
// that execs runs as any other; an alarm is called at its time, never once
// destroyed, and its destruction waits for a call under way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "process/alarm.h"
#include "process/spawn.h"

extern char **environ;

namespace {

void
never_execs(void *)
{
	for (;;)
		(void)pause();   // a system call, as a child in this memory may make
}

void
execs_true(void *)
{
	char true_path[] = "/bin/true";
	char *argv[] = {true_path, nullptr};
	(void)execve(true_path, argv, environ);
	_exit(127);
}

int
wait_status(pid_t pid)
{
	int status = 0;
	EXPECT_EQ(waitpid(pid, &status, 0), pid);
	return status;
}

TEST(Spawn, AChildThatNeverGetsToItsExecIsKilledInItsTime)
{
	if (!process::spawn_shares_memory())
		GTEST_SKIP() << "this build forks its children, which hold no thread";
	bool too_slow = false;
	pid_t pid = process::start_child(never_execs, nullptr, 0.3, too_slow);
	ASSERT_GT(pid, 0);
	EXPECT_TRUE(too_slow);
	int status = wait_status(pid);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
}

TEST(Spawn, EndStartingLetsGoOfAChildWithNoBound)
{
	std::atomic<bool> started{false};
	std::thread ender([&] {
		// again and again, as the child may not be made at the first
		while (!started) {
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			process::end_starting();
		}
	});
	bool too_slow = true;
	pid_t pid = process::start_child(never_execs, nullptr, 0, too_slow);
	started = true;
	ender.join();
	ASSERT_GT(pid, 0);
	if (!process::spawn_shares_memory())
		(void)kill(pid, SIGKILL);   // forked: it was never held
	EXPECT_FALSE(too_slow);
	int status = wait_status(pid);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
}

TEST(Spawn, AChildThatExecsRunsToItsEnd)
{
	bool too_slow = true;
	pid_t pid = process::start_child(execs_true, nullptr, 60, too_slow);
	ASSERT_GT(pid, 0);
	EXPECT_FALSE(too_slow);
	int status = wait_status(pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

using Clock = process::Alarm::Clock;

TEST(Alarm, IsCalledAtItsTimeAndAgainAtTheTimesItGives)
{
	std::atomic<int> calls{0};
	auto start = Clock::now();
	Clock::time_point last;
	{
		process::Alarm alarm(start + std::chrono::milliseconds(20), [&]() -> std::optional<Clock::time_point> {
			last = Clock::now();
			if (++calls < 3)
				return Clock::now() + std::chrono::milliseconds(10);
			return std::nullopt;
		});
		for (int wait = 0; calls < 3 && wait < 1000; ++wait)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_EQ(calls, 3);
	EXPECT_GE(last - start, std::chrono::milliseconds(40));   // never early
}

TEST(Alarm, IsNeverCalledOnceDestroyed)
{
	std::atomic<int> calls{0};
	{
		process::Alarm soon(Clock::now() + std::chrono::milliseconds(100), [&]() -> std::optional<Clock::time_point> {
			++calls;
			return std::nullopt;
		});
	}
	// a later alarm, on the same thread, is called after the time of the first
	std::atomic<bool> later{false};
	{
		process::Alarm after(Clock::now() + std::chrono::milliseconds(200), [&]() -> std::optional<Clock::time_point> {
			later = true;
			return std::nullopt;
		});
		for (int wait = 0; !later && wait < 1000; ++wait)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_TRUE(later);
	EXPECT_EQ(calls, 0);
}

TEST(Alarm, DestroyedWhileCalledWaitsForTheCall)
{
	std::atomic<bool> called{false}, done{false};
	{
		process::Alarm alarm(Clock::now(), [&]() -> std::optional<Clock::time_point> {
			called = true;
			std::this_thread::sleep_for(std::chrono::milliseconds(200));
			done = true;
			return Clock::now();   // asks again: not called again, once destroyed
		});
		for (int wait = 0; !called && wait < 1000; ++wait)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	EXPECT_TRUE(called);
	EXPECT_TRUE(done);
}

} // namespace
