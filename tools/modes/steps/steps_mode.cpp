// --steps: one run traced from its exec to its exit, shown step by step;
// what was seen is shown even where it did not end well. The JSON is
// written as the steps are kept, and ends as a whole document however the
// run ends.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "modes/mode.h"
#include "modes/page.h"
#include "modes/printer.h"
#include "modes/steps/steps.h"
#include "render/text.h"

#include <cstdlib>

namespace steps {

std::string
plain(const Timeline &t)
{
	std::vector<std::pair<std::string, std::uint64_t>> lines;
	for (const Step &s : t.steps) {
		if (s.what != Step::line || s.failed)
			continue;
		std::string text = s.text;
		while (!text.empty() && text.back() == '\n')
			text.pop_back();
		std::size_t at = text.rfind("0x");
		lines.push_back({text, at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 2, nullptr, 16)});
	}
	std::string note = std::to_string(t.steps.size()) + " steps kept" +
	    (t.not_kept > 0 ? ", " + std::to_string(t.not_kept) + " not kept" : "") +
	    "; with JavaScript on, this page shows each. The lines it wrote, and the map as it was about to exit:";
	return plain_map("Its run, step by step", note, lines, t.final_map);
}

namespace {

// The timeline's printers, a format each. Its JSON on the standard output
// is streamed as the steps are kept (run() below); this row writes the
// same document whole.
const Printer<Timeline> printers[] = {
    {Format::text, "the timeline",
        [](const Timeline &t, const Invocation &invocation, const Sink &out) {
		std::string program;
		for (const std::string &line : wrapped("program: " + invocation.shown, line_columns, "    "))
			program += line + "\n";
		return out(program + text(t));
	}},
    {Format::json, "the timeline", [](const Timeline &t, const Invocation &, const Sink &out) { return out(json(t)); }},
    {Format::svg, nullptr, [](const Timeline &t, const Invocation &, const Sink &out) { return out(svg(t)); }},
    {Format::html, nullptr,
        [](const Timeline &t, const Invocation &invocation, const Sink &out) {
		return out(page(invocation, "its run, step by step", {{"steps", [&](std::string &text) { json(text, t); }}}, plain(t)));
	}},
};

} // namespace

int
run(const Invocation &invocation, const Output &output)
{
	// The JSON's pieces, each written as it is made; after the first that
	// could not be, nothing more (its one line on stderr is said).
	const bool streamed = invocation.formats.out == Format::json;
	bool failed = false, started = false;
	auto stream = [&](const std::string &piece) {
		// stopped by a signal: a second at most for room to end the document
		pollfd room = {STDOUT_FILENO, POLLOUT, 0};
		if (!failed && invocation.stopped() && poll(&room, 1, 1000) <= 0)
			failed = true;
		failed = failed || output.out(piece, "the timeline") != 0;
		return !failed;
	};
	auto kept = [&](const Timeline &t) {
		if (!started) {
			started = true;
			(void)stream(json_start(t));
		}
		return stream(json_step(t, t.steps.size() - 1));
	};
	Timeline timeline = streamed ? watch(invocation.command, kept) : watch(invocation.command);
	if (streamed && (started || timeline.ended.error.empty())) {
		if (!started)
			(void)stream(json_start(timeline));
		(void)stream(json_end(timeline));
	}
	if (invocation.stopped() || failed)
		return 1;
	if (!timeline.ended.error.empty())
		return output.fail(timeline.ended.error);
	if (print_files(printers, timeline, invocation, output) != 0 || (!streamed && print_out(printers, timeline, invocation, output) != 0))
		return 1;
	if (timeline.ended.timed_out)
		return output.fail(invocation.shown + ": did not exit within " + seconds(invocation.command.timeout) + " s, and was ended" +
		    (timeline.ended.doing.empty() ? "" : ": it was " + timeline.ended.doing));
	if (WIFSIGNALED(timeline.ended.wait_status))
		return output.fail(invocation.shown + " " + timeline.ended.describe());
	return 0;
}

} // namespace steps
