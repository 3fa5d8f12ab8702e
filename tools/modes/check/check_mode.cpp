// --check: each program judged rule by rule, a few at once; for several,
// one table at the end, and JUnit XML where asked.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <thread>

#include "modes/check/check.h"
#include "modes/mode.h"
#include "process/sandbox.h"
#include "render/text.h"

namespace check {

std::string
refusing_library(const std::string &tool)
{
	std::string dir = tool.substr(0, tool.rfind('/') + 1);
	for (const char *place : {"../libexec/address_layout/refuse_alloc.so", "libexec/address_layout/refuse_alloc.so"})
		if (!dir.empty() && access((dir + place).c_str(), R_OK) == 0)
			return dir + place;
	return "";
}

// 1 if a rule failed for some program (or, strict, was skipped), 3 if a
// helper of this tool's own is broken. Stopped by a signal or the deadline,
// what was checked to its end is written all the same, and said to be
// all there is.
int
run(const Invocation &call, const Output &output)
{
	std::string library = refusing_library(call.tool);
	std::vector<std::string> programs = call.programs;
	if (programs.empty())
		programs = call.command.argv;
	std::vector<Checked> checked(programs.size());
	// What a run before checked to its end is taken as it was.
	if (!call.resume_file.empty()) {
		std::ifstream file(call.resume_file, std::ios::binary);
		if (!file)
			return output.fail("--resume " + render::quoted(call.resume_file, 256) + ": cannot be read");
		std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		std::string why;
		std::vector<Checked> before = resumed(text, why);
		if (!why.empty())
			return output.fail("--resume " + render::quoted(call.resume_file, 256) + ": " + why);
		for (std::size_t k = 0; k < programs.size(); ++k)
			for (const Checked &c : before)
				if (c.program == programs[k])
					checked[k] = c;
	}
	// The JUnit XML is written again as each program has been checked, so
	// that it is whole after each.
	std::mutex writing;
	auto finished_one = [&](Checked &one, bool done) {
		std::lock_guard<std::mutex> lock(writing);
		one.done = done;
		if (!done || call.junit_file.empty() || programs.size() == 1)
			return;
		std::vector<Checked> so_far;
		for (const Checked &c : checked)
			if (c.done)
				so_far.push_back(c);
		std::string xml = junit(so_far, call.strict);
		if (!xml.empty())
			(void)output.file(call.junit_file, xml);
	};
	std::atomic<std::size_t> next{0};
	std::atomic<bool> past_deadline{false};
	auto stopped = [&] { return call.stopped() || past_deadline; };
	auto worker = [&] {
		for (std::size_t k; !stopped() && (k = next++) < programs.size();) {
			Checked &c = checked[k];
			if (c.done)
				continue;   // resumed
			c.program = programs[k];
			c.shown = render::quoted(programs[k], 256);
			Command command = call.command;
			command.argv = {programs[k]};
			c.error = check(command, library,
			    library.empty() ? "the library that refuses allocations is not installed beside this tool" : "",
			    c.findings, call.budget);
			finished_one(c, !stopped());
		}
	};
	// Each check makes its program's runs one after another; several
	// programs at once: as many as asked, or half the processors, up to 8.
	// Without a box, what one program leaves is left to this tool, where it
	// can reach another's trace: one at a time.
	unsigned jobs = call.jobs > 0 ? call.jobs : std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
	if (!sandbox::available())
		jobs = 1;
	std::mutex over;
	std::condition_variable wake;
	bool finished = false;
	std::thread deadline;
	if (call.deadline > 0)
		deadline = std::thread([&] {
			std::unique_lock<std::mutex> lock(over);
			if (!wake.wait_for(lock, std::chrono::duration<double>(call.deadline), [&] { return finished; })) {
				past_deadline = true;
				end_all_runs();
			}
		});
	std::vector<std::thread> workers;
	for (unsigned k = 1; k < std::min<std::size_t>(jobs, programs.size()); ++k)
		workers.emplace_back(worker);
	worker();
	for (std::thread &t : workers)
		t.join();
	if (deadline.joinable()) {
		{
			std::lock_guard<std::mutex> lock(over);
			finished = true;
		}
		wake.notify_one();
		deadline.join();
	}
	// What was cut short is left out: a class written is what was checked.
	bool cut = stopped();
	if (cut) {
		(void)checked.erase(std::remove_if(checked.begin(), checked.end(), [](const Checked &c) { return !c.done; }),
		    checked.end());
		(void)output.fail(std::string(call.stopped() ? "interrupted" : "the deadline (--deadline) passed") + " after " +
		    std::to_string(checked.size()) + " of " + std::to_string(programs.size()) + " programs were checked");
		if (checked.empty())
			return 1;
	}
	int status = 0;
	std::string broken;
	for (const Checked &c : checked) {
		if (!c.error.empty())
			(void)output.fail(c.error);
		if (!passed(c, call.strict))
			status = 1;
		if (broken.empty())
			broken = tool_fault(c.findings);
	}
	if (!call.junit_file.empty()) {
		std::string xml = junit(checked, call.strict, cut);
		if (xml.empty())
			return output.fail("this build has no XML library (libxml2) to write --junit with");
		if (output.file(call.junit_file, xml) != 0)
			return 1;
	}
	if (checked.size() == 1 && programs.size() == 1 && !checked[0].error.empty())
		return 1;
	std::string out;
	if (checked.size() == 1 && programs.size() == 1) {
		out = call.json ? json(checked[0], call.strict) : text(checked[0].shown, checked[0].findings);
	} else if (call.json) {
		out = json(checked, call.strict, cut);
	} else {
		for (const Checked &c : checked)
			if (c.error.empty())
				out += text(c.shown, c.findings) + "\n";
		out += table(checked, call.strict);
	}
	if (output.out(out, "the findings") != 0)
		return 1;
	if (cut)
		return 1;
	if (!broken.empty()) {
		(void)output.fail(broken);
		return 3;
	}
	return status;
}

} // namespace check
