// What a class's grade is made of: each rule's points (--points), the score
// of a checked program from its findings, and the writers for the places
// where classes are graded: Gradescope's results.json, CodeGrade's points
// line, and a CSV table for a spreadsheet. Each writer reads only the one
// result model, check::Checked with its score; each is one file.
#ifndef CHECK_GRADING_H
#define CHECK_GRADING_H

#include <map>
#include <string>
#include <vector>

#include "modes/check/check.h"
#include "render/json.h"

namespace check {

// The rules, in the order they are judged and shown.
const std::vector<std::string> &rule_names();

// Each rule's points, and its visibility on Gradescope. A rule not named in
// the file is worth 1 point, and its test is visible.
struct Points {
	struct Rule {
		double points = 1;
		std::string visibility = "visible";
	};
	std::map<std::string, Rule> rules;
	double worth(const std::string &rule) const;
	std::string visibility(const std::string &rule) const;
};

// Reads a points file: a line a rule, "NAME POINTS [VISIBILITY]", a blank
// line or a "#" and what follows it ignored. Gives "" or what is wrong, with
// its line: an unknown rule, a rule twice, points that are not a number from
// 0 to 1000, a visibility Gradescope does not have. Linear in the text.
std::string read_points(const std::string &text, Points &points);

// The points a finding earned: all of them for a pass (or, unless strict,
// for a skip), none for a failure.
double earned(const Finding &f, const Points &points, bool strict);

// Sets c.score and c.max_score from its findings; a program that could not
// be checked (c.error) scores 0 of what the rules judged (rules) are worth.
void grade(Checked &c, const Points &points, bool strict, const std::vector<std::string> &rules);

// A score as people and the formats write it: "11", "7.5"; in JSON, a
// whole number where it is one (11, not 11.0).
std::string score_text(double score);
render::json::value score_json(double score);

// The programs that did not pass in an earlier --check --json's document
// (json_text): of several, those whose "passed" is false; of one, itself
// where a rule failed. Gives "" or why the text is not such a document.
std::string failed_in(const std::string &json_text, std::vector<std::string> &programs);

// Gradescope's results.json for one checked program: the score, the time,
// an output, and a test a rule (name, score, max_score, status, output,
// output_format, visibility), its output what was expected and the hint; the
// evidence of each failure (what came) a test of no points of its own,
// visible after_published.
std::string gradescope(const Checked &c, const Points &points, bool strict);

// The file of one program's results.json: file, with each "{name}" in it
// the program's name made fit for a file's (its last part, every byte but
// letters, digits, '.', '_' and '-' a '_').
std::string file_for(const std::string &file, const std::string &program);

// CodeGrade's line for a custom test: {"tag":"points","points":"3/5"}.
std::string codegrade(const Checked &c);

// A row a program and a column a rule (pass, fail, skip; error where it
// could not be checked), then its score and the most it could score. RFC
// 4180: fields quoted where they need it, lines ended by CRLF.
std::string csv(const std::vector<Checked> &checked, const std::vector<std::string> &rules, bool strict);

} // namespace check

#endif
