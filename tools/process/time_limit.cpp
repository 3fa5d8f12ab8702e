#include "process/time_limit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "proc/platform.h"
#include "proc/proc_files.h"
#include "proc/stat.h"

namespace runner {

namespace {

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

// The calling thread's own: its folder, and what it has waited, read from
// a file it keeps open while it lives (a study's thread reads it at each of
// its runs).
struct Own_task {
	Own_task()
	    : dir(platform::task_path(platform::self, static_cast<pid_t>(syscall(SYS_gettid)))),
	      schedstat(open((dir + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC))
	{
	}
	~Own_task()
	{
		if (schedstat >= 0)
			(void)close(schedstat);
	}
	Own_task(const Own_task &) = delete;
	Own_task &operator=(const Own_task &) = delete;

	std::int64_t
	waited_ns() const
	{
		char text[128];
		ssize_t n = schedstat >= 0 ? pread(schedstat, text, sizeof text, 0) : -1;
		std::optional<std::uint64_t> waited =
		    n > 0 ? schedstat_waited(std::string_view(text, static_cast<std::size_t>(n))) : std::nullopt;
		return waited ? static_cast<std::int64_t>(*waited) : 0;
	}

	const std::string dir;
	const int schedstat;
};

const Own_task &
own_task()
{
	thread_local const Own_task own;
	return own;
}

} // namespace

void
Trace_cost::begin(pid_t program)
{
	tracee = program;
	tracer = &own_task().dir;
	tracer_waited_before = own_task().waited_ns();
}

void
Trace_cost::stopped(pid_t task)
{
	std::int64_t now = now_ns();
	if (auto let_go = let_go_at.find(task); let_go != let_go_at.end())
		trips_ns += std::min(now - let_go->second, round_trip_most);
	held_since = now;
}

void
Trace_cost::forget(pid_t task)
{
	let_go_at.erase(task);
}

void
Trace_cost::resumed(pid_t task)
{
	std::int64_t now = now_ns();
	let_go_at[task] = now;
	if (std::int64_t since = held_since.exchange(0); since != 0)
		held_ns += now - since;
}

double
Trace_cost::seconds(double timeout)
{
	std::int64_t since = held_since, held = held_ns + (since != 0 ? now_ns() - since : 0);
	// what its threads waited goes down as one ends: the most seen counts
	if (tracee != 0)
		tracee_waited = std::max(tracee_waited, process_waited_ns(tracee));
	std::int64_t waited = tracee_waited;
	if (tracer != nullptr)
		waited += std::max<std::int64_t>(0, task_waited_ns(*tracer) - tracer_waited_before);
	return static_cast<double>(held) * 1e-9 +
	    std::min(static_cast<double>(trips_ns + waited) * 1e-9, stops_most * timeout);
}

double
Trace_cost::user_seconds() const
{
	std::optional<std::uint64_t> ticks =
	    tracee != 0 ? stat_field(platform::read(tracee, platform::File::stat, 1024), 14) : std::nullopt;
	return ticks ? static_cast<double>(*ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0;
}

Watchdog::Watchdog(double seconds, std::function<void()> stop, Trace_cost *cost)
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

} // namespace runner
