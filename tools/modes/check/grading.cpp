// Each rule's points, and a checked program's score from its findings.
#include "modes/check/grading.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "modes/check/rule_table.h"
#include "render/json.h"
#include "render/text.h"

namespace check {

// The list is built once, on the first call, from the rows of rule_table and in their order; later
// calls give a reference to the same list, which lives to the end of the program.
const std::vector<std::string> &
rule_names()
{
	static const std::vector<std::string> names = [] {
		std::vector<std::string> all;
		for (const Rule_row &r : rule_table)
			all.emplace_back(r.name);
		return all;
	}();
	return names;
}

double
Points::worth(const std::string &rule) const
{
	auto it = rules.find(rule);
	return it == rules.end() ? 1 : it->second.points;
}

std::string
Points::visibility(const std::string &rule) const
{
	auto it = rules.find(rule);
	return it == rules.end() ? "visible" : it->second.visibility;
}

std::string
read_points(const std::string &text, Points &points)
{
	// The count takes in blank and comment lines, so that an error names the line as an editor
	// shows it. Words are split at white space, which includes the '\r' of a CRLF file. Rules read
	// before a faulty line stay in points, so the caller uses it only after "".
	std::istringstream lines(text);
	std::size_t number = 0;
	for (std::string line; std::getline(lines, line);) {
		++number;
		line = line.substr(0, line.find('#'));
		std::istringstream words(line);
		std::string rule, value, visibility, more;
		if (!(words >> rule))
			continue;
		std::string at = "line " + std::to_string(number) + ": ";
		bool known = false;
		for (const std::string &name : rule_names())
			known = known || name == rule;
		if (!known)
			return at + "no rule is named " + render::quoted(rule);
		if (points.rules.count(rule) != 0)
			return at + rule + " is given twice";
		if (!(words >> value))
			return at + rule + " needs its points";
		char *end;
		double p = std::strtod(value.c_str(), &end);
		// A text without a number leaves end at its start, and "3x" leaves it at the x. NaN has to
		// be refused by isfinite, since it is neither below 0 nor above 1000.
		if (end == value.c_str() || *end != '\0' || !std::isfinite(p) || p < 0 || p > 1000)
			return at + "points are a number from 0 to 1000: " + render::quoted(value);
		Points::Rule r;
		r.points = p;
		if (words >> visibility) {
			if (visibility != "visible" && visibility != "hidden" && visibility != "after_due_date" &&
			    visibility != "after_published")
				return at + "a visibility is visible, hidden, after_due_date or after_published: " +
				    render::quoted(visibility);
			r.visibility = visibility;
		}
		if (words >> more)
			return at + "more than NAME POINTS [VISIBILITY]: " + render::quoted(more);
		// Stored only once the whole line has been accepted; the test for a rule given twice looks
		// here, so it also finds rules that points held before the call.
		points.rules[rule] = r;
	}
	return "";
}

double
earned(const Finding &f, const Points &points, bool strict)
{
	// A rule skipped because another failed was not judged: it earns nothing,
	// or a program that never ends would score every rule but time.
	return f.result == Result::pass || (f.result == Result::skip && !strict && !follows_another(f)) ? points.worth(f.rule)
	                                                                                                : 0;
}

void
grade(Checked &c, const Points &points, bool strict, const std::vector<std::string> &rules)
{
	// With an error no finding is read and the most comes from rules; otherwise it comes from the
	// findings alone. With points of 2 and 3, a pass and a failure score 2 of 5.
	c.score = c.max_score = 0;
	if (!c.error.empty()) {
		for (const std::string &rule : rules)
			c.max_score += points.worth(rule);
		return;
	}
	for (const Finding &f : c.findings) {
		c.max_score += points.worth(f.rule);
		c.score += earned(f, points, strict);
	}
}

std::string
score_text(double score)
{
	// Ten significant digits hide the rounding of binary sums: 0.1 + 0.2 is written "0.3", and
	// 11.0 "11".
	char text[32];
	(void)std::snprintf(text, sizeof text, "%.10g", score);
	return text;
}

render::json::value
score_json(double score)
{
	// Below 1e15 a whole double is exact and fits a long long, so the cast loses nothing.
	if (score == std::floor(score) && std::fabs(score) < 1e15)
		return static_cast<long long>(score);
	return score;
}

std::string
failed_in(const std::string &json_text, std::vector<std::string> &programs)
{
	nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
	if (doc.is_discarded() || !doc.is_object())
		return "not JSON";
	if (doc.value("kind", "") != "check")
		return "not the JSON of --check --json";
	auto name = [](const nlohmann::json &one) {
		return one.contains("program") && one["program"].is_string() ? one["program"].get<std::string>() : "";
	};
	// The document of several programs is tried first. Names found before a malformed entry stay
	// in programs, so they count only where "" is returned.
	if (doc.contains("programs") && doc["programs"].is_array()) {
		for (const nlohmann::json &one : doc["programs"]) {
			if (!one.is_object() || name(one).empty() || !one.contains("passed") || !one["passed"].is_boolean())
				return "a program of it has no \"program\" or no \"passed\"";
			if (!one["passed"].get<bool>())
				programs.push_back(name(one));
		}
		return "";
	}
	if (name(doc).empty() || !doc.contains("counts") || !doc["counts"].is_object())
		return "it has no \"program\" and no \"programs\"";
	const nlohmann::json &counts = doc["counts"];
	// A negative or fractional count is refused here, before it is read as unsigned.
	if (!counts.contains("failed") || !counts["failed"].is_number_unsigned())
		return "its \"counts\" have no \"failed\"";
	if (counts["failed"].get<unsigned long>() > 0)
		programs.push_back(name(doc));
	return "";
}

} // namespace check
