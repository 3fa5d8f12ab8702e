// --steps --runs N --html FILE: one page for a lecture, the run step by step
// and a study of N runs beside it; on stdout, the timeline and the study.
#include "modes/mode.h"
#include "modes/page.h"
#include "modes/steps/steps.h"
#include "modes/study/study.h"
#include "modes/study/study_runs.h"
#include "render/text.h"

namespace lecture {

int
run(const Invocation &call, const Output &output)
{
	steps::Timeline timeline = steps::watch(call.command);
	if (call.stopped())
		return 1;
	if (!timeline.ended.error.empty())
		return output.fail(timeline.ended.error);
	if (timeline.ended.timed_out)
		return output.fail(call.shown + ": did not exit within " + seconds(call.command.timeout) + " s, and was ended");
	study::Study s = study::run_study(call.command, call.runs, false, *call.stop);
	if (call.stopped())
		return 1;
	if (s.runs == 0)
		return output.fail(call.shown + ": none of " + std::to_string(call.runs) + " runs wrote a report");
	if (write_page(call, output, "its run step by step, and " + std::to_string(call.runs) + " runs",
	        {{"steps", render::json::value::parse(steps::json(timeline))}, {"study", study::json_with_sample(s)}}) != 0)
		return 1;
	std::string program;
	for (const std::string &line : wrapped("program: " + call.shown, line_columns, "    "))
		program += line + "\n";
	return output.out(program + steps::text(timeline) + "\n" + study::text(s), "the timeline and the study");
}

} // namespace lecture
