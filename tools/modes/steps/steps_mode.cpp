// --steps: one run traced from its exec to its exit, shown step by step;
// what was seen is shown even where it did not end well.
#include <sys/wait.h>

#include "modes/mode.h"
#include "modes/steps/steps.h"
#include "render/text.h"

namespace steps {

int
run(const Invocation &call, const Output &output)
{
	Timeline timeline = watch(call.command);
	if (call.stopped())
		return 1;
	if (!timeline.ended.error.empty())
		return output.fail(timeline.ended.error);
	if (!call.svg_file.empty() && output.file(call.svg_file, svg(timeline)) != 0)
		return 1;
	std::string program;
	for (const std::string &line : wrapped("program: " + call.shown, line_columns, "    "))
		program += line + "\n";
	if (output.out(call.json ? json(timeline) : program + text(timeline), "the timeline") != 0)
		return 1;
	if (timeline.ended.timed_out)
		return output.fail(call.shown + ": did not exit within " + seconds(call.command.timeout) + " s, and was ended");
	if (WIFSIGNALED(timeline.ended.wait_status))
		return output.fail(call.shown + " " + timeline.ended.describe());
	return 0;
}

} // namespace steps
