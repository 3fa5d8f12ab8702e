// The checker's findings as people read them, as JSON for autograders, as
// one table for a class, and as JUnit XML for CI systems.
#include "modes/check/check.h"
#include "modes/check/grading.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "modes/check/findings_writer.h"
#include "modes/check/rule_table.h"

#include "render/json.h"
#include <nlohmann/json.hpp>
#include "render/text.h"


namespace check {

namespace {

// The failing word alone is in capitals, so that it stands out in a column of results. The JSON
// has its own lower-case words in one_program, which resumed reads back.
const char *
word(Result r)
{
	return r == Result::pass ? "pass" : r == Result::fail ? "FAIL" : "skip";
}

// A finding's one text: what was expected, what came, and the hint; or why
// it was skipped.
std::string
message(const Finding &f)
{
	// A pass has nothing to explain and gives "". The text report leaves its colon out for a pass,
	// and junit hands the empty text on.
	if (f.result == Result::fail)
		return "expected " + f.expected + "; came " + f.came + "; hint: " + f.hint;
	return f.result == Result::skip ? f.reason : "";
}

} // namespace

// The reason's wording is what tells the two kinds of skip apart: one holding "(see " points at
// another rule. junit gives such a skip a code of its own, so rewording those reasons changes the
// XML.
bool
follows_another(const Finding &f)
{
	return f.result == Result::skip && f.reason.find("(see ") != std::string::npos;
}

bool
passed(const Checked &c, bool strict)
{
	// The error is looked at first because none_of is true of an empty list: a program that never
	// ran, with no findings, would otherwise pass.
	if (!c.error.empty())
		return false;
	return std::none_of(c.findings.begin(), c.findings.end(),
	    [&](const Finding &f) { return f.result == Result::fail || (strict && f.result == Result::skip); });
}

std::string
text(const std::string &program, const std::vector<Finding> &findings)
{
	std::string out;
	for (const std::string &line : wrapped("program: " + program, line_columns, "    "))
		out += line + "\n";
	// Indexed by Result's own numbers, so pass, fail and skip must stay 0, 1 and 2. The last line
	// below and result_of in one_program lean on the same order.
	std::size_t counts[3] = {};
	for (const Finding &f : findings) {
		++counts[static_cast<int>(f.result)];
		std::string line = std::string(word(f.result)) + " " + f.rule;
		if (f.result != Result::pass)
			line += ": " + message(f);
		for (const std::string &piece : wrapped(line, line_columns, "    "))
			out += piece + "\n";
	}
	return out + std::to_string(findings.size()) + " rules: " + std::to_string(counts[0]) + " passed, " +
	    std::to_string(counts[1]) + " failed, " + std::to_string(counts[2]) + " skipped\n";
}

std::string
text(const Checked &c)
{
	return text(c.shown, c.findings) + "score: " + score_text(c.score) + " of " + score_text(c.max_score) + "\n";
}

namespace {

// Counts and rules come from one walk over the findings, so they agree. The explaining members
// follow the result: a fail has expected, came and hint, a skip has reason, a pass has none of
// them.
render::json::value
one_program(const std::string &program, const std::vector<Finding> &findings)
{
	render::json::value rules = render::json::value::array();
	std::size_t counts[3] = {};
	static const char *const result_of[] = {"pass", "fail", "skip"};
	for (const Finding &f : findings) {
		render::json::value rule;
		rule["name"] = f.rule;
		rule["result"] = result_of[static_cast<int>(f.result)];
		if (f.result == Result::fail) {
			rule["expected"] = f.expected;
			rule["came"] = f.came;
			rule["hint"] = f.hint;
		} else if (f.result == Result::skip) {
			rule["reason"] = f.reason;
		}
		rules.push_back(rule);
		++counts[static_cast<int>(f.result)];
	}
	render::json::value one;
	one["program"] = program;
	one["rules"] = rules;
	one["counts"] = {{"passed", counts[0]}, {"failed", counts[1]}, {"skipped", counts[2]}};
	return one;
}

} // namespace

std::string
json(const std::string &program, const std::vector<Finding> &findings)
{
	render::json::value all = render::json::document("check");
	render::json::value one = one_program(program, findings);
	// The program's members are laid beside the document's own at the top level; one with the same
	// key would replace it.
	for (auto &[key, value] : one.items())
		all[key] = value;
	return render::json::dump(all);
}

namespace {

// One program's record, the same alone and in a class.
render::json::value
record(const Checked &c, bool strict)
{
	// A program with an error gets no rules and no counts, even if findings were kept, so a reader
	// must look for "error" first. The verdict and the scores are written either way.
	render::json::value one = c.error.empty() ? one_program(c.program, c.findings) : render::json::value::object();
	if (!c.error.empty()) {
		one["program"] = c.program;
		one["error"] = c.error;
	}
	one["passed"] = passed(c, strict);
	one["score"] = score_json(c.score);
	one["max_score"] = score_json(c.max_score);
	return one;
}

render::json::value
class_document(const std::vector<Checked> &checked, bool strict, bool interrupted)
{
	render::json::value all = render::json::document("check");
	all["strict"] = strict;
	all["interrupted"] = interrupted;
	render::json::value programs = render::json::value::array();
	for (const Checked &c : checked)
		programs.push_back(record(c, strict));
	all["programs"] = programs;
	return all;
}

} // namespace

std::string
json(const Checked &c, bool strict)
{
	// the class's document, of one program, with its record also at the top
	render::json::value all = class_document({c}, strict, false);
	render::json::value own = record(c, strict);
	// A record has no "programs" member, so the array already in the document survives this
	// copying.
	for (auto &[key, value] : own.items())
		all[key] = value;
	return render::json::dump(all);
}

std::string
json(const std::vector<Checked> &checked, bool strict, bool interrupted)
{
	return render::json::dump(class_document(checked, strict, interrupted));
}

// Reads back what json writes, for one program or for several, since both hold a "programs" array.
// A document of the wrong kind sets why and gives nothing; a malformed entry within a good one is
// passed over, and its program is then checked afresh.
std::vector<Checked>
resumed(const std::string &document, std::string &why)
{
	// a member's text, or "" where it is none or not text
	auto text_in = [](const nlohmann::json &object, const char *key) {
		auto it = object.find(key);
		return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
	};
	std::vector<Checked> done;
	// With false as the last argument a syntax error throws nothing and gives a discarded value,
	// which the next test catches. That test asks for an object before it looks up any member.
	nlohmann::json all = nlohmann::json::parse(document, nullptr, false);
	if (all.is_discarded() || !all.is_object() || text_in(all, "kind") != "check" || !all.contains("programs") ||
	    !all["programs"].is_array()) {
		why = "not the JSON of address_layout --check --json";
		return done;
	}
	static const std::pair<const char *, Result> results[] = {{"pass", Result::pass}, {"fail", Result::fail}, {"skip", Result::skip}};
	for (const nlohmann::json &one : all["programs"]) {
		if (!one.is_object() || !one.contains("program") || !one["program"].is_string())
			continue;
		Checked c;
		c.program = one["program"];
		c.shown = render::quoted(c.program, 256);
		// The caller's worker passes over a program marked done, and a run cut short still keeps
		// it.
		c.done = true;
		if (one.contains("error") && one["error"].is_string())
			c.error = one["error"];
		// A score that is absent or not a number leaves the field as Checked sets it.
		for (const char *key : {"score", "max_score"})
			if (one.contains(key) && one[key].is_number())
				(std::string(key) == "score" ? c.score : c.max_score) = one[key].get<double>();
		if (one.contains("rules") && one["rules"].is_array())
			for (const nlohmann::json &rule : one["rules"]) {
				if (!rule.is_object())
					continue;
				Finding f;
				f.rule = text_in(rule, "name");
				std::string result = text_in(rule, "result");
				for (const auto &[word, r] : results)
					if (result == word)
						f.result = r;
				f.expected = text_in(rule, "expected");
				f.came = text_in(rule, "came");
				f.hint = text_in(rule, "hint");
				f.reason = text_in(rule, "reason");
				c.findings.push_back(f);
			}
		if (c.findings.empty() && c.error.empty())
			continue;   // nothing that says how it was checked
		done.push_back(c);
	}
	return done;
}

std::string
table(const std::vector<Checked> &checked, bool strict)
{
	const std::size_t cell = 5, verdict = 7, score = 8;
	// What the other columns leave of the line: five for each rule, eight for the score, seven for
	// the result and one spare. Ten rules would take 50 + 8 + 7 + 1 = 66. The sum is unsigned, so
	// the fixed columns must stay well below line_columns.
	std::size_t name_width = line_columns - rule_count * cell - score - verdict - 1;
	std::string out = padded("program", name_width);
	// the rules' columns, and the key to them below
	for (const Rule_row &r : rule_table)
		out += " " + padded(r.column, cell - 1);
	out += " " + padded("score", score - 1) + " result\n";
	std::size_t passing = 0, unchecked = 0;
	for (const Checked &c : checked) {
		unchecked += !c.error.empty();
		// the end of its name, which tells one submission from the next
		// (quoted, it is ASCII: a byte a column)
		std::size_t room = name_width - 1;
		// Three of the columns go to the dots. With a room of 23, a name of 30 bytes keeps its
		// last 20.
		std::string name = c.shown.size() <= room ? c.shown : "..." + c.shown.substr(c.shown.size() - (room - 3));
		std::string row = padded(name, name_width);
		for (const Rule_row &column : rule_table) {
			// The dash stays where the program has no finding for the rule: it had an error, or
			// the rule was not among those asked for.
			std::string mark = "-";
			for (const Finding &f : c.findings)
				if (f.rule == column.name)
					mark = f.result == Result::pass ? "ok" : f.result == Result::fail ? "FAIL" : "skip";
			row += " " + padded(mark, cell - 1);
		}
		// of weights that are not whole, the score alone where both do not fit
		std::string got = score_text(c.score) + "/" + score_text(c.max_score);
		// Seven characters fit: "7.25/10" is shown whole, while "12.5/100" has eight and becomes
		// "12.5".
		row += " " + padded(got.size() < score ? got : cut(score_text(c.score), score - 1), score - 1);
		bool ok = passed(c, strict);
		passing += ok;
		// An error also counts as not passed, so it is told from a failed rule here.
		row += ok ? " passed" : !c.error.empty() ? " error" : " FAILED";
		out += row + "\n";
	}
	std::string key = "key:";
	// The last rule is known by its address, to end the key without a comma; r must therefore stay
	// a reference and not become a copy.
	for (const Rule_row &r : rule_table)
		key += std::string(" ") + r.column + " " + r.name + (&r == &rule_table[rule_count - 1] ? "" : ",");
	for (const std::string &line : wrapped(key, line_columns, "    "))
		out += line + "\n";
	return out + std::to_string(passing) + " of " + std::to_string(checked.size()) + " programs passed" +
	    (strict ? " (--strict: a skip is not a pass)" : "") +
	    (unchecked == 0 ? "" : "; " + std::to_string(unchecked) + " could not be checked") + "\n";
}

// Gives "" with trouble set when the writer is absent, cannot be loaded or fails; the caller takes
// an empty result as that sign.
std::string
junit(const std::vector<Checked> &checked, bool strict, const std::string &tool, std::string &trouble)
{
	// The writer is a module of its own, with libxml2: loaded now, and
	// only now (findings_writer.h).
	std::string module = helper_file(tool, "check_junit.so");
	if (module.empty()) {
		trouble = "the JUnit writer (libexec/address_layout/check_junit.so) is not installed beside this tool";
		return "";
	}
	// RTLD_NOW makes an unresolved function show here, as a load failure with a message, and not
	// in the middle of writing. RTLD_LOCAL keeps the module's symbols from libraries loaded later.
	void *loaded = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
	auto *write = loaded != nullptr ? reinterpret_cast<Findings_write *>(dlsym(loaded, findings_write_symbol)) : nullptr;
	if (write == nullptr) {
		// Read before dlclose, which can replace the pending message. It is null when there is no
		// error to report.
		const char *why = dlerror();
		trouble = render::quoted(module, 256) + " cannot be loaded: " + (why != nullptr ? printable(why) : "no writer in it");
		if (loaded != nullptr)
			(void)dlclose(loaded);
		return "";
	}
	// Its input: each text made printable here, once. A suite a student,
	// named once in the file: a program given twice is told apart by its
	// place. Each testcase is named with its student too, so that no two in
	// the file share a name (GitLab keeps only the first).
	std::vector<std::string> texts;
	std::vector<std::vector<Findings_rule>> rules(checked.size());
	// The structures below keep pointers into these strings, and a short string's characters lie
	// inside the object itself, so the vector must never grow past this reserve. A program takes
	// five texts and two for each finding: two programs of three findings use 22 of the 24
	// reserved. A new text per program has to be counted here.
	texts.reserve(6 * checked.size() + [&] {
		std::size_t n = 0;
		for (const Checked &c : checked)
			n += 2 * c.findings.size();
		return n;
	}());
	std::map<std::string, std::size_t> named;
	std::vector<Findings_program> programs;
	for (std::size_t k = 0; k < checked.size(); ++k) {
		const Checked &c = checked[k];
		std::string shown = printable(c.program);
		// Counted by the printable form, so two names that print alike are told apart too: the
		// second "alice" becomes "alice (2)", and its testcases carry that name.
		if (std::size_t times = ++named[shown]; times > 1)
			shown += " (" + std::to_string(times) + ")";
		const char *name = texts.emplace_back(shown).c_str();
		const char *error = texts.emplace_back(c.error.empty() ? "" : printable(c.error)).c_str();
		// A test for a prefix: the error's opening words decide whether its testcase is named for
		// the build or the run, so they must match what the build step writes.
		bool built = c.error.rfind("it did not build", 0) != 0;
		const char *error_case = texts.emplace_back(shown + (built ? ": run" : ": build")).c_str();
		const char *score = texts.emplace_back(score_text(c.score)).c_str();
		const char *max_score = texts.emplace_back(score_text(c.max_score)).c_str();
		for (const Finding &f : c.findings)
			rules[k].push_back({texts.emplace_back(shown + ": " + f.rule).c_str(),
			    follows_another(f) ? findings_skip_after : static_cast<int>(f.result),
			    texts.emplace_back(printable(message(f))).c_str()});
		// The pointer to the rules is taken once this program's list is full, as a later push_back
		// could move it. The outer vector has its full size from the start.
		programs.push_back({name, error, error_case, score, max_score, rules[k].data(), rules[k].size()});
	}
	char *bytes = nullptr;
	std::size_t size = 0;
	std::string xml;
	if (write(programs.data(), programs.size(), strict ? 1 : 0, &bytes, &size) == 0 && bytes != nullptr)
		xml.assign(bytes, size);
	else
		trouble = "the JUnit writer failed";
	// The writer's buffer is released with free, so it must come from malloc; a null one is
	// harmless. The XML has been copied by now, so the module can be unloaded.
	std::free(bytes);
	(void)dlclose(loaded);
	return xml;
}

} // namespace check
