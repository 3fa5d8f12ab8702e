#include "modes/study/study_runs.h"

#include <sys/wait.h>

#include <thread>
#include <utility>

#include "proc/elf_file.h"
#include "modes/place/layout.h"

namespace study {

namespace {

// What a run's exit left, kept by the thread that ran it: run_many gives
// each run's end to done() on that same thread.
thread_local Proc_view held;

std::vector<Mapping>
mappings_of(const Proc_view &got)
{
	return got.maps.size() <= max_map_bytes ? parse_maps(got.maps) : std::vector<Mapping>();
}

// A run's own lines, as a study takes them: the first run with lines gives
// the labels, which every other run must write in the same order.
void
own_lines(const std::string &out, const Proc_view &got, unsigned pointer_bits, std::vector<std::string> &labels,
    std::vector<Run> &reports, Failures &failed)
{
	std::vector<report::Line> own;
	if (!report::parse_any(out, own, "\n", pointer_bits / 8).empty()) {
		++failed["wrote no lines of the form LABEL: 0xHEX"];
		return;
	}
	std::vector<std::string> these;
	std::vector<std::uint64_t> addresses;
	for (const report::Line &line : own) {
		these.push_back(line.label);
		addresses.push_back(line.address);
	}
	if (labels.empty())
		labels = these;
	if (these != labels) {
		++failed["wrote other labels than the first run"];
		return;
	}
	std::vector<Mapping> mappings = mappings_of(got);
	Layout layout = join(std::move(own), mappings);
	if (mappings.empty() || (has_text(layout) && !text_in_program(layout, got.exe, got.exe_inode))) {
		Run run;
		run.own = addresses;
		reports.push_back(run);
	} else {
		reports.push_back(mapped_run(addresses, mappings, got.stat));
	}
}

// A run's report. One from another process than the one held says nothing
// of its map.
void
report_lines(const std::string &out, const Proc_view &got, std::vector<Run> &reports, Failures &failed)
{
	report::addresses addresses;
	if (out.size() > report::max_bytes || !report::parse(out, addresses).empty()) {
		++failed["wrote no report"];
		return;
	}
	std::vector<Mapping> mappings = mappings_of(got);
	if (!text_in_program(join(addresses, mappings), got.exe, got.exe_inode)) {
		Run run;
		run.lines = addresses;
		reports.push_back(run);
	} else {
		reports.push_back(mapped_run(addresses, mappings, got.stat));
	}
}

} // namespace

Study
run_study(Command command, std::size_t runs, bool any_lines, const volatile std::sig_atomic_t &stop)
{
	const unsigned pointer_bits = pointer_bits_of(command.argv[0]);
	std::vector<std::string> labels;   // of the first run's own lines: the rows
	command.at_exit = [](pid_t pid) { held = read_proc(pid); };
	std::vector<Run> reports;
	reports.reserve(runs);
	Failures failed;
	run_many(command, runs, std::thread::hardware_concurrency(), [&](const Ended &ended) {
		Proc_view got = std::move(held);
		held = Proc_view();
		if (stop != 0)
			return;
		if (!ended.error.empty())
			++failed["could not be run (" + ended.error + ")"];
		else if (ended.timed_out)
			++failed["did not exit in time"];
		else if (WIFSIGNALED(ended.wait_status))
			++failed["were killed by signal " + std::to_string(WTERMSIG(ended.wait_status))];
		else if (any_lines)
			own_lines(ended.out, got, pointer_bits, labels, reports, failed);
		else
			report_lines(ended.out, got, reports, failed);
	});
	Subject subject = {command.argv[0], command.environment, true, labels};
	return make_study(reports, failed, read_kernel(), pointer_bits, subject);
}

} // namespace study
