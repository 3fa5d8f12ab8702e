// A run's time limit: what the trace of a run costs it (Trace_cost), so
// that a traced program is charged its own time, not the tracer's, and the
// watchdog that ends a run once its time is up. Part of run(), for
// runner.cpp and trace.cpp. Linux only.
//
// Cost: a stop's accounting is a clock read and a map lookup on the tracing
// thread; Trace_cost::seconds() reads a small file of each of the program's
// threads (the first 256), and the watchdog calls it about 4 times a second
// while the program runs, on the one thread of every alarm. Limits: the stops' cost is bounded by stops_most
// times the timeout, and a traced run by most_traced times it.
#ifndef PROCESS_TIME_LIMIT_H
#define PROCESS_TIME_LIMIT_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "process/alarm.h"

namespace runner {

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
	void begin(pid_t program);
	// On the tracing thread: task has stopped, and is let go.
	void stopped(pid_t task);
	// On the tracing thread: task has ended.
	void forget(pid_t task);
	void resumed(pid_t task);
	// The seconds of its run that were the trace's, not the program's own,
	// of a run with this timeout: the stops and the waits count for at most
	// stops_most times the timeout, so that a program that loops on system
	// calls, each of which costs the trace more than the program, is still
	// ended soon. Reads a file of each of its threads: called seldom.
	double seconds(double timeout);
	static constexpr double stops_most = 4;
	// The seconds its threads have spent in its own code (user time), which
	// no trace adds to.
	double user_seconds() const;

private:
	pid_t tracee = 0;
	const std::string *tracer = nullptr;   // the tracing thread's folder, which lives as long as it
	std::map<pid_t, std::int64_t> let_go_at;   // tracing thread only
	std::int64_t tracer_waited_before = 0, tracee_waited = 0;
};

// A traced run is ended once the program's own time passes its timeout, or
// its whole time 20 times that, whatever the trace costs.
constexpr double most_traced = 20;

// Calls stop() once, from the thread of the process's alarms (alarm.h),
// unless it is destroyed first: after seconds, or, with the cost of a trace,
// after seconds of the program's own time. With seconds 0 or less, never.
class Watchdog {
public:
	Watchdog(double seconds, std::function<void()> stop, Trace_cost *cost = nullptr);

private:
	std::optional<process::Alarm> alarm;
};

} // namespace runner

#endif
