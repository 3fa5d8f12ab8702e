#include "process/alarm.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace process {

// Every alarm of the process, in the order they are due, and the thread
// that calls them. Never destroyed: the thread waits on it as the process
// exits.
struct Alarms {
	std::mutex lock;
	std::condition_variable wake, called;
	std::multimap<Alarm::Clock::time_point, Alarm *> queue;
	const Alarm *calling = nullptr;
	bool started = false;

	void
	serve()
	{
		std::unique_lock<std::mutex> held(lock);
		for (;;) {
			if (queue.empty()) {
				wake.wait(held);
				continue;
			}
			auto first = queue.begin();
			if (Alarm::Clock::now() < first->first) {
				// a copy: the wait reads its time again once woken, when
				// another thread may have taken that alarm off the queue
				Alarm::Clock::time_point when = first->first;
				wake.wait_until(held, when);
				continue;
			}
			Alarm *alarm = first->second;
			queue.erase(first);
			alarm->queued = false;
			calling = alarm;
			held.unlock();
			std::optional<Alarm::Clock::time_point> again = alarm->due();
			held.lock();
			// being destroyed meanwhile: its destructor waits on called
			if (!alarm->gone && again)
				put(alarm, *again);
			calling = nullptr;
			called.notify_all();
		}
	}

	// Under lock.
	void
	put(Alarm *alarm, Alarm::Clock::time_point at)
	{
		bool earliest = queue.empty() || at < queue.begin()->first;
		alarm->at = queue.emplace(at, alarm);
		alarm->queued = true;
		if (!started) {
			started = true;
			std::thread([this] { serve(); }).detach();
		} else if (earliest) {
			wake.notify_one();
		}
	}
};

namespace {

Alarms &
alarms()
{
	static Alarms &all = *new Alarms;
	return all;
}

} // namespace

Alarm::Alarm(Clock::time_point at, Due due) : due(std::move(due))
{
	Alarms &all = alarms();
	std::lock_guard<std::mutex> held(all.lock);
	all.put(this, at);
}

Alarm::~Alarm()
{
	Alarms &all = alarms();
	std::unique_lock<std::mutex> held(all.lock);
	if (queued)
		all.queue.erase(at);
	queued = false;
	if (all.calling == this) {
		gone = true;   // not put back
		all.called.wait(held, [&] { return all.calling != this; });
	}
}

} // namespace process
