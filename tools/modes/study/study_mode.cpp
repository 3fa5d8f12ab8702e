// --runs: the program run many times at once, and how far each line moves.
#include "modes/mode.h"
#include "modes/page.h"
#include "modes/printer.h"
#include "modes/study/study.h"
#include "modes/study/study_runs.h"
#include "modes/study/words.h"
#include "render/text.h"

#include <cstdio>

namespace study {

// The study as a section of static HTML, a table of the rows and a list of the findings, which the
// html printer hands to page() beside the JSON.
std::string
plain(const Study &s)
{
	std::vector<std::vector<std::string>> rows;
	for (const Row &r : s.rows) {
		// snprintf cuts what does not fit. "12.3 bits (min-entropy)" takes 23 of the 32 bytes.
		char bits[32] = "none";
		if (r.present > 0) {
			const Headline h = headline(r.spread);
			(void)std::snprintf(bits, sizeof bits, "%.1f bits (%s)", h.bits, h.from);
		}
		std::string lies_in;
		for (const auto &[name, runs] : r.lies_in)
			lies_in += (lies_in.empty() ? "" : ", ") + name;
		// A row that no run had shows "none", since its lowest and highest hold no address that
		// was seen.
		bool any = r.present > 0;
		rows.push_back({r.name, std::to_string(r.spread.distinct), any ? hex(r.spread.lowest) : "none",
		    any ? hex(r.spread.highest) : "none", bits, lies_in});
	}
	std::string out = "<section class=\"static\"><h2>Runs side by side</h2>\n" +
	    render::html::plain_table("How far each row moves, over " + std::to_string(s.runs) + " runs",
	        {"row", "distinct", "lowest", "highest", "at least", "lies in"}, rows) + "<ul>\n";
	// Findings go straight into markup here, so they are escaped first.
	for (const std::string &f : s.findings)
		out += "<li>" + render::html::escaped(f) + "</li>\n";
	return out + "</ul></section>\n";
}

// Joins the reasons into one line, such as "3 of 10 runs wrote no report; 7 of 10 runs did not
// exit in time".
std::string
no_report(const Study &s, std::size_t runs, bool any_lines)
{
	std::string why;
	for (const auto &[what, n] : s.failed)
		why += (why.empty() ? "" : "; ") + std::to_string(n) + " of " + std::to_string(runs) + " runs " + what;
	// With no failure on record there is no reason to give, and the message says what was looked
	// for instead.
	return why.empty() ? "none of " + std::to_string(runs) + " runs wrote " + (any_lines ? "lines of the form LABEL: 0xHEX" : "a report")
	                   : why;
}

namespace {

// The study's printers, a format each.
const Printer<Study> printers[] = {
    {Format::text, "the study", [](const Study &s, const Invocation &, const Sink &out) { return out(text(s)); }},
    {Format::json, "the study",
        [](const Study &s, const Invocation &, const Sink &out) { return out(render::json::dump(json_with_sample(s))); }},
    {Format::svg, nullptr, [](const Study &s, const Invocation &, const Sink &out) { return out(svg(s)); }},
    {Format::html, nullptr,
        [](const Study &s, const Invocation &invocation, const Sink &out) {
		return out(page(invocation, std::to_string(invocation.runs) + " runs side by side",
		    {{"study", [&](std::string &text) { text += json(s); }}}, plain(s)));
	}},
};

} // namespace

int
run(const Invocation &invocation, const Output &output)
{
	// stop is dereferenced, so the invocation must have one. A stopped study may hold a part of
	// its runs, hence the check before anything is printed.
	Study s = run_study(invocation.command, invocation.runs, invocation.any_lines, *invocation.stop);
	if (invocation.stopped())
		return 1;
	// A study of no run writes nothing, and says what became of the runs.
	if (s.runs == 0)
		return output.fail(invocation.shown + ": " + no_report(s, invocation.runs, invocation.any_lines));
	// Whatever nonzero result the printer gives, the exit status is 1.
	return print(printers, s, invocation, output) != 0 ? 1 : 0;
}

} // namespace study
