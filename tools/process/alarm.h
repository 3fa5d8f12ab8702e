// Alarms: a function called at a time, on one thread that serves every
// alarm of the process, rather than on a thread of its own for each (which
// a study of a million runs would start and end a million times). Linux and
// any POSIX system.
//
// An alarm's function runs on that thread, one alarm at a time: it is to
// be short (a few reads, a kill), as the next alarm waits for it. It gives
// the time to be called again, or nothing to be done.
#ifndef PROCESS_ALARM_H
#define PROCESS_ALARM_H

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace process {

class Alarm {
public:
	using Clock = std::chrono::steady_clock;
	using Due = std::function<std::optional<Clock::time_point>()>;

	// Calls due() at `at`, and again at each time it gives.
	Alarm(Clock::time_point at, Due due);
	// Once destroyed, due() is not called again; should it be running, it
	// is waited for.
	~Alarm();
	Alarm(const Alarm &) = delete;
	Alarm &operator=(const Alarm &) = delete;

private:
	friend struct Alarms;
	Due due;
	std::multimap<Clock::time_point, Alarm *>::iterator at;
	bool queued = false, gone = false;   // under the alarms' lock
};

} // namespace process

#endif
