// What a class's grade is made of, on input made to break it: the points
// file's reader, the score, the CSV's fields, the build command's quoting,
// and the reader of an earlier check's JSON for --only-failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "modes/check/check.h"
#include "modes/check/grading.h"
#include "modes/check/submission.h"

namespace {

using ::operator<<;

// The last two fields have defaults, so a case may stop after its error. They are compared only
// where the error is "", and their defaults are what a rule the file leaves out is worth: 1 point,
// visible.
struct PointsCase {
	const char *name;
	std::string text;
	const char *error;   // what the error says, "" for none
	double heap = 1;     // then heap's points
	const char *heap_visibility = "visible";
};

class PointsFile : public testing::TestWithParam<PointsCase> {};

TEST_P(PointsFile, ReadsOrSaysWhichLineIsWrong)
{
	const PointsCase &c = GetParam();
	check::Points points;
	std::string error = check::read_points(c.text, points);
	// The two outcomes need separate checks: find("") matches at 0 in any text, so a substring
	// test alone would pass a success case even when the reader had complained.
	if (*c.error == '\0') {
		EXPECT_EQ(error, "");
		EXPECT_EQ(points.worth("heap"), c.heap);
		EXPECT_EQ(points.visibility("heap"), c.heap_visibility);
		EXPECT_EQ(points.worth("form"), 1) << "a rule not named is worth 1";
	} else {
		EXPECT_NE(error.find(c.error), std::string::npos) << error;
	}
}

// The heap in "# heap 9" must not count, so that case still expects the default 1. The "\r\n" case
// shows that the carriage return does not end up in the visibility. The nan and inf cases matter
// because the C library's number parsers accept both words, and a nan compares false with either
// bound, so a plain range test can miss it.
INSTANTIATE_TEST_SUITE_P(Grading, PointsFile,
    testing::Values(PointsCase{"empty", "", ""}, PointsCase{"comments_and_blanks", "# heap 9\n\n   \n", ""},
	PointsCase{"weight", "heap 2.5\n", "", 2.5}, PointsCase{"weight_and_visibility", "heap 3 after_due_date # later\n", "", 3, "after_due_date"},
	PointsCase{"no_points_is_zero", "heap 0 hidden\r\n", "", 0, "hidden"},
	PointsCase{"unknown_rule", "heap 1\nheaps 2\n", "line 2: no rule is named \"heaps\""},
	PointsCase{"twice", "heap 1\nheap 2\n", "line 2: heap is given twice"},
	PointsCase{"no_points", "heap\n", "line 1: heap needs its points"},
	PointsCase{"negative", "heap -1\n", "points are a number from 0 to 1000"},
	PointsCase{"too_many", "heap 1001\n", "points are a number from 0 to 1000"},
	PointsCase{"not_a_number", "heap 2x\n", "points are a number from 0 to 1000"},
	PointsCase{"nan", "heap nan\n", "points are a number from 0 to 1000"},
	PointsCase{"infinite", "heap inf\n", "points are a number from 0 to 1000"},
	PointsCase{"bad_visibility", "heap 1 soon\n", "a visibility is visible, hidden"},
	PointsCase{"more", "heap 1 visible extra\n", "more than NAME POINTS"}),
    CaseName());

// Builds one finding by hand. A failure gets the three texts that explain it, a skip its reason,
// and a pass only its rule and result.
check::Finding
finding(const char *rule, check::Result result)
{
	check::Finding f;
	f.rule = rule;
	f.result = result;
	if (result == check::Result::fail) {
		f.expected = "exit status 42";
		f.came = "status 0";
		f.hint = "main returns 0";
	} else if (result == check::Result::skip) {
		f.reason = "stripped";
	}
	return f;
}

// A pass earns its points, a failure none, a skip its points but under
// strict; one that could not be checked, none of what its rules are worth.
TEST(Grading, TheScoreIsThePointsOfWhatPassed)
{
	check::Points points;
	// Only status and heap are given points here, so text and form keep the default of 1 in the
	// sums below.
	ASSERT_EQ(check::read_points("status 4\nheap 2.5\n", points), "");
	check::Checked c;
	c.findings = {finding("status", check::Result::fail), finding("heap", check::Result::pass),
	    finding("text", check::Result::skip)};
	// Not strict: the failed status earns 0 of 4, heap 2.5 and the skipped text 1, which makes 3.5
	// of 7.5.
	check::grade(c, points, false, check::rule_names());
	EXPECT_EQ(c.score, 3.5);
	EXPECT_EQ(c.max_score, 7.5);
	// Strict: the skipped text now earns nothing but still counts in the maximum, so 2.5 of 7.5.
	// Grading the same record a second time must replace the score, not add to it.
	check::grade(c, points, true, check::rule_names());
	EXPECT_EQ(c.score, 2.5);
	EXPECT_EQ(check::codegrade(c), "{\"tag\":\"points\",\"points\":\"2.5/7.5\"}\n");
	check::Checked broken;
	broken.error = "it did not build";
	// With an error and no findings, the maximum has to come from the rule names passed in: status
	// 4, heap 2.5 and form 1 make 7.5.
	check::grade(broken, points, false, {"status", "heap", "form"});
	EXPECT_EQ(broken.score, 0);
	EXPECT_EQ(broken.max_score, 7.5);
}

// A field a spreadsheet would misread is quoted, or kept text.
TEST(Grading, TheCsvQuotesWhatASpreadsheetWouldMisread)
{
	std::vector<check::Checked> checked(3);
	// One name that needs nothing, one with a comma and quotes that would split the row, and one
	// that starts with = and would be run as a formula.
	checked[0].program = "plain";
	checked[1].program = "a, \"b\"";
	checked[2].program = "=HYPERLINK(\"x\")";
	for (check::Checked &c : checked)
		c.findings = {finding("heap", check::Result::pass)};
	// The records were never graded, so the score and maximum columns stay 0 although heap passed.
	std::string csv = check::csv(checked, {"heap"}, false);
	// Quotes inside a quoted field are doubled. The formula gets a leading apostrophe to keep it
	// text, and is quoted as well because it holds quotes itself.
	EXPECT_EQ(csv, "program,heap,passed,score,max_score\r\n"
	               "plain,pass,yes,0,0\r\n"
	               "\"a, \"\"b\"\"\",pass,yes,0,0\r\n"
	               "\"'=HYPERLINK(\"\"x\"\")\",pass,yes,0,0\r\n");
}

// The build's source and program are quoted for the shell whatever their
// names hold.
TEST(Grading, TheBuildCommandQuotesItsFiles)
{
	EXPECT_EQ(check::build_command("cc -o {out} {src}/*.c", "/c/it's $(x)", "/b/0/program"),
	    "cc -o '/b/0/program' '/c/it'\\''s $(x)'/*.c");
	// A brace that is never closed is no placeholder, and the text is kept as it stands.
	EXPECT_EQ(check::build_command("make {src", "s", "o"), "make {src");
}

// The failed list is compared only where the error is "", so the error cases leave it empty
// without claiming anything about it.
struct ResultsCase {
	const char *name;
	std::string json;
	std::vector<std::string> failed;
	const char *error = "";
};

class Results : public testing::TestWithParam<ResultsCase> {};

TEST_P(Results, GivesThoseThatDidNotPass)
{
	const ResultsCase &c = GetParam();
	std::vector<std::string> failed;
	std::string error = check::failed_in(c.json, failed);
	if (*c.error == '\0') {
		EXPECT_EQ(error, "");
		EXPECT_EQ(failed, c.failed);
	} else {
		EXPECT_NE(error.find(c.error), std::string::npos) << error;
	}
}

// Two shapes are read: a class's list, where each program has its own "passed", and a single
// program, which is judged by its counts, so "failed":1 gives a and "failed":0 gives nothing. A
// missing or mistyped "passed", or a count of -1, is an error and isn't taken for a pass or a
// failure.
INSTANTIATE_TEST_SUITE_P(Grading, Results,
    testing::Values(ResultsCase{"several", R"({"kind":"check","programs":[{"program":"a","passed":true},)"
					   R"({"program":"b","passed":false},{"program":"c","error":"x","passed":false}]})",
			{"b", "c"}},
	ResultsCase{"one_failed", R"({"kind":"check","program":"a","counts":{"passed":1,"failed":1,"skipped":0}})", {"a"}},
	ResultsCase{"one_passed", R"({"kind":"check","program":"a","counts":{"passed":2,"failed":0,"skipped":0}})", {}},
	ResultsCase{"not_json", "{", {}, "not JSON"},
	ResultsCase{"another_kind", R"({"kind":"place"})", {}, "not the JSON of --check --json"},
	ResultsCase{"no_passed", R"({"kind":"check","programs":[{"program":"a"}]})", {}, "no \"passed\""},
	ResultsCase{"passed_not_bool", R"({"kind":"check","programs":[{"program":"a","passed":"no"}]})", {}, "no \"passed\""},
	ResultsCase{"no_counts", R"({"kind":"check","program":"a"})", {}, "no \"program\" and no \"programs\""},
	ResultsCase{"counts_wrong", R"({"kind":"check","program":"a","counts":{"failed":-1}})", {}, "no \"failed\""}),
    CaseName());

struct ResumedCase {
	const char *name;
	std::string json;
	std::vector<std::string> taken;   // the programs taken as they were
	const char *error = "";
};

class Resumed : public testing::TestWithParam<ResumedCase> {};

// What --resume takes from a class's JSON: the programs whose records say
// how they were checked, each as it was; nothing, and why, from another.
TEST_P(Resumed, TakesWhatWasCheckedToItsEnd)
{
	const ResumedCase &c = GetParam();
	std::string why;
	std::vector<check::Checked> done = check::resumed(c.json, why);
	std::vector<std::string> taken;
	for (const check::Checked &one : done) {
		taken.push_back(one.program);
		EXPECT_TRUE(one.done);
	}
	// Compared in the error cases too: when the JSON is refused, no program may be taken from it.
	EXPECT_EQ(taken, c.taken);
	if (*c.error == '\0')
		EXPECT_EQ(why, "");
	else
		EXPECT_NE(why.find(c.error), std::string::npos) << why;
}

// In a_class, a is taken for its rules and b for its error, while c has neither. The program named
// 7 and the bare "d" are passed over without an error. An interrupted check is still accepted, and
// nonsense entries inside "rules" don't cost a its place.
INSTANTIATE_TEST_SUITE_P(Grading, Resumed,
    testing::Values(ResumedCase{"a_class", R"({"kind":"check","programs":[{"program":"a","rules":[{"name":"form","result":"fail",)"
					    R"("expected":"x","came":"y","hint":"z"}],"passed":false},{"program":"b","error":"cannot run"},)"
					    R"({"program":"c"},{"program":7,"rules":[]},"d"]})",
			{"a", "b"}},
	ResumedCase{"cut_short", R"({"kind":"check","interrupted":true,"programs":[]})", {}},
	ResumedCase{"not_json", "{", {}, "not the JSON"},
	ResumedCase{"another_kind", R"({"kind":"place","programs":[]})", {}, "not the JSON"},
	ResumedCase{"kind_not_text", R"({"kind":3,"programs":[]})", {}, "not the JSON"},
	ResumedCase{"programs_not_a_list", R"({"kind":"check","programs":{}})", {}, "not the JSON"},
	ResumedCase{"rules_of_nonsense", R"({"kind":"check","programs":[{"program":"a","rules":[1,{"name":2}]}]})", {"a"}}),
    CaseName());

// The file of each program's results.json: its name made fit for a file.
TEST(Grading, EachProgramsResultsFile)
{
	// Only the last part of the program's path goes into the name, so the directory comes from the
	// pattern alone.
	EXPECT_EQ(check::file_for("out/{name}.json", "class/alice"), "out/alice.json");
	// The slash at the end does not make the name empty, and the apostrophe and the space each
	// become an underscore.
	EXPECT_EQ(check::file_for("out/{name}.json", "sub/bob's prog/"), "out/bob_s_prog.json");
	// Every {name} is filled in, and ".." gets an underscore in front so that it can't stand for
	// the parent directory.
	EXPECT_EQ(check::file_for("{name}-{name}", ".."), "_..-_..");
	EXPECT_EQ(check::file_for("results.json", "alice"), "results.json");
}

} // namespace
