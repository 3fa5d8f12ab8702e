// --compare: two programs, or one under two settings, each run as the one
// run is (or, with --runs, studied; with --steps, traced), and what differs.
#include <sys/wait.h>

#include <tuple>

#include "modes/compare/compare.h"
#include "modes/compare/timelines.h"
#include "modes/mode.h"
#include "modes/page.h"
#include "modes/printer.h"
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
	// Copied, so the entries added below leave the command itself as it was; the environment comes
	// first, then arguments, then randomisation.
	std::vector<std::string> out = command.environment;
	// argv[0] is the program, so a size of 1 means there are no arguments and no entry is added
	// for them.
	if (command.argv.size() > 1) {
		std::string args;
		// Starts past the program's name; the space goes before each argument but the first, so
		// two arguments x and y are joined by one space and none trails.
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
	// With FOO=1 in the environment and randomisation off, prog becomes "prog, FOO=1,
	// randomisation off (as setarch -R)"; with no settings it stays as it is.
	std::string out = program;
	for (const std::string &e : settings_of(command))
		out += ", " + e;
	return out;
}

// Takes placed by non-const reference because it moves the layout and the explanation out of it:
// call it once for each run, and afterwards read those two from the Side only.
Side
side_of(place::Placed &placed, const Command &command)
{
	Side s;
	s.program = command.argv[0];
	s.exe = placed.exe;
	s.settings = settings_of(command);
	// The header is read from the file the run had at its exit where that is known, so that the
	// build described belongs to the mappings shown; argv[0] is the fallback.
	Elf_file elf = read_elf(placed.exe.empty() ? command.argv[0] : placed.exe);
	// Filled by position, so the order must stay that of Build's fields: read,
	// position_independent, dynamic. An empty error is what counts as read.
	s.build = {elf.error.empty(), elf.position_independent, elf.dynamic};
	s.randomised = !command.no_randomisation;
	s.layout = std::move(placed.layout);
	s.inside = std::move(placed.inside);
	s.pointer_bits = placed.pointer_bits;
	return s;
}

// --compare --runs N: both studies, and their rows side by side.
struct Studies {
	study::Study a, b;
	std::vector<Study_row> rows;
};

// Rows for text and JSON alone: this table gives --runs no picture or page of a comparison.
const Printer<Studies> study_printers[] = {
    {Format::text, "the studies",
        [](const Studies &s, const Invocation &invocation, const Sink &out) {
		return out(text(s.a, s.b, s.rows, shown(invocation.shown, invocation.command), shown(invocation.shown_b, invocation.command_b)));
	}},
    {Format::json, "the studies",
        [](const Studies &s, const Invocation &, const Sink &out) { return out(render::json::dump(json(s.a, s.b, s.rows))); }},
};

int
studies(const Invocation &invocation, const Output &output)
{
	Studies s;
	// Both studies get the same number of runs and the same any_lines, so their rows can be set
	// against each other. The stop flag is dereferenced here, so it must not be null, though
	// stopped() allows that.
	s.a = study::run_study(invocation.command, invocation.runs, invocation.any_lines, *invocation.stop);
	if (invocation.stopped())
		return 1;
	s.b = study::run_study(invocation.command_b, invocation.runs, invocation.any_lines, *invocation.stop);
	if (invocation.stopped())
		return 1;
	s.rows = compare(s.a, s.b);
	// Printed before the check below, so a study without a single report still shows its empty
	// side, and the exit status then tells of it.
	if (print(study_printers, s, invocation, output) != 0)
		return 1;
	// The tuples hold pointers, which spares copying the studies. The first side without runs
	// returns, so where both have none only A is named.
	for (const auto &[name, one, shown] : {std::tuple{"A", &s.a, &invocation.shown}, std::tuple{"B", &s.b, &invocation.shown_b}})
		if (one->runs == 0)
			return output.fail(std::string(name) + ": " + *shown + ": none of " + std::to_string(invocation.runs) + " runs wrote " +
			    (invocation.any_lines ? "lines of the form LABEL: 0xHEX" : "a report"));
	return 0;
}

// --compare --steps: both traced, and their steps aligned by the lines.
struct Timelines {
	steps::Timeline a, b;
	std::vector<Stretch> aligned;
};

const Printer<Timelines> timeline_printers[] = {
    {Format::text, "the timelines",
        [](const Timelines &t, const Invocation &invocation, const Sink &out) {
		// The aligned stretches come first, then each timeline in full under its letter.
		return out(text(t.aligned, shown(invocation.shown, invocation.command), shown(invocation.shown_b, invocation.command_b)) + "\nA\n" +
		    steps::text(t.a) + "\nB\n" + steps::text(t.b));
	}},
    {Format::json, "the JSON",
        [](const Timelines &t, const Invocation &, const Sink &out) {
		render::json::value both = render::json::document("compare");
		// steps::json gives text; parsing it back nests the timeline as an object instead of one
		// long string.
		both["a"] = render::json::value::parse(steps::json(t.a));
		both["b"] = render::json::value::parse(steps::json(t.b));
		render::json::value list = render::json::value::array();
		for (const Stretch &s : t.aligned)
			list.push_back({{"before", s.line}, {"a", s.a}, {"b", s.b}});
		both["aligned"] = std::move(list);
		return out(render::json::dump(both));
	}},
};

int
timelines(const Invocation &invocation, const Output &output)
{
	Timelines t;
	t.a = steps::watch(invocation.command);
	if (invocation.stopped())
		return 1;
	t.b = steps::watch(invocation.command_b);
	if (invocation.stopped())
		return 1;
	// An error ends the mode before anything is aligned or printed, unlike a timeout or a signal,
	// which are reported after the output below.
	for (const auto &[name, one] : {std::pair{"A", &t.a}, std::pair{"B", &t.b}})
		if (!one->ended.error.empty())
			return output.fail(std::string(name) + ": " + one->ended.error);
	t.aligned = align(t.a, t.b);
	if (print(timeline_printers, t, invocation, output) != 0)
		return 1;
	for (const auto &[name, one, shown] : {std::tuple{"A", &t.a, &invocation.shown}, std::tuple{"B", &t.b, &invocation.shown_b}}) {
		// Tested before the signal, so a run that has both a timeout and a signal in its status is
		// reported as timed out.
		if (one->ended.timed_out)
			return output.fail(std::string(name) + ": " + *shown + ": did not exit within " + seconds(invocation.command.timeout) +
			    " s, and was ended");
		if (WIFSIGNALED(one->ended.wait_status))
			return output.fail(std::string(name) + ": " + *shown + " " + one->ended.describe());
	}
	return 0;
}

// Two runs, each placed: the two sides and what differs.
struct Places {
	Side a, b;
	Comparison c;
};

const Printer<Places> place_printers[] = {
    {Format::text, "the comparison", [](const Places &p, const Invocation &, const Sink &out) { return out(text(p.a, p.b, p.c)); }},
    {Format::json, "the JSON",
        [](const Places &p, const Invocation &, const Sink &out) { return out(render::json::dump(json(p.a, p.b, p.c))); }},
    {Format::svg, nullptr, [](const Places &p, const Invocation &, const Sink &out) { return out(svg(p.a, p.b, p.c)); }},
    {Format::html, nullptr,
        [](const Places &p, const Invocation &invocation, const Sink &out) {
		// The page is handed the same JSON that --json prints, so a change to json() changes both.
		return out(page(invocation, "two runs side by side",
		    {{"compare", [&](std::string &text) { text += render::json::dump(json(p.a, p.b, p.c)); }}}, {}));
	}},
};

} // namespace

int
run(const Invocation &invocation, const Output &output)
{
	// The number of runs is looked at first, so where both are set the studies are made and no
	// timeline is.
	if (invocation.runs > 0)
		return studies(invocation, output);
	if (invocation.steps)
		return timelines(invocation, output);
	// A is run and checked to its end before B starts; if A fails, B is never run.
	place::Placed pa = place::place_run(invocation.command, invocation.shown, invocation.any_lines);
	if (invocation.stopped())
		return 1;
	if (!pa.failure.empty())
		return output.fail("A: " + pa.failure);
	place::Placed pb = place::place_run(invocation.command_b, invocation.shown_b, invocation.any_lines);
	if (invocation.stopped())
		return 1;
	if (!pb.failure.empty())
		return output.fail("B: " + pb.failure);
	// Taken before side_of moves parts out of pa and pb, and needed after the printing for the
	// exit status.
	const Ended ended_a = pa.ended, ended_b = pb.ended;
	Places p;
	p.a = side_of(pa, invocation.command);
	p.b = side_of(pb, invocation.command_b);
	p.c = compare(p.a, p.b);
	// A program killed by a signal after its report still has a layout to compare, so the
	// comparison is written first and the signal turns the result into 1 afterwards.
	if (print(place_printers, p, invocation, output) != 0)
		return 1;
	if (WIFSIGNALED(ended_a.wait_status))
		return output.fail("A: " + invocation.shown + " " + ended_a.describe() + " after its report");
	if (WIFSIGNALED(ended_b.wait_status))
		return output.fail("B: " + invocation.shown_b + " " + ended_b.describe() + " after its report");
	return 0;
}

} // namespace compare
