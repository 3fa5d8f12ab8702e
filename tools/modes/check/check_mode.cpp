// --check: each program judged rule by rule, a few at once; for several,
// one table at the end, and JUnit XML where asked.
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "modes/check/check.h"
#include "modes/check/grading.h"
#include "modes/check/submission.h"
#include "modes/mode.h"
#include "modes/printer.h"
#include "process/sandbox.h"
#include "render/text.h"

namespace check {

std::string
helper_file(const std::string &tool, const std::string &name)
{
	std::string dir = tool.substr(0, tool.rfind('/') + 1);
	for (const char *place : {"../libexec/address_layout/", "libexec/address_layout/"})
		if (!dir.empty() && access((dir + place + name).c_str(), R_OK) == 0) {
			// without "..": a box may hold the file but not the folder it is reached through
			std::error_code failed;
			std::filesystem::path file = std::filesystem::canonical(dir + place + name, failed);
			return failed ? dir + place + name : file.string();
		}
	return "";
}

std::string
refusing_library(const std::string &tool)
{
	return helper_file(tool, "refuse_alloc.so");
}

namespace {

// Why a program could not be checked, in one line: the first of its text
// and, of a build's, the compiler's first error (or its first line).
std::string
one_line(const std::string &error)
{
	std::size_t end = error.find('\n');
	if (end == std::string::npos)
		return error;
	std::istringstream lines(error.substr(end + 1));
	std::string pick, line;
	while (std::getline(lines, line))
		if (pick.empty() || line.find("error") != std::string::npos) {
			bool found = line.find("error") != std::string::npos;
			pick = line;
			if (found)
				break;
		}
	return error.substr(0, end) + " " + pick;
}

// A class as it was checked: what its printers write.
struct Class {
	const std::vector<Checked> &checked;
	const Points &points;
	const std::vector<std::string> &rules;
	bool one;           // one program was given, and checked
	bool submissions;   // sources built, or a class's folders
	bool cut;           // stopped before every program was checked
};

// What goes on the standard output: one program's findings (for one that
// could not be checked, what its build said, whole, or nothing), or of
// several each one's and the class's table; then CodeGrade's points line.
int
findings_out(const Class &k, const Invocation &invocation, const Sink &out, bool as_json)
{
	const Checked &first = k.checked[0];
	std::string text;
	if (k.one && !first.error.empty())
		text = !k.submissions ? "" : as_json ? json(k.checked, invocation.strict)
		                                     : "program: " + first.shown + "\nerror: " + first.error + "\n";
	else if (k.one)
		text = as_json ? json(first, invocation.strict) : check::text(first);
	else if (as_json)
		return out(json(k.checked, invocation.strict, k.cut));
	else {
		for (const Checked &c : k.checked)
			if (c.error.empty())
				text += check::text(c) + "\n";
			else if (k.submissions)
				text += "program: " + c.shown + "\nerror: " + c.error + "\n\n";
		return out(text + table(k.checked, invocation.strict));
	}
	if (invocation.codegrade)
		text += codegrade(first);
	return text.empty() ? 0 : out(text);
}

// The checker's printers, a format each.
const Printer<Class> printers[] = {
    {Format::text, "the findings",
        [](const Class &k, const Invocation &invocation, const Sink &out) { return findings_out(k, invocation, out, false); }},
    {Format::json, "the findings",
        [](const Class &k, const Invocation &invocation, const Sink &out) { return findings_out(k, invocation, out, true); }},
#if defined(HAVE_JUNIT_WRITER)
    {Format::junit, nullptr,
        [](const Class &k, const Invocation &invocation, const Sink &out) {
		std::string trouble, xml = junit(k.checked, invocation.strict, invocation.tool, trouble);
		if (xml.empty()) {
			(void)out.output.fail(trouble);
			return 3;   // a helper of its own is broken
		}
		return out(xml);
	}},
#endif
    // a results.json a program, where {name} in the file says
    {Format::gradescope, nullptr,
        [](const Class &k, const Invocation &invocation, const Sink &out) {
		for (const Checked &c : k.checked)
			if (out.output.file(file_for(out.file, c.program), gradescope(c, k.points, invocation.strict)) != 0)
				return 1;
		return 0;
	}},
    {Format::csv, nullptr,
        [](const Class &k, const Invocation &invocation, const Sink &out) { return out(csv(k.checked, k.rules, invocation.strict)); }},
};

} // namespace

// 1 if a rule failed for some program (or, strict, was skipped), 3 if a
// helper of this tool's own is broken. Stopped by a signal or the deadline,
// what was checked to its end is written all the same, and said to be
// all there is.
int
run(const Invocation &invocation, const Output &output)
{
	std::string library = refusing_library(invocation.tool);
	std::vector<std::string> programs = invocation.programs;
	if (programs.empty())
		programs = invocation.command.argv;
	Points points;
	if (std::string why = read_points(invocation.points_text, points); !why.empty())
		return output.fail("--points: " + why);
	const std::vector<std::string> &rules = invocation.rules.empty() ? rule_names() : invocation.rules;
	// What is built goes to a folder of this check's own, removed at its end.
	struct Built {
		std::string path;
		~Built()
		{
			std::error_code ignored;
			if (!path.empty())
				(void)std::filesystem::remove_all(path, ignored);
		}
	} built;
	if (!invocation.build.empty()) {
		const char *tmp = std::getenv("TMPDIR");
		std::string name = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/address_layout.build.XXXXXX";
		if (mkdtemp(name.data()) == nullptr)
			return output.fail("cannot make a folder to build in: " + std::string(std::strerror(errno)));
		built.path = name;
	}
	// A build is given ample time: six times a run's, and at least a minute.
	double build_seconds = std::max(60.0, 6 * invocation.command.timeout);
	std::vector<Checked> checked(programs.size());
	// What a run before checked to its end is taken as it was.
	if (!invocation.resume_file.empty()) {
		std::ifstream file(invocation.resume_file, std::ios::binary);
		if (!file)
			return output.fail("--resume " + render::quoted(invocation.resume_file, 256) + ": cannot be read");
		std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		std::string why;
		std::vector<Checked> before = resumed(text, why);
		if (!why.empty())
			return output.fail("--resume " + render::quoted(invocation.resume_file, 256) + ": " + why);
		for (std::size_t k = 0; k < programs.size(); ++k)
			for (const Checked &c : before)
				if (c.program == (k < invocation.names.size() ? invocation.names[k] : programs[k]))
					checked[k] = c;
	}
	std::atomic<bool> past_deadline{false};
	auto stopped = [&] { return invocation.stopped() || past_deadline; };
	// The JUnit XML is written again as each program has been checked, so
	// that it is whole after each: the place for any file of a class's
	// that is to be whole as it goes.
	std::mutex writing;
	auto finished_one = [&](Checked &one, bool done) {
		std::lock_guard<std::mutex> lock(writing);
		one.done = done;
		const std::string &junit_file = invocation.formats.file(Format::junit);
		if (!done || programs.size() == 1 || (junit_file.empty() && invocation.formats.out != Format::json))
			return;
		std::vector<Checked> so_far;
		for (const Checked &c : checked)
			if (c.done)
				so_far.push_back(c);
#if defined(HAVE_JUNIT_WRITER)
		if (!junit_file.empty())
			if (std::string trouble, xml = junit(so_far, invocation.strict, invocation.tool, trouble); !xml.empty())
				(void)output.file(junit_file, xml);
#endif
		// not yet the whole class: "interrupted" until the last
		if (invocation.formats.out == Format::json)
			(void)output.so_far(json(so_far, invocation.strict, true));
	};
	std::atomic<std::size_t> next{0};
	auto worker = [&] {
		for (std::size_t k; !stopped() && (k = next++) < programs.size();) {
			Checked &c = checked[k];
			if (c.done)
				continue;   // resumed
			auto start = std::chrono::steady_clock::now();
			c.program = k < invocation.names.size() ? invocation.names[k] : programs[k];
			c.shown = render::quoted(c.program, 256);
			std::string program = programs[k];
			if (k < invocation.refused.size() && !invocation.refused[k].empty()) {
				c.error = invocation.refused[k];   // its row, and the rest are judged
			} else if (!invocation.build.empty()) {
				std::string folder = built.path + "/" + std::to_string(k);
				program = folder + "/program";
				std::error_code ignored;
				c.error = std::filesystem::create_directory(folder, ignored)
				    ? build(invocation.build, programs[k], program, build_seconds)
				    : "cannot make a folder to build it in: " + ignored.message();
			} else if (k < invocation.names.size()) {
				c.error = program_in(programs[k], program);
			}
			if (c.error.empty()) {
				Command command = invocation.command;
				command.argv = {program};
				c.error = check(command, library,
				    library.empty() ? "the library that refuses allocations is not installed beside this tool" : "",
				    c.findings, invocation.budget);
			}
			if (!invocation.rules.empty())
				c.findings.erase(std::remove_if(c.findings.begin(), c.findings.end(),
				    [&](const Finding &f) { return std::find(rules.begin(), rules.end(), f.rule) == rules.end(); }),
				    c.findings.end());
			grade(c, points, invocation.strict, rules);
			c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			finished_one(c, !stopped());
		}
	};
	// Each check makes its program's runs one after another; several
	// programs at once: as many as asked, or half the processors, up to 8.
	// Without a box, what one program leaves is left to this tool, where it
	// can reach another's trace: one at a time.
	unsigned jobs = invocation.jobs > 0 ? invocation.jobs : std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
	if (jobs > 1 && programs.size() > 1 && !sandbox::available())
		jobs = 1;
	std::mutex over;
	std::condition_variable wake;
	bool finished = false;
	std::thread deadline;
	if (invocation.deadline > 0)
		deadline = std::thread([&] {
			std::unique_lock<std::mutex> lock(over);
			if (!wake.wait_for(lock, std::chrono::duration<double>(invocation.deadline), [&] { return finished; })) {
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
		(void)output.fail(std::string(invocation.stopped() ? "interrupted" : "the deadline (--deadline) passed") + " after " +
		    std::to_string(checked.size()) + " of " + std::to_string(programs.size()) + " programs were checked");
		if (checked.empty())
			return 1;
	}
	int status = 0;
	std::string broken;
	bool submissions = !invocation.build.empty() || !invocation.names.empty();
	for (const Checked &c : checked) {
		// one line each: a build's first, its name first where it is not in it
		if (!c.error.empty())
			(void)output.fail((submissions ? c.shown + ": " : "") + one_line(c.error));
		if (!passed(c, invocation.strict))
			status = 1;
		if (broken.empty())
			broken = tool_fault(c.findings);
	}
#if !defined(HAVE_JUNIT_WRITER)
	if (invocation.formats.asked(Format::junit))
		return output.fail("this build has no XML library (libxml2) to write --junit with");
#endif
	const Class model{checked, points, rules, checked.size() == 1 && programs.size() == 1, submissions, cut};
	int printed = print(printers, model, invocation, output);
	// One program that could not be checked: 1, whatever was written.
	if (printed != 0 || (model.one && !checked[0].error.empty()))
		return printed == 3 ? 3 : 1;
	if (cut)
		return 1;
	if (!broken.empty()) {
		(void)output.fail(broken);
		return 3;
	}
	return status;
}

} // namespace check
