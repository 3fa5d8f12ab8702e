#include "modes/study/study_runs.h"

#include <sys/wait.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "proc/elf_file.h"
#include "proc/held_process.h"
#include "proc/platform.h"
#include "proc/proc_files.h"
#include "modes/observe.h"

namespace study {

namespace {

// What a run's exit left, kept by the thread that ran it: run_many gives
// each run's end to done() on that same thread.
thread_local Held_process held;

// The study as its runs are counted: each worker reads and reduces its own
// run, and only adds the reduced run here. lock holds the rest; the counts
// are the counting thread's, one at a time (count()).
struct Shared {
	std::mutex lock;
	std::unique_ptr<Counts> counts;    // made under lock, before any run is counted
	std::vector<std::string> labels;   // of the first run's own lines: the rows
	Failures failed;

	std::mutex counting, queue_lock;
	std::vector<Run> queued;           // under queue_lock: to be counted
};

// Counts a run. Where another thread is counting, the run is queued for
// that thread, which counts what is queued before it stops: no worker waits
// for another (at 13 workers, a third of the runs did, and their cores
// idled meanwhile) but where the queue is long, so that it stays short.
// A run refers to nothing of its worker's (its names are kept_name's).
void
count(Shared &shared, Run run)
{
	constexpr std::size_t most_queued = 64;
	bool backlog;
	{
		std::lock_guard<std::mutex> queue(shared.queue_lock);
		shared.queued.push_back(std::move(run));
		backlog = shared.queued.size() > most_queued;
	}
	std::vector<Run> runs;
	for (;;) {
		std::unique_lock<std::mutex> counting(shared.counting, std::defer_lock);
		if (backlog)
			counting.lock();
		else if (!counting.try_lock())
			return;   // the thread counting counts it
		for (;;) {
			{
				std::lock_guard<std::mutex> queue(shared.queue_lock);
				runs.swap(shared.queued);
			}
			if (runs.empty())
				break;
			for (const Run &r : runs)
				shared.counts->add(r);
			runs.clear();
		}
		counting.unlock();
		// a run queued as this thread let go, by one that found it counting
		std::lock_guard<std::mutex> queue(shared.queue_lock);
		if (shared.queued.empty())
			return;
		backlog = false;
	}
}

// The map of a run, if it was read whole and is this process's: a report
// from another process than the one held says nothing of its map.
bool
readable(const Held_process &got)
{
	return !got.maps.empty() && got.maps.size() <= max_map_bytes;
}

// A run's own lines, as a study takes them: the first run with lines gives
// the labels, which every other run must write in the same order.
void
own_lines(const std::string &out, const Held_process &got, unsigned pointer_bits, Shared &shared)
{
	std::vector<report::Line> own;
	if (!report::parse_any(out, own, "\n", pointer_bits / 8).empty()) {
		std::lock_guard<std::mutex> lock(shared.lock);
		++shared.failed["wrote no lines of the form LABEL: 0xHEX"];
		return;
	}
	std::vector<std::string> these;
	std::vector<std::uint64_t> addresses;
	for (const report::Line &line : own) {
		these.push_back(line.label);
		addresses.push_back(line.address);
	}
	Run run;
	run.own = addresses;
	if (readable(got)) {
		std::vector<Mapping> holders;
		Run mapped = mapped_run(addresses, got.maps, got.stat, holders);
		Layout layout = join(std::move(own), std::move(holders));
		if (!has_text(layout) || text_in_program(layout, got.exe, got.exe_inode))
			run = std::move(mapped);
	}
	{
		std::lock_guard<std::mutex> lock(shared.lock);
		if (shared.labels.empty()) {
			shared.labels = these;
			shared.counts = std::make_unique<Counts>(these.size(), true, pointer_bits);
		}
		if (these != shared.labels) {
			++shared.failed["wrote other labels than the first run"];
			return;
		}
	}
	count(shared, std::move(run));
}

// A run's report, with its map where the report is that process's.
void
report_lines(const std::string &out, const Held_process &got, Shared &shared)
{
	report::addresses addresses;
	if (out.size() > report::max_bytes || !report::parse(out, addresses).empty()) {
		std::lock_guard<std::mutex> lock(shared.lock);
		++shared.failed["wrote no report"];
		return;
	}
	Run run;
	run.lines = addresses;
	if (readable(got)) {
		std::vector<Mapping> holders;
		Run mapped = mapped_run(addresses, got.maps, got.stat, holders);
		if (text_in_program(join(addresses, std::move(holders)), got.exe, got.exe_inode))
			run = std::move(mapped);
	}
	count(shared, std::move(run));
}

} // namespace

Study
run_study(Command command, std::size_t runs, bool any_lines, const volatile std::sig_atomic_t &stop)
{
	const unsigned pointer_bits = pointer_bits_of(command.argv[0]);
#ifdef __GLIBC__
	// A big map's text is given back when its run is counted, rather than
	// kept by the worker's arena: memory stays one map a worker.
	(void)mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
	// its map's text, which the study reads for what it needs of it alone
	command.at_exit = [](pid_t pid) {
		Held_reads reads;
		reads.parse_map = false;
		reads.exe_inode = false;
		held = read_held(pid, reads);
	};
	command.reuse_output = true;
	Shared shared;
	if (!any_lines)
		shared.counts = std::make_unique<Counts>(report::lines, false, pointer_bits);
	run_many(command, runs, std::thread::hardware_concurrency(), [&](const Ended &ended) {
		Held_process got = std::move(held);
		held = Held_process();
		if (stop != 0)
			return;
		auto failed = [&](const std::string &why) {
			std::lock_guard<std::mutex> lock(shared.lock);
			++shared.failed[why];
		};
		if (!ended.error.empty())
			failed("could not be run (" + ended.error + ")");
		else if (ended.timed_out)
			failed("did not exit in time");
		else if (WIFSIGNALED(ended.wait_status))
			failed("were killed by signal " + std::to_string(WTERMSIG(ended.wait_status)));
		else if (any_lines)
			own_lines(ended.out, got, pointer_bits, shared);
		else
			report_lines(ended.out, got, shared);
	});
	for (const Run &run : shared.queued)   // none: each is counted before its worker ends
		shared.counts->add(run);
	Subject subject = {command.argv[0], command.environment, true, shared.labels};
	if (!shared.counts)   // no run wrote lines: the six rows, with no figures
		shared.counts = std::make_unique<Counts>(report::lines, false, pointer_bits);
	std::string mountinfo;
	for (Library &library : shared.counts->libraries_seen)
		if (!library.path.empty()) {
			if (mountinfo.empty())
				mountinfo = platform::read(platform::self, platform::File::mountinfo, 1 << 20);
			library.filesystem = filesystem_of(mountinfo, library.path);
		}
	// its spreads a thread a core, as its runs were: some thousands of runs
	// make them worth it
	const unsigned threads = runs >= 2000 ? std::clamp(std::thread::hardware_concurrency(), 1u, 16u) : 1;
	return make_study(*shared.counts, shared.failed, read_kernel(), subject, threads);
}

} // namespace study
