// --runs: the program run many times at once, and how far each line moves.
#include "modes/mode.h"
#include "modes/page.h"
#include "modes/study/study.h"
#include "modes/study/study_runs.h"

namespace study {

int
run(const Invocation &call, const Output &output)
{
	Study s = run_study(call.command, call.runs, call.any_lines, *call.stop);
	if (call.stopped())
		return 1;
	// A study of no run writes nothing, and says what became of the runs.
	if (s.runs == 0) {
		std::string why;
		for (const auto &[what, n] : s.failed)
			why += (why.empty() ? "" : "; ") + std::to_string(n) + " of " + std::to_string(call.runs) + " runs " + what;
		if (why.empty())
			why = "none of " + std::to_string(call.runs) + " runs wrote " +
			    (call.any_lines ? "lines of the form LABEL: 0xHEX" : "a report");
		return output.fail(call.shown + ": " + why);
	}
	if (!call.svg_file.empty() && output.file(call.svg_file, svg(s)) != 0)
		return 1;
	if (!call.html_file.empty() && write_page(call, output, std::to_string(call.runs) + " runs side by side",
	        {{"study", json_with_sample(s)}}) != 0)
		return 1;
	if (output.out(call.json ? json(s) : text(s), "the study") != 0)
		return 1;
	return 0;
}

} // namespace study
