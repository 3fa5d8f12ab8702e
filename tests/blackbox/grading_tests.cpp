// address_layout --check where a class is graded: a rule at a time, points
// and a score, Gradescope's results.json, CodeGrade's points line, a CSV,
// a class built from its sources, and a second look at what failed. Each
// format is read back and held to the fields its platform documents.
#include "blackbox.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <nlohmann/json.hpp>

#ifndef GALLERY_SOURCES
#define GALLERY_SOURCES ""
#endif

namespace {

using ::operator<<;

const std::vector<std::string> rules = {"form", "status", "arguments", "reads_nothing", "one_line_at_a_time",
    "text", "static_data", "heap", "stack", "across_runs", "allocation_refused", "output_fails", "time"};

// As in the checker's own tests: a program to be ended gets this, far from
// what a right run takes even on a loaded machine.
const std::string brief_timeout = "3";

class Grading : public LayoutToolTest {
protected:
	std::string
	gallery(const std::string &name)
	{
		return options.gallery + "/" + name;
	}

	static nlohmann::json
	read_json(const std::string &file)
	{
		std::ifstream in(file);
		std::stringstream text;
		text << in.rdbuf();
		return nlohmann::json::parse(text.str(), nullptr, false);
	}

	// CSV's rows, each its fields (no field here is quoted).
	static std::vector<std::vector<std::string>>
	read_csv(const std::string &file)
	{
		std::ifstream in(file);
		std::vector<std::vector<std::string>> rows;
		for (std::string line; std::getline(in, line);) {
			EXPECT_TRUE(!line.empty() && line.back() == '\r') << "a CSV line ends with CRLF: " << line;
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			std::vector<std::string> fields;
			std::istringstream cells(line);
			for (std::string cell; std::getline(cells, cell, ',');)
				fields.push_back(cell);
			if (!line.empty() && line.back() == ',')
				fields.push_back("");
			rows.push_back(fields);
		}
		return rows;
	}
};

// Each field of Gradescope's results.json, of its type; the score the sum
// of the tests' scores, and each rule one test.
void
expect_gradescope(const nlohmann::json &r, const std::vector<std::string> &judged, const std::string &context)
{
	ASSERT_TRUE(r.is_object()) << context;
	EXPECT_TRUE(r["score"].is_number()) << context;
	EXPECT_TRUE(r["execution_time"].is_number()) << context;
	EXPECT_TRUE(r["output"].is_string()) << context;
	ASSERT_TRUE(r["tests"].is_array()) << context;
	const std::set<std::string> visibilities = {"hidden", "after_due_date", "after_published", "visible"};
	double sum = 0, most = 0;
	std::vector<std::string> names;
	for (const nlohmann::json &t : r["tests"]) {
		for (const char *key : {"name", "status", "output", "output_format", "visibility"})
			EXPECT_TRUE(t[key].is_string()) << key << " in " << t;
		for (const char *key : {"score", "max_score"})
			EXPECT_TRUE(t[key].is_number()) << key << " in " << t;
		EXPECT_TRUE(t["status"] == "passed" || t["status"] == "failed") << t;
		EXPECT_EQ(visibilities.count(t.value("visibility", "")), 1u) << t;
		EXPECT_LE(t.value("score", 0.0), t.value("max_score", 0.0)) << t;
		sum += t.value("score", 0.0);
		most += t.value("max_score", 0.0);
		std::string name = t.value("name", "");
		if (name.find(": what came") == std::string::npos && name != "builds and runs")
			names.push_back(name);
	}
	EXPECT_DOUBLE_EQ(r.value("score", -1.0), sum) << context;
	EXPECT_DOUBLE_EQ(r.value("max_score", -1.0), most) << context;
	if (!judged.empty()) {
		EXPECT_EQ(names, judged) << context;
	}
}

struct RuleCase {
	const char *rule;
	const char *wrong;   // a program of the gallery wrong in this rule alone
};

class OneRule : public Grading, public testing::WithParamInterface<RuleCase> {};

// A grading step that is one rule: a right program passes it (0), one wrong
// in that rule fails it (1), and the findings, the score and the points
// line are that rule's alone.
TEST_P(OneRule, PassesARightProgramAndFailsOneWrongInItAlone)
{
	const RuleCase &c = GetParam();
	for (const auto &[program, right] : {std::pair{std::string("right"), true}, std::pair{std::string(c.wrong), false}}) {
		Ended ended = tool({"--check", "--json", "--timeout", brief_timeout, "--rule", c.rule, gallery(program)});
		EXPECT_TRUE(ended.exited_with(right ? 0 : 1)) << program << ": " << ended.describe() << "\n" << ended.out;
		nlohmann::json findings = nlohmann::json::parse(ended.out, nullptr, false);
		ASSERT_FALSE(findings.is_discarded()) << ended.out;
		ASSERT_EQ(findings["rules"].size(), 1u) << findings;
		EXPECT_EQ(findings["rules"][0]["name"], c.rule);
		EXPECT_EQ(findings["rules"][0]["result"], right ? "pass" : "fail") << findings;
		EXPECT_EQ(findings["score"], right ? 1 : 0);
		EXPECT_EQ(findings["max_score"], 1);
	}
}

INSTANTIATE_TEST_SUITE_P(Grading, OneRule,
    testing::Values(RuleCase{"form", "wrong_lower_case"}, RuleCase{"status", "wrong_status"},
	RuleCase{"arguments", "wrong_arguments"}, RuleCase{"reads_nothing", "wrong_reads_stdin"},
	RuleCase{"one_line_at_a_time", "wrong_no_flush"}, RuleCase{"text", "wrong_text_not_main"},
	RuleCase{"static_data", "wrong_bss"}, RuleCase{"heap", "wrong_free_first"}, RuleCase{"stack", "wrong_alloca"},
	RuleCase{"across_runs", "wrong_frame_by_arguments"}, RuleCase{"allocation_refused", "wrong_gives_up"},
	RuleCase{"output_fails", "wrong_sigpipe"}, RuleCase{"time", "wrong_never_ends"}),
    [](const testing::TestParamInfo<RuleCase> &info) { return std::string(info.param.rule); });

// An unknown rule, and a points file that is wrong, are usage errors that
// say what is wrong.
TEST_F(Grading, AnUnknownRuleOrABadPointsFileIsAUsageError)
{
	Ended ended = tool({"--check", "--rule", "heaps", gallery("right")});
	EXPECT_TRUE(ended.exited_with(2)) << ended.describe();
	EXPECT_NE(ended.err.find("\"heaps\""), std::string::npos) << ended.err;
	for (const auto &[text, says] : {std::pair{"heap 3\nheaps 1\n", "line 2: no rule is named \"heaps\""},
		 std::pair{"heap 3\nheap 1\n", "line 2: heap is given twice"}, std::pair{"heap -1\n", "line 1: points are"},
		 std::pair{"heap 1 later\n", "line 1: a visibility is"}, std::pair{"heap\n", "needs its points"}}) {
		std::ofstream(scratch + "/points") << text;
		ended = tool({"--check", "--points", scratch + "/points", gallery("right")});
		EXPECT_TRUE(ended.exited_with(2)) << text << ended.describe();
		EXPECT_NE(ended.err.find(says), std::string::npos) << ended.err;
		EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
	}
}

// Options that cannot be honoured together are usage errors, each saying why.
TEST_F(Grading, WhatCannotBeDoneIsAUsageError)
{
	std::string right = gallery("right"), wrong = gallery("wrong_status"), out = scratch + "/r.json";
	const struct {
		std::vector<std::string> args;
		const char *says;
	} cases[] = {
	    {{"--check", "--gradescope", out, right, wrong}, "needs {name} in its file"},
	    {{"--check", "--codegrade", right, wrong}, "--codegrade gives the points of one program"},
	    {{"--check", "--codegrade", "--json", right}, "where --json would go"},
	    {{"--check", "--class", scratch, right}, "not from the command line"},
	    {{"--check", "--build", "cc {src}", right}, "--build takes a command with {out}"},
	    {{"--rule", "heap", right}, "--rule goes with --check"},
	    {{"--check", "--gradescope", right, right}, "is the program to run"},
	};
	for (const auto &c : cases) {
		Ended ended = tool(c.args);
		EXPECT_TRUE(ended.exited_with(2)) << c.says << ": " << ended.describe();
		EXPECT_NE(ended.err.find(c.says), std::string::npos) << ended.err;
	}
}

// Weights: the score is the points of the rules passed, in the text, the
// JSON, Gradescope's file (read back field by field) and CodeGrade's line.
TEST_F(Grading, WeightsMakeTheScoreOfEveryOutput)
{
	std::ofstream(scratch + "/points") << "# the rules that matter most\nstatus 4 after_due_date\nheap 2.5\n\ntime 0\n";
	std::string results = scratch + "/results.json";
	Ended ended = tool({"--check", "--points", scratch + "/points", "--gradescope", results, "--codegrade",
	    gallery("wrong_status")});
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe() << ended.err;
	// 13 rules: 10 of 1 point, status 4, heap 2.5, time 0; status failed
	std::string lines = ended.out;
	EXPECT_NE(lines.find("\nscore: 12.5 of 16.5\n"), std::string::npos) << lines;
	std::string last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
	nlohmann::json points = nlohmann::json::parse(last, nullptr, false);
	ASSERT_FALSE(points.is_discarded()) << last;
	EXPECT_EQ(points["tag"], "points");
	EXPECT_EQ(points["points"], "12.5/16.5");

	nlohmann::json r = read_json(results);
	expect_gradescope(r, rules, results);
	EXPECT_EQ(r["score"], 12.5);
	for (const nlohmann::json &t : r["tests"]) {
		if (t["name"] == "status") {
			EXPECT_EQ(t["status"], "failed");
			EXPECT_EQ(t["max_score"], 4);
			EXPECT_EQ(t["visibility"], "after_due_date");
			EXPECT_NE(t.value("output", "").find("hint: "), std::string::npos) << t;
		} else if (t["name"] == "status: what came") {
			EXPECT_EQ(t["visibility"], "after_published");
			EXPECT_NE(t.value("output", "").find("exited with status 0"), std::string::npos) << t;
		} else {
			EXPECT_EQ(t["status"], "passed") << t;
			EXPECT_EQ(t["visibility"], "visible") << t;
			EXPECT_EQ(t["max_score"], t["name"] == "heap" ? 2.5 : t["name"] == "time" ? 0 : 1) << t;
		}
	}

	ended = tool({"--check", "--json", "--points", scratch + "/points", gallery("wrong_status")});
	nlohmann::json findings = nlohmann::json::parse(ended.out, nullptr, false);
	EXPECT_EQ(findings["score"], 12.5) << ended.out;
	EXPECT_EQ(findings["max_score"], 16.5) << ended.out;
}

// A program given without a slash that lies in the working folder: the
// hint a shell user needs.
TEST_F(Grading, ANameInTheWorkingFolderGetsAHint)
{
	std::filesystem::copy_file(gallery("right"), scratch + "/s1");
	Command command;
	command.argv = {options.layout_tool, "--check", "s1"};
	command.working_directory = scratch;
	command.environment = traced_environment();
	command.timeout = 60;
	Ended ended = ::run(command);
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
	EXPECT_EQ(ended.err, "address_layout: \"s1\": no such program on PATH (did you mean ./s1?)\n");
}

// A timeout says which run, after how long, what the program was doing
// then, and the limit.
TEST_F(Grading, ATimeoutSaysWhatTheRunWasDoing)
{
	for (const auto &[program, doing] : {std::pair{"wrong_pauses", "waiting for a signal"},
		 std::pair{"wrong_never_ends", "looping"}}) {
		Ended ended = tool({"--check", "--json", "--rule", "time", "--timeout", "1", gallery(program)});
		nlohmann::json findings = nlohmann::json::parse(ended.out, nullptr, false);
		ASSERT_FALSE(findings.is_discarded()) << ended.out;
		std::string came = findings["rules"][0].value("came", "");
		EXPECT_EQ(came.rfind("with stdout a file: it was still running after 1 s of its own time (", 0), 0u) << came;
		EXPECT_NE(came.find(" s by the clock)"), std::string::npos) << came;
		// a looping program may be caught at a stop of its trace, between calls
		if (std::string(program) == "wrong_pauses") {
			EXPECT_NE(came.find(doing), std::string::npos) << came;
		} else {
			EXPECT_TRUE(came.find(doing) != std::string::npos || came.find("reading its standard input") != std::string::npos)
			    << came;
		}
	}
}

// Placing one run, too: what it was doing when its time was up.
TEST_F(Grading, ATimeoutOfOneRunSaysWhatItWasDoing)
{
	for (const auto &[program, doing] : {std::pair{gallery("wrong_pauses"), "it was waiting for a signal (pause)"},
		 std::pair{hostile_program("exec sleep 1000\n"), "it was sleeping"}}) {
		Ended ended = tool({"--timeout", "1", program});
		EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
		expect_message(ended, "did not exit within 1 s, and was ended: " + std::string(doing));
	}
}

// Again only what failed: the programs an earlier --json did not pass.
TEST_F(Grading, OnlyFailedChecksAgainWhatDidNotPass)
{
	std::string results = scratch + "/results.json";
	Ended ended = tool({"--check", "--json", "--timeout", brief_timeout, gallery("right"), gallery("wrong_bss"),
	    gallery("right_puts"), gallery("wrong_status")});
	std::ofstream(results) << ended.out;
	ended = tool({"--check", "--json", "--only-failed", results});
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe() << ended.err;
	nlohmann::json again = nlohmann::json::parse(ended.out, nullptr, false);
	ASSERT_EQ(again["programs"].size(), 2u) << ended.out;
	EXPECT_EQ(again["programs"][0]["program"], gallery("wrong_bss"));
	EXPECT_EQ(again["programs"][1]["program"], gallery("wrong_status"));
	// of those given, the ones that failed
	ended = tool({"--check", "--json", "--only-failed", results, gallery("right"), gallery("wrong_status")});
	nlohmann::json one = nlohmann::json::parse(ended.out, nullptr, false);
	EXPECT_EQ(one["program"], gallery("wrong_status")) << ended.out;
	// none failed: nothing to do
	ended = tool({"--check", "--json", gallery("right")});
	std::ofstream(results) << ended.out;
	ended = tool({"--check", "--only-failed", results});
	EXPECT_TRUE(ended.exited_with(0)) << ended.describe();
	EXPECT_NE(ended.out.find("nothing to check again"), std::string::npos) << ended.out;
	std::ofstream(results) << "{\"kind\":\"place\"}";
	ended = tool({"--check", "--only-failed", results});
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
	EXPECT_NE(ended.err.find("not the JSON of --check --json"), std::string::npos) << ended.err;
}

// What a source says it is, in its first line: "Right", "Wrong", or for
// one that is not to build, "Error".
std::string
stated(const std::string &source)
{
	std::ifstream in(source);
	std::string first;
	std::getline(in, first);
	for (const char *verdict : {"Right", "Wrong", "Error"})
		if (first.rfind(std::string("/* ") + verdict + ":", 0) == 0)
			return verdict;
	return "";
}

// A class of 40 handed in as sources, a folder each, built and checked in
// one command, with a CSV, JUnit XML and a results.json each: every verdict
// is the one its source states, in every output, each student named once.
TEST_F(Grading, AClassOf40FromItsSourcesIsGradedAsEachSourceStates)
{
	std::string sources = GALLERY_SOURCES;
	std::string cc = find_program("cc");
	if (sources.empty() || cc.empty())
		GTEST_SKIP() << "no C compiler here, or the gallery's sources are not known";
	const char *handed_in[] = {"right", "right_16_digits", "right_puts", "right_write", "right_writev", "right_f",
	    "wrong_lower_case", "wrong_status", "wrong_bss", "wrong_const", "wrong_no_flush", "wrong_no_padding",
	    "wrong_second_0x", "wrong_blank", "wrong_crlf", "wrong_reads_stdin", "wrong_stderr", "wrong_arguments",
	    "wrong_sigpipe", "wrong_gives_up", "wrong_text_not_main", "wrong_alloca", "wrong_bss_set",
	    "wrong_free_first", "wrong_static_local", "wrong_one_label", "does_not_build"};
	std::string folder = scratch + "/class";
	std::map<std::string, std::string> expected;   // student: Right, Wrong or Error
	for (int k = 0; k < 40; ++k) {
		std::string program = handed_in[k % std::size(handed_in)];
		char name[16];
		(void)std::snprintf(name, sizeof name, "s%02d", k);
		std::filesystem::create_directories(folder + "/" + name);
		std::string source = folder + "/" + name + "/main.c";
		if (program == "does_not_build")
			std::ofstream(source) << "/* Error: a syntax error. */\nint main(void) { return 42 }\n";
		else
			std::filesystem::copy_file(sources + "/" + program + ".c", source);
		expected[name] = stated(source);
		ASSERT_NE(expected[name], "") << source;
	}
	timeout = 900;   // 40 builds and checks on a loaded machine
	Ended ended = tool({"--check", "--timeout", brief_timeout, "--class", folder, "--build", cc + " -O0 -o {out} {src}/main.c",
	    "--csv", scratch + "/grades.csv", "--junit", scratch + "/grades.xml", "--gradescope", scratch + "/{name}.json"});
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe() << "\n" << ended.err;
	// one line on stderr for each that did not build, naming it
	std::size_t errors = std::count_if(expected.begin(), expected.end(), [](const auto &e) { return e.second == "Error"; });
	EXPECT_EQ(static_cast<std::size_t>(std::count(ended.err.begin(), ended.err.end(), '\n')), errors) << ended.err;
	// the compiler's own words in the text
	EXPECT_NE(ended.out.find("error: it did not build: the build exited with status 1:\n"), std::string::npos) << ended.out;

	// The CSV: a row a student, a column a rule, the verdict and the score.
	std::vector<std::vector<std::string>> rows = read_csv(scratch + "/grades.csv");
	ASSERT_EQ(rows.size(), expected.size() + 1);
	std::vector<std::string> header = {"program"};
	header.insert(header.end(), rules.begin(), rules.end());
	header.insert(header.end(), {"passed", "score", "max_score"});
	EXPECT_EQ(rows[0], header);
	std::set<std::string> students;
	for (std::size_t k = 1; k < rows.size(); ++k) {
		const std::vector<std::string> &row = rows[k];
		ASSERT_EQ(row.size(), header.size());
		const std::string &student = row[0], &verdict = expected[row[0]];
		EXPECT_TRUE(students.insert(student).second) << student;
		EXPECT_EQ(row[header.size() - 3], verdict == "Right" ? "yes" : "no") << student;
		EXPECT_EQ(row[header.size() - 1], "13");
		std::size_t failed = std::count(row.begin(), row.end(), "fail"), error = std::count(row.begin(), row.end(), "error");
		EXPECT_EQ(failed > 0, verdict == "Wrong") << student;
		EXPECT_EQ(error, verdict == "Error" ? rules.size() : 0) << student;
		EXPECT_EQ(row[header.size() - 2], std::to_string(13 - failed - error)) << student;
	}

	// JUnit: a suite a student, named once, its score a property; each
	// testcase's name the only one of its kind.
	xmlDocPtr doc = xmlReadFile((scratch + "/grades.xml").c_str(), nullptr, XML_PARSE_NONET);
	ASSERT_NE(doc, nullptr);
	std::set<std::string> suites, cases;
	auto property = [](xmlNodePtr node, const char *name) {
		xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
		std::string text = value != nullptr ? reinterpret_cast<const char *>(value) : "";
		xmlFree(value);
		return text;
	};
	for (xmlNodePtr suite = xmlDocGetRootElement(doc)->children; suite != nullptr; suite = suite->next) {
		if (suite->type != XML_ELEMENT_NODE)
			continue;
		std::string student = property(suite, "name");
		EXPECT_TRUE(suites.insert(student).second) << student;
		const std::string &verdict = expected[student];
		EXPECT_EQ(property(suite, "failures") != "0", verdict == "Wrong") << student;
		EXPECT_EQ(property(suite, "errors") != "0", verdict == "Error") << student;
		std::map<std::string, std::string> properties;
		for (xmlNodePtr child = suite->children; child != nullptr; child = child->next) {
			if (child->type != XML_ELEMENT_NODE)
				continue;
			if (xmlStrcmp(child->name, reinterpret_cast<const xmlChar *>("properties")) == 0) {
				for (xmlNodePtr p = child->children; p != nullptr; p = p->next)
					if (p->type == XML_ELEMENT_NODE)
						properties[property(p, "name")] = property(p, "value");
			} else {
				std::string name = property(child, "name");
				EXPECT_TRUE(cases.insert(name).second) << name;
				EXPECT_EQ(name.rfind(student + ": ", 0), 0u) << name;
			}
		}
		EXPECT_EQ(properties["max_score"], "13") << student;
		EXPECT_EQ(properties["score"] == "13", verdict == "Right") << student;
	}
	xmlFreeDoc(doc);
	EXPECT_EQ(suites, students);

	// Gradescope: a results.json each, its score that of the CSV.
	for (const auto &[student, verdict] : expected) {
		std::string file = scratch + "/" + student + ".json";
		nlohmann::json r = read_json(file);
		expect_gradescope(r, verdict == "Error" ? std::vector<std::string>{} : rules, file);
		EXPECT_EQ(r.value("score", -1.0) == 13, verdict == "Right") << file;
		if (verdict == "Error") {
			EXPECT_EQ(r["score"], 0);
			EXPECT_EQ(r["tests"][0]["name"], "builds and runs");
			EXPECT_NE(r["tests"][0].value("output", "").find("error"), std::string::npos) << r;
		}
	}
}

// One source that does not build: its one line on stderr names the
// compiler's error, the text holds what the compiler said, and its points
// line says 0.
TEST_F(Grading, ASourceThatDoesNotBuildSaysWhatTheCompilerSaid)
{
	std::string cc = find_program("cc");
	if (cc.empty())
		GTEST_SKIP() << "no C compiler here";
	std::ofstream(scratch + "/broken.c") << "int main(void) { return 42 }\n";
	Ended ended = tool({"--check", "--build", cc + " -o {out} {src}", "--codegrade", scratch + "/broken.c"});
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
	expect_message(ended, "it did not build: the build exited with status 1: ");
	EXPECT_NE(ended.err.find("broken.c:1:"), std::string::npos) << "the compiler's error: " << ended.err;
	EXPECT_NE(ended.out.find("\nerror: it did not build"), std::string::npos) << ended.out;
	EXPECT_NE(ended.out.find("broken.c:1:"), std::string::npos) << ended.out;
	EXPECT_EQ(ended.out.substr(ended.out.rfind('{')), "{\"tag\":\"points\",\"points\":\"0/13\"}\n");
}

// A folder of a class with no program in it, or two, is a row of its own,
// and the others are checked.
TEST_F(Grading, AClassFolderWithoutOneProgramIsAnErrorRow)
{
	std::string folder = scratch + "/class";
	std::filesystem::create_directories(folder + "/alice");
	std::filesystem::create_directories(folder + "/bob");
	std::filesystem::create_directories(folder + "/carol");
	std::filesystem::copy_file(gallery("right"), folder + "/alice/report");
	std::filesystem::copy_file(gallery("right"), folder + "/carol/a");
	std::filesystem::copy_file(gallery("right"), folder + "/carol/b");
	std::ofstream(folder + "/bob/notes.txt") << "no program\n";
	Ended ended = tool({"--check", "--json", "--class", folder});
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
	nlohmann::json all = nlohmann::json::parse(ended.out, nullptr, false);
	ASSERT_EQ(all["programs"].size(), 3u) << ended.out;
	EXPECT_EQ(all["programs"][0]["program"], "alice");
	EXPECT_EQ(all["programs"][0]["passed"], true);
	EXPECT_NE(all["programs"][1].value("error", "").find("no program"), std::string::npos) << all;
	EXPECT_NE(all["programs"][2].value("error", "").find("2 programs"), std::string::npos) << all;
	EXPECT_EQ(all["programs"][2]["score"], 0);
}

} // namespace
