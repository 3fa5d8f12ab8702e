// --compare: two programs, or one under two settings, each run as the one
// run is (or, with --runs, studied; with --steps, traced), and what differs.
#include <sys/wait.h>

#include <tuple>

#include "modes/compare/compare.h"
#include "modes/compare/timelines.h"
#include "modes/mode.h"
#include "modes/page.h"
#include "modes/place/place.h"
#include "modes/steps/steps.h"
#include "modes/study/study.h"
#include "modes/study/study_runs.h"
#include "proc/elf_file.h"
#include "render/text.h"

namespace compare {

namespace {

// What a run was given besides its program, in words.
std::vector<std::string>
settings_of(const Command &command)
{
	std::vector<std::string> out = command.environment;
	if (command.argv.size() > 1) {
		std::string args;
		for (std::size_t k = 1; k < command.argv.size(); ++k)
			args += (k > 1 ? " " : "") + render::quoted(command.argv[k], 64);
		out.push_back("arguments " + args);
	}
	if (command.no_randomisation)
		out.push_back("randomisation off (as setarch -R)");
	return out;
}

// A run as a header names it: the program, and what it ran with.
std::string
shown(const std::string &program, const Command &command)
{
	std::string out = program;
	for (const std::string &e : settings_of(command))
		out += ", " + e;
	return out;
}

Side
side_of(place::Placed &placed, const Command &command)
{
	Side s;
	s.program = command.argv[0];
	s.exe = placed.exe;
	s.settings = settings_of(command);
	Elf_file elf = read_elf(placed.exe.empty() ? command.argv[0] : placed.exe);
	s.build = {elf.error.empty(), elf.position_independent, elf.dynamic};
	s.randomised = !command.no_randomisation;
	s.layout = std::move(placed.layout);
	s.inside = std::move(placed.inside);
	s.pointer_bits = placed.pointer_bits;
	return s;
}

// --compare --runs N: both studied, and their rows side by side.
int
studies(const Invocation &call, const Output &output)
{
	study::Study a = study::run_study(call.command, call.runs, call.any_lines, *call.stop);
	if (call.stopped())
		return 1;
	study::Study b = study::run_study(call.command_b, call.runs, call.any_lines, *call.stop);
	if (call.stopped())
		return 1;
	std::vector<Study_row> rows = compare(a, b);
	if (output.out(call.json ? render::json::dump(json(a, b, rows))
	                         : text(a, b, rows, shown(call.shown, call.command), shown(call.shown_b, call.command_b)),
	        "the studies") != 0)
		return 1;
	for (const auto &[name, s, shown] : {std::tuple{"A", &a, &call.shown}, std::tuple{"B", &b, &call.shown_b}})
		if (s->runs == 0)
			return output.fail(std::string(name) + ": " + *shown + ": none of " + std::to_string(call.runs) + " runs wrote " +
			    (call.any_lines ? "lines of the form LABEL: 0xHEX" : "a report"));
	return 0;
}

// --compare --steps: both traced, and their steps aligned by the lines.
int
timelines(const Invocation &call, const Output &output)
{
	steps::Timeline a = steps::watch(call.command);
	if (call.stopped())
		return 1;
	steps::Timeline b = steps::watch(call.command_b);
	if (call.stopped())
		return 1;
	for (const auto &[name, t] : {std::pair{"A", &a}, std::pair{"B", &b}})
		if (!t->ended.error.empty())
			return output.fail(std::string(name) + ": " + t->ended.error);
	std::vector<Stretch> aligned = align(a, b);
	if (call.json) {
		render::json::value both = render::json::document("compare");
		both["a"] = render::json::value::parse(steps::json(a));
		both["b"] = render::json::value::parse(steps::json(b));
		render::json::value list = render::json::value::array();
		for (const Stretch &s : aligned)
			list.push_back({{"before", s.line}, {"a", s.a}, {"b", s.b}});
		both["aligned"] = std::move(list);
		if (output.out(render::json::dump(both), "the JSON") != 0)
			return 1;
	} else {
		if (output.out(text(aligned, shown(call.shown, call.command), shown(call.shown_b, call.command_b)) + "\nA\n" + steps::text(a) + "\nB\n" + steps::text(b), "the timelines") != 0)
			return 1;
	}
	for (const auto &[name, t, shown] : {std::tuple{"A", &a, &call.shown}, std::tuple{"B", &b, &call.shown_b}}) {
		if (t->ended.timed_out)
			return output.fail(std::string(name) + ": " + *shown + ": did not exit within " + seconds(call.command.timeout) +
			    " s, and was ended");
		if (WIFSIGNALED(t->ended.wait_status))
			return output.fail(std::string(name) + ": " + *shown + " " + t->ended.describe());
	}
	return 0;
}

} // namespace

int
run(const Invocation &call, const Output &output)
{
	if (call.runs > 0)
		return studies(call, output);
	if (call.steps)
		return timelines(call, output);
	place::Placed pa = place::place_run(call.command, call.shown, call.any_lines);
	if (call.stopped())
		return 1;
	if (!pa.failure.empty())
		return output.fail("A: " + pa.failure);
	place::Placed pb = place::place_run(call.command_b, call.shown_b, call.any_lines);
	if (call.stopped())
		return 1;
	if (!pb.failure.empty())
		return output.fail("B: " + pb.failure);
	const Ended ended_a = pa.ended, ended_b = pb.ended;
	Side a = side_of(pa, call.command), b = side_of(pb, call.command_b);
	Comparison c = compare(a, b);
	if (!call.svg_file.empty() && output.file(call.svg_file, svg(a, b, c)) != 0)
		return 1;
	if (!call.html_file.empty() && write_page(call, output, "two runs side by side",
	        {{"compare", [&](std::string &text) { text += render::json::dump(json(a, b, c)); }}}, {}) != 0)
		return 1;
	if (output.out(call.json ? render::json::dump(json(a, b, c)) : text(a, b, c), call.json ? "the JSON" : "the comparison") != 0)
		return 1;
	if (WIFSIGNALED(ended_a.wait_status))
		return output.fail("A: " + call.shown + " " + ended_a.describe() + " after its report");
	if (WIFSIGNALED(ended_b.wait_status))
		return output.fail("B: " + call.shown_b + " " + ended_b.describe() + " after its report");
	return 0;
}

} // namespace compare
