// Gradescope's results.json: the score, the check's time, an output, and a
// test a rule. A student sees each rule's test as its visibility says (by
// default at once): its points, whether it passed, and for a failure what was
// expected and the hint. What came, the evidence, is a test of no points of
// its own beside it, shown once the grades are published, so that a
// class's wrong outputs are not passed round before then.
#include "modes/check/grading.h"

#include <algorithm>
#include <cctype>

#include "render/json.h"
#include "render/text.h"

namespace check {

namespace {

// Text fit to show, its lines kept.
std::string
shown(const std::string &text)
{
	std::string out;
	for (std::size_t at = 0, end; at <= text.size(); at = end + 1) {
		end = std::min(text.find('\n', at), text.size());
		out += (at == 0 ? "" : "\n") + printable(std::string_view(text).substr(at, end - at));
	}
	return out;
}

} // namespace

std::string
file_for(const std::string &file, const std::string &program)
{
	std::string name = program.substr(0, program.find_last_not_of('/') + 1);
	name = name.substr(name.rfind('/') + 1);
	for (char &ch : name)
		if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '_' && ch != '-')
			ch = '_';
	if (name.empty() || name == "." || name == "..")
		name = "_" + name;
	std::string out;
	for (std::size_t at = 0; at < file.size();)
		if (file.compare(at, 6, "{name}") == 0) {
			out += name;
			at += 6;
		} else {
			out += file[at++];
		}
	return out;
}

std::string
gradescope(const Checked &c, const Points &points, bool strict)
{
	render::json::value results;
	results["score"] = score_json(c.score);
	results["max_score"] = score_json(c.max_score);
	results["execution_time"] = c.seconds;
	std::string output = "address_layout --check " + shown(c.program) + ": ";
	if (!c.error.empty())
		output += "it could not be checked: " + shown(c.error);
	else
		output += "score " + score_text(c.score) + " of " + score_text(c.max_score) +
		    (strict ? " (a skipped rule is not passed)" : "");
	results["output"] = output;
	results["output_format"] = "text";
	results["visibility"] = "visible";
	results["stdout_visibility"] = "hidden";
	render::json::value tests = render::json::value::array();
	if (!c.error.empty()) {
		render::json::value test;
		test["name"] = "builds and runs";
		test["score"] = 0;
		test["max_score"] = score_json(c.max_score);   // what its rules would be worth
		test["status"] = "failed";
		test["output"] = shown(c.error);
		test["output_format"] = "text";
		test["visibility"] = "visible";
		tests.push_back(test);
	}
	for (const Finding &f : c.findings) {
		double got = earned(f, points, strict);
		render::json::value test;
		test["name"] = f.rule;
		test["score"] = score_json(got);
		test["max_score"] = score_json(points.worth(f.rule));
		bool passed = f.result == Result::pass || (f.result == Result::skip && !strict);
		test["status"] = passed ? "passed" : "failed";
		std::string said = f.result == Result::pass ? "passed"
		    : f.result == Result::skip             ? "skipped: " + f.reason
		                                           : "expected " + f.expected + "\nhint: " + f.hint;
		test["output"] = shown(said);
		test["output_format"] = "text";
		test["visibility"] = points.visibility(f.rule);
		tests.push_back(test);
		if (f.result == Result::fail) {
			render::json::value evidence;
			evidence["name"] = f.rule + ": what came";
			evidence["score"] = 0;
			evidence["max_score"] = 0;
			evidence["status"] = "failed";
			evidence["output"] = shown(f.came);
			evidence["output_format"] = "text";
			evidence["visibility"] = "after_published";
			tests.push_back(evidence);
		}
	}
	results["tests"] = tests;
	return render::json::dump(results);
}

} // namespace check
