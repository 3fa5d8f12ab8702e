// The class as a spreadsheet reads it: a row a program, a column a rule,
// then the score and the most it could be.
#include "modes/check/grading.h"

#include "render/csv.h"
#include "render/text.h"

namespace check {

using render::csv::field;

std::string
csv(const std::vector<Checked> &checked, const std::vector<std::string> &rules, bool strict)
{
	std::string out = "program";
	for (const std::string &rule : rules)
		out += "," + rule;
	out += ",passed,score,max_score\r\n";
	for (const Checked &c : checked) {
		out += field(printable(c.program));
		for (const std::string &rule : rules) {
			std::string cell = c.error.empty() ? "" : "error";
			for (const Finding &f : c.findings)
				if (f.rule == rule)
					cell = f.result == Result::pass ? "pass" : f.result == Result::fail ? "fail" : "skip";
			out += "," + cell;
		}
		out += std::string(",") + (passed(c, strict) ? "yes" : "no") + "," + score_text(c.score) + "," +
		    score_text(c.max_score) + "\r\n";
	}
	return out;
}

} // namespace check
