// Each mode's printers on recorded runs, byte for byte: tests/golden/runs/
// holds what the printers are given (a run's map and report, a study's
// reports, a traced run's timeline as --steps --json wrote it, the
// checker's findings as --check --json wrote them), and
// tests/golden/expected/ what each format must give for them. An intended
// change of an output is one command (tests/golden/update.py), whose diff a
// reviewer reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "case_name.h"
#include "modes/check/check.h"
#include "modes/check/grading.h"
#include "modes/place/layout.h"
#include "modes/steps/steps.h"
#include "modes/study/study.h"
#include "proc/maps.h"
#include "report/report_form.h"

namespace {

using ::operator<<;

const std::string golden = GOLDEN_DIR;

std::string
contents(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error("cannot read " + path);
	std::ostringstream all;
	all << in.rdbuf();
	return all.str();
}

std::string
run_file(const std::string &name)
{
	return contents(golden + "/runs/" + name);
}

// The recorded run of address_report: its report and its map at the exit.
Layout
recorded_layout()
{
	report::addresses addresses{};
	std::string why = report::parse(run_file("address_report.out"), addresses);
	if (!why.empty())
		throw std::runtime_error("address_report.out: " + why);
	Layout layout = join(addresses, parse_maps(run_file("address_report.maps")));
	layout.program = "/home/u/address_report";
	return layout;
}

// A study of the recorded reports, each ended by a blank line, on a kernel
// that randomises as Debian's does.
study::Study
recorded_study()
{
	std::vector<report::addresses> runs;
	std::istringstream in(run_file("study.reports"));
	std::string one;
	for (std::string line; std::getline(in, line);) {
		if (!line.empty()) {
			one += line + "\n";
			continue;
		}
		report::addresses a{};
		if (std::string why = report::parse(one, a); !why.empty())
			throw std::runtime_error("study.reports: " + why);
		runs.push_back(a);
		one.clear();
	}
	study::Kernel kernel;
	kernel.release = "6.1.0-recorded";
	kernel.randomize_va_space = 2;
	kernel.mmap_rnd_bits = 28;
	kernel.mmap_rnd_compat_bits = 8;
	study::Subject subject;
	subject.program = "/home/u/address_report";
	return study::make_study(runs, {{"wrote no report", 1}}, kernel, 64, subject);
}

std::uint64_t
address(const nlohmann::json &value)
{
	return std::stoull(value.get<std::string>(), nullptr, 16);
}

Mapping
mapping_of(const nlohmann::json &m, std::uint64_t start, std::uint64_t end)
{
	Mapping mapping;
	mapping.start = start;
	mapping.end = end;
	mapping.perms = m["perms"];
	mapping.name = m["name"];
	mapping.inode = m["inode"];
	return mapping;
}

// The map with the mapping put over all its range.
std::vector<Mapping>
put_over(std::vector<Mapping> map, std::uint64_t start, std::uint64_t end, const std::optional<Mapping> &put)
{
	std::vector<Mapping> out;
	for (const Mapping &m : map) {
		if (m.end <= start || m.start >= end) {
			out.push_back(m);
			continue;
		}
		if (m.start < start) {
			out.push_back(m);
			out.back().end = start;
		}
		if (m.end > end) {
			out.push_back(m);
			out.back().start = end;
		}
	}
	if (put)
		out.push_back(*put);
	std::sort(out.begin(), out.end(), [](const Mapping &a, const Mapping &b) { return a.start < b.start; });
	return out;
}

// The timeline that --steps --json wrote: each step's map rebuilt from its
// changes as the document tells them, and the changes then found again
// between one map and the next, as the timeline finds them.
steps::Timeline
recorded_timeline()
{
	nlohmann::json doc = nlohmann::json::parse(run_file("steps.json"));
	steps::Timeline t;
	t.program = doc["program"];
	t.environment = doc["environment"].get<std::vector<std::string>>();
	std::vector<Mapping> map;
	for (const nlohmann::json &s : doc["steps"]) {
		steps::Step step;
		const std::string what = s["what"];
		step.what = what == "exec" ? steps::Step::exec : what == "main" ? steps::Step::main
		    : what == "line" ? steps::Step::line : what == "exit" ? steps::Step::exit : steps::Step::call;
		step.name = s["call"];
		step.shown = s["shown"];
		if (s.contains("result")) {
			step.gives_address = s["result"].is_string();
			step.result = step.gives_address ? static_cast<std::int64_t>(address(s["result"]))
			    : s["result"].get<std::int64_t>();
			step.failed = s["failed"];
		}
		step.text = s.value("text", "");
		std::vector<Mapping> after = map;
		if (s.contains("mappings")) {
			for (const nlohmann::json &m : s["mappings"])
				after.push_back(mapping_of(m, address(m["start"]), address(m["end"])));
			t.first_map = after;
		} else {
			for (const nlohmann::json &c : s["changes"]) {
				std::optional<Mapping> put;
				std::uint64_t start = address(c["start"]), end = address(c["end"]);
				if (c.contains("mapping")) {
					start = address(c["mapping"]["start"]);
					end = address(c["mapping"]["end"]);
					put = mapping_of(c, start, end);
				}
				after = put_over(after, start, end, put);
			}
		}
		step.changes = steps::diff(map, after);
		map = after;
		t.steps.push_back(step);
		if (step.what == steps::Step::line)
			t.ended.out += step.text;
		if (step.what == steps::Step::exit)
			t.ended.wait_status = std::stoi(step.shown.substr(step.shown.find('(') + 1)) << 8;
	}
	if (doc["main"]["address"].is_null())
		t.main_note = doc["main"]["not_marked"];
	else
		t.main_address = address(doc["main"]["address"]);
	for (const nlohmann::json &m : doc["final_map"])
		t.final_map.push_back(mapping_of(m, address(m["start"]), address(m["end"])));
	t.exe = t.final_map.at(0).name;
	t.exe_inode = t.final_map.at(0).inode;
	steps::observe_end(t);
	return t;
}

// The checker's findings on one program, as --check --json wrote them,
// scored as the tool scores them by default (a point a rule).
check::Checked
recorded_check(const std::string &name, bool strict = false)
{
	nlohmann::json doc = nlohmann::json::parse(run_file("check/" + name + ".json"));
	check::Checked c;
	c.program = doc["program"];
	c.shown = c.program;
	for (const nlohmann::json &r : doc["rules"]) {
		check::Finding f;
		f.rule = r["name"];
		const std::string result = r["result"];
		f.result = result == "fail" ? check::Result::fail : result == "skip" ? check::Result::skip : check::Result::pass;
		f.expected = r.value("expected", "");
		f.came = r.value("came", "");
		f.hint = r.value("hint", "");
		f.reason = r.value("reason", "");
		c.findings.push_back(f);
	}
	check::grade(c, check::Points{}, strict, check::rule_names());
	return c;
}

const std::vector<std::string> checked_programs = {"right", "wrong_lower_case", "wrong_bss", "right_stripped",
    "wrong_fork_bomb", "wrong_pauses"};

std::vector<check::Checked>
recorded_class(bool strict = false)
{
	std::vector<check::Checked> all;
	for (const std::string &name : checked_programs)
		all.push_back(recorded_check(name, strict));
	// and one that could not be run at all
	check::Checked missing;
	missing.program = missing.shown = "/home/u/missing";
	missing.error = "cannot run \"/home/u/missing\": No such file or directory";
	check::grade(missing, check::Points{}, strict, check::rule_names());
	all.push_back(missing);
	return all;
}

struct GoldenCase {
	std::string name;                     // the file in expected/
	std::function<std::string()> output;  // what the printer gives now
};

// The JUnit XML as the tool's module writes it: the module of this build,
// beside the tool at the top of the build tree (findings_writer.h).
std::string
junit(const std::vector<check::Checked> &checked, bool strict)
{
	std::string trouble, xml = check::junit(checked, strict, JUNIT_TOOL, trouble);
	EXPECT_EQ(trouble, "");
	return xml;
}

std::vector<GoldenCase>
golden_cases()
{
	std::vector<GoldenCase> cases = {
	    {"place.txt", [] { return table(recorded_layout()); }},
	    {"place.svg", [] { return svg(recorded_layout()); }},
	    {"place.json", [] { return json(recorded_layout(), "/home/u/address_report"); }},
	    {"study.txt", [] { return study::text(recorded_study()); }},
	    {"study.json", [] { return study::json(recorded_study()); }},
	    {"study.svg", [] { return study::svg(recorded_study()); }},
	    {"steps.txt", [] { return steps::text(recorded_timeline()); }},
	    {"steps.json", [] { return steps::json(recorded_timeline()); }},
	    {"steps.svg", [] { return steps::svg(recorded_timeline()); }},
	    {"check_class.txt", [] { return check::table(recorded_class(), false); }},
	    {"check_class_strict.txt", [] { return check::table(recorded_class(true), true); }},
	    {"check_class.json", [] { return check::json(recorded_class(), false); }},
	    {"check_class_strict.json", [] { return check::json(recorded_class(true), true); }},
	    {"check_class.xml", [] { return junit(recorded_class(), false); }},
	    {"check_class_strict.xml", [] { return junit(recorded_class(true), true); }},
	    {"check_class.csv", [] { return check::csv(recorded_class(), check::rule_names(), false); }},
	};
	for (const std::string &name : checked_programs) {
		cases.push_back({"check_" + name + ".txt", [name] { return check::text(recorded_check(name)); }});
		cases.push_back({"check_" + name + ".json", [name] { return check::json(recorded_check(name)); }});
		cases.push_back({"check_" + name + ".gradescope.json",
		    [name] { return check::gradescope(recorded_check(name), check::Points{}, false); }});
		cases.push_back({"check_" + name + ".codegrade", [name] { return check::codegrade(recorded_check(name)); }});
	}
	return cases;
}

// The first line where two texts part, for the message.
std::string
first_difference(const std::string &want, const std::string &got)
{
	std::istringstream a(want), b(got);
	std::string x, y;
	for (int line = 1;; ++line) {
		bool more_a = static_cast<bool>(std::getline(a, x)), more_b = static_cast<bool>(std::getline(b, y));
		if (!more_a && !more_b)
			return "they differ only in their last newline";
		if (!more_a || !more_b || x != y) {
			// a long line (a JSON document is one) shown around where it parts
			std::size_t column = 0;
			while (column < x.size() && column < y.size() && x[column] == y[column])
				++column;
			std::size_t from = column > 40 ? column - 40 : 0;
			return "line " + std::to_string(line) + ", column " + std::to_string(column + 1) + ":\n  expected: " +
			    (more_a ? x.substr(from, 100) : "(the end)") + "\n  came:     " + (more_b ? y.substr(from, 100) : "(the end)");
		}
	}
}

class Golden : public testing::TestWithParam<GoldenCase> {};

// With GOLDEN_UPDATE set, each expected file is written instead: see
// update.py, and read the diff before committing it.
TEST_P(Golden, GivesExactlyTheRecordedOutput)
{
	const GoldenCase &c = GetParam();
	std::string path = golden + "/expected/" + c.name, got = c.output();
	if (const char *update = std::getenv("GOLDEN_UPDATE"); update != nullptr && *update != '\0') {
		std::ofstream(path, std::ios::binary) << got;
		return;
	}
	std::string want = contents(path);
	EXPECT_TRUE(want == got) << c.name << " differs from the recorded output (tests/golden/update.py rewrites it), at "
				  << first_difference(want, got);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Golden, testing::ValuesIn(golden_cases()), CaseName());

// The timeline read back as --steps --json tells it: each step's changes,
// found again from the maps rebuilt, are those the document said, so that
// what the printers are given is the run that was recorded.
TEST(GoldenRuns, TheTimelineIsReadBackAsItWasRecorded)
{
	nlohmann::json doc = nlohmann::json::parse(run_file("steps.json"));
	steps::Timeline t = recorded_timeline();
	ASSERT_EQ(t.steps.size(), doc["steps"].size());
	for (std::size_t k = 0; k < t.steps.size(); ++k) {
		std::vector<std::string> said, recorded;
		for (const steps::Change &c : t.steps[k].changes)
			said.push_back(steps::describe(c));
		for (const nlohmann::json &c : doc["steps"][k]["changes"])
			recorded.push_back(c["said"]);
		EXPECT_EQ(said, recorded) << "step " << k + 1;
	}
	EXPECT_EQ(steps::map_at(t, t.steps.size() - 1).size(), t.final_map.size());
}

// A number that an attribute of the element starting at at says.
std::size_t
attribute(const std::string &xml, std::size_t at, const std::string &name)
{
	std::size_t end = xml.find('>', at), found = xml.find(" " + name + "=\"", at);
	if (found == std::string::npos || found > end)
		throw std::runtime_error("no " + name + " in " + xml.substr(at, end - at));
	return std::stoul(xml.substr(found + name.size() + 3));
}

// JUnit's counts, for each program and for all, are the findings' own: a
// testcase a rule, a failure a failed rule (and under --strict a skipped
// one), a skip a skipped one otherwise, and a program that could not be run
// one testcase that is an error; under --strict, a skip because another
// rule failed stays a skip. Under --strict, each program of a --json
// document has passed only with nothing skipped.
TEST(GoldenRuns, JunitAndJsonCountWhatTheFindingsSay)
{
	for (bool strict : {false, true}) {
		SCOPED_TRACE(strict ? "--strict" : "not strict");
		std::vector<check::Checked> all = recorded_class(strict);
		std::string xml = junit(all, strict);
		nlohmann::json doc = nlohmann::json::parse(check::json(all, strict));
		ASSERT_EQ(doc["programs"].size(), all.size());
		std::size_t at = xml.find("<testsuites");
		ASSERT_NE(at, std::string::npos) << xml;
		std::size_t total[4] = {};
		for (std::size_t k = 0; k < all.size(); ++k) {
			const check::Checked &c = all[k];
			std::size_t tests = 0, failures = 0, skipped = 0, errors = c.error.empty() ? 0 : 1;
			bool passed = c.error.empty();
			for (const check::Finding &f : c.findings) {
				++tests;
				// under --strict a skip that follows another rule's
				// failure ("(see form)") stays a skip: that failure counts
				bool skip = f.result == check::Result::skip;
				bool follows = skip && f.reason.find("(see ") != std::string::npos;
				bool fails = f.result == check::Result::fail || (strict && skip && !follows);
				failures += fails;
				skipped += !fails && skip;
				passed = passed && !(f.result == check::Result::fail || (strict && skip));
			}
			tests += errors;
			std::size_t suite = xml.find("<testsuite ", at + 1);
			ASSERT_NE(suite, std::string::npos) << c.program;
			EXPECT_EQ(attribute(xml, suite, "tests"), tests) << c.program;
			EXPECT_EQ(attribute(xml, suite, "failures"), failures) << c.program;
			EXPECT_EQ(attribute(xml, suite, "skipped"), skipped) << c.program;
			EXPECT_EQ(attribute(xml, suite, "errors"), errors) << c.program;
			if (errors > 0) {
				std::size_t end = xml.find("</testsuite>", suite);
				EXPECT_NE(xml.substr(suite, end - suite).find("<error message=\"cannot run"), std::string::npos)
				    << xml.substr(suite, end - suite);
			}
			at = suite;
			total[0] += tests;
			total[1] += failures;
			total[2] += skipped;
			total[3] += errors;
			EXPECT_EQ(doc["programs"][k]["passed"], passed) << c.program;
		}
		std::size_t top = xml.find("<testsuites");
		EXPECT_EQ(attribute(xml, top, "tests"), total[0]);
		EXPECT_EQ(attribute(xml, top, "failures"), total[1]);
		EXPECT_EQ(attribute(xml, top, "skipped"), total[2]);
		EXPECT_EQ(attribute(xml, top, "errors"), total[3]);
	}
}

} // namespace
