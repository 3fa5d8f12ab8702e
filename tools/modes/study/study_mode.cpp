// --runs: the program run many times at once, and how far each line moves.
#include "modes/mode.h"
#include "modes/page.h"
#include "modes/study/study.h"
#include "modes/study/study_runs.h"

namespace study {

std::string
no_report(const Study &s, std::size_t runs, bool any_lines)
{
	std::string why;
	for (const auto &[what, n] : s.failed)
		why += (why.empty() ? "" : "; ") + std::to_string(n) + " of " + std::to_string(runs) + " runs " + what;
	return why.empty() ? "none of " + std::to_string(runs) + " runs wrote " + (any_lines ? "lines of the form LABEL: 0xHEX" : "a report")
	                   : why;
}

int
run(const Invocation &call, const Output &output)
{
	Study s = run_study(call.command, call.runs, call.any_lines, *call.stop);
	if (call.stopped())
		return 1;
	// A study of no run writes nothing, and says what became of the runs.
	if (s.runs == 0)
		return output.fail(call.shown + ": " + no_report(s, call.runs, call.any_lines));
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
