// --steps --runs N --html FILE: the timeline and a study on one page, the
// run step by step and a study of N runs beside it, for a lecture; on
// stdout, the timeline and the study, or with --json one document that
// holds both.
#include "modes/mode.h"
#include "modes/page.h"
#include "modes/printer.h"
#include "modes/steps/steps.h"
#include "modes/study/study.h"
#include "modes/study/study_runs.h"
#include "render/text.h"

namespace steps_and_study {

namespace {

// What the page shows: the run step by step, and the study beside it.
struct Steps_and_study {
	steps::Timeline timeline;
	study::Study study;
};

// Its printers, a format each.
const Printer<Steps_and_study> printers[] = {
    {Format::text, "the timeline and the study",
        [](const Steps_and_study &l, const Invocation &invocation, const Sink &out) {
		std::string program;
		for (const std::string &line : wrapped("program: " + invocation.shown, line_columns, "    "))
			program += line + "\n";
		return out(program + steps::text(l.timeline) + "\n" + study::text(l.study));
	}},
    {Format::json, "the JSON",
        [](const Steps_and_study &l, const Invocation &, const Sink &out) {
		// of kind "lecture", as the scripts that read it know it
		render::json::value both = render::json::document("lecture");
		both["steps"] = render::json::value::parse(steps::json(l.timeline));
		both["study"] = study::json_with_sample(l.study);
		return out(render::json::dump(both));
	}},
    {Format::html, nullptr,
        [](const Steps_and_study &l, const Invocation &invocation, const Sink &out) {
		return out(page(invocation, "its run step by step, and " + std::to_string(invocation.runs) + " runs",
		    {{"steps", [&](std::string &text) { steps::json(text, l.timeline); }},
		        {"study", [&](std::string &text) { text += study::json(l.study); }}},
		    steps::plain(l.timeline) + study::plain(l.study)));
	}},
};

} // namespace

int
run(const Invocation &invocation, const Output &output)
{
	Steps_and_study l;
	l.timeline = steps::watch(invocation.command);
	const steps::Timeline &timeline = l.timeline;
	if (invocation.stopped())
		return 1;
	if (!timeline.ended.error.empty())
		return output.fail(timeline.ended.error);
	if (timeline.ended.timed_out)
		return output.fail(invocation.shown + ": did not exit within " + seconds(invocation.command.timeout) + " s, and was ended" +
		    (timeline.ended.doing.empty() ? "" : ": it was " + timeline.ended.doing));
	l.study = study::run_study(invocation.command, invocation.runs, false, *invocation.stop);
	if (invocation.stopped())
		return 1;
	if (l.study.runs == 0)
		return output.fail(invocation.shown + ": " + study::no_report(l.study, invocation.runs, false));
	return print(printers, l, invocation, output);
}

} // namespace steps_and_study
