// --steps --runs N --html FILE: the timeline and a study on one page, the
// run step by step and a study of N runs beside it, for a lecture; on
// stdout, the timeline and the study, or with --json one document that
// holds both.
#include "modes/mode.h"
#include "modes/page.h"
#include "modes/steps/steps.h"
#include "modes/study/study.h"
#include "modes/study/study_runs.h"
#include "render/text.h"

namespace steps_and_study {

int
run(const Invocation &call, const Output &output)
{
	steps::Timeline timeline = steps::watch(call.command);
	if (call.stopped())
		return 1;
	if (!timeline.ended.error.empty())
		return output.fail(timeline.ended.error);
	if (timeline.ended.timed_out)
		return output.fail(call.shown + ": did not exit within " + seconds(call.command.timeout) + " s, and was ended" +
		    (timeline.ended.doing.empty() ? "" : ": it was " + timeline.ended.doing));
	study::Study s = study::run_study(call.command, call.runs, false, *call.stop);
	if (call.stopped())
		return 1;
	if (s.runs == 0)
		return output.fail(call.shown + ": " + study::no_report(s, call.runs, false));
	if (write_page(call, output, "its run step by step, and " + std::to_string(call.runs) + " runs",
	        {{"steps", [&](std::string &text) { steps::json(text, timeline); }},
	            {"study", [&](std::string &text) { text += study::json(s); }}},
	        steps::plain(timeline) + study::plain(s)) != 0)
		return 1;
	if (call.json) {
		// Of kind "lecture", as the scripts that read it know it.
		render::json::value both = render::json::document("lecture");
		both["steps"] = render::json::value::parse(steps::json(timeline));
		both["study"] = study::json_with_sample(s);
		return output.out(render::json::dump(both), "the JSON");
	}
	std::string program;
	for (const std::string &line : wrapped("program: " + call.shown, line_columns, "    "))
		program += line + "\n";
	return output.out(program + steps::text(timeline) + "\n" + study::text(s), "the timeline and the study");
}

} // namespace steps_and_study
