// address_layout --check, run as a learner or a teacher runs it: on a
// gallery of programs each wrong in one way, on right ones written
// otherwise, and on address_report as this build made it.
#include "blackbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

using ::operator<<;

const std::vector<std::string> rules = {"form", "status", "arguments", "reads_nothing", "one_line_at_a_time",
    "text", "static_data", "heap", "stack", "across_runs", "allocation_refused", "output_fails", "time"};

class Check : public LayoutToolTest {
protected:
	// The tool's findings on program, as JSON, and how the tool ended.
	nlohmann::json
	check(const std::string &program, const std::vector<std::string> &args = {})
	{
		std::vector<std::string> argv = {"--check", "--json"};
		argv.insert(argv.end(), args.begin(), args.end());
		argv.push_back(program);
		ended = tool(argv);
		EXPECT_EQ(ended.err, "");
		nlohmann::json findings = nlohmann::json::parse(ended.out, nullptr, false);
		EXPECT_FALSE(findings.is_discarded()) << ended.out;
		std::vector<std::string> names;
		for (const nlohmann::json &rule : findings["rules"])
			names.push_back(rule["name"]);
		EXPECT_EQ(names, rules) << "every rule, in order";
		return findings;
	}

	std::string
	gallery(const std::string &name)
	{
		return options.gallery + "/" + name;
	}

	Ended ended;
};

struct GalleryCase {
	const char *name;    // the program in the gallery
	const char *rule;    // the one rule it fails, or "" for a right one
	const char *cause;   // what the hint names
	std::vector<std::string> skipped = {};   // the rules skipped: all of them for a right one
	std::vector<std::string> also = {};      // for a wrong one: other rules it breaks too
};

class Gallery : public Check, public testing::WithParamInterface<GalleryCase> {};

TEST_P(Gallery, AWrongOneFailsItsRuleAloneWithItsCauseARightOnePassesAll)
{
	const GalleryCase &c = GetParam();
	bool right = *c.rule == '\0';
	nlohmann::json findings = check(gallery(c.name), {"--timeout", "0.5"});
	EXPECT_TRUE(ended.exited_with(right ? 0 : 1)) << ended.describe() << "\n" << ended.out;
	std::size_t failed = 0;
	for (const nlohmann::json &f : findings["rules"]) {
		std::string name = f["name"], result = f["result"];
		bool skipped = std::count(c.skipped.begin(), c.skipped.end(), name) != 0;
		if (name == c.rule) {
			EXPECT_EQ(result, "fail") << f;
			EXPECT_NE(f.value("hint", "").find(c.cause), std::string::npos) << f;
			EXPECT_NE(f.value("expected", ""), "") << f;
			EXPECT_NE(f.value("came", ""), "") << f;
		} else if (right) {
			EXPECT_EQ(result, skipped ? "skip" : "pass") << f;
		} else if (std::count(c.also.begin(), c.also.end(), name) == 0) {
			EXPECT_NE(result, "fail") << f;
			if (skipped) {
				EXPECT_EQ(result, "skip") << f;
			}
		}
		if (result == "skip") {
			EXPECT_NE(f.value("reason", ""), "") << "a skip says why: " << f;
		}
		failed += result == "fail";
	}
	EXPECT_EQ(findings["counts"]["failed"], failed);
	EXPECT_EQ(findings["program"], gallery(c.name));
}

INSTANTIATE_TEST_SUITE_P(Check, Gallery,
    testing::Values(GalleryCase{"right", "", ""}, GalleryCase{"right_16_digits", "", ""}, GalleryCase{"right_noinline", "", ""},
	GalleryCase{"right_puts", "", ""}, GalleryCase{"right_write", "", ""}, GalleryCase{"right_writev", "", ""},
	GalleryCase{"right_static", "", "", {"allocation_refused"}}, GalleryCase{"right_cpp_nothrow", "", ""},
	GalleryCase{"wrong_cpp_new", "allocation_refused", "new (std::nothrow)"},
	GalleryCase{"wrong_stack_folded", "stack", "folded"},
	GalleryCase{"wrong_free_first", "heap", "freed before the second"},
	GalleryCase{"wrong_bss", "static_data", ".bss"},
	GalleryCase{"wrong_const", "static_data", "read-only"},
	GalleryCase{"wrong_no_flush", "one_line_at_a_time", "fflush(stdout)"},
	GalleryCase{"wrong_lower_case", "form", "lower-case"},
	GalleryCase{"wrong_no_padding", "form", "padded with zeros to 8 digits"},
	GalleryCase{"wrong_second_0x", "form", "a second 0x"},
	GalleryCase{"wrong_blank", "form", "a blank between 0x and the digits"},
	GalleryCase{"wrong_crlf", "form", "carriage return"},
	GalleryCase{"wrong_reads_stdin", "reads_nothing", "standard input"},
	GalleryCase{"wrong_status", "status", "returns 0"},
	GalleryCase{"wrong_stderr", "status", "standard error"},
	GalleryCase{"wrong_arguments", "arguments", "arguments"},
	GalleryCase{"wrong_sigpipe", "output_fails", "SIGPIPE"},
	GalleryCase{"wrong_gives_up", "allocation_refused", "when malloc gives NULL"},
	GalleryCase{"wrong_text_not_main", "text", "main"},
	GalleryCase{"wrong_never_ends", "time", "loops"},
	GalleryCase{"wrong_alloca", "stack", "alloca"},
	GalleryCase{"wrong_bss_set", "static_data", ".bss"},
	GalleryCase{"right_cout_unsync", "", ""},
	GalleryCase{"right_asan", "", "", {"allocation_refused"}},
	GalleryCase{"right_static_pie", "", "", {"allocation_refused"}},
	GalleryCase{"right_stripped", "", "", {"text", "static_data"}},
	GalleryCase{"right_script", "", "", {"allocation_refused"}},
	GalleryCase{"right_exec", "", ""},
	GalleryCase{"right_f", "", ""},
	GalleryCase{"wrong_same_block", "heap", "the same block printed twice", {}, {"allocation_refused"}},
	GalleryCase{"wrong_static_local", "static_data", "file scope"},
	GalleryCase{"wrong_name_and_value", "static_data", "named static_data (this one is data); it starts as 43"},
	GalleryCase{"wrong_loop_f", "stack", "a call of f made after the first returned"},
	GalleryCase{"wrong_one_label", "form", "exactly \"HEAP: 0x\""},
	GalleryCase{"wrong_pauses", "time", "waits", {"form", "status", "arguments", "reads_nothing", "one_line_at_a_time",
	    "text", "static_data", "heap", "stack", "across_runs", "allocation_refused", "output_fails"}},
	GalleryCase{"wrong_stops_itself", "time", "stops itself", {"arguments", "allocation_refused", "output_fails"}},
	GalleryCase{"wrong_traces_itself", "time", "stops itself", {"arguments", "allocation_refused", "output_fails"}},
	GalleryCase{"wrong_readv_stdin", "reads_nothing", "standard input"},
	GalleryCase{"wrong_daemon", "time", "outlives it"},
	GalleryCase{"wrong_child_writes", "form", "another process", {"one_line_at_a_time", "text", "static_data", "heap", "stack"}},
	GalleryCase{"wrong_fills_disk", "status", "limit on a file's size", {"output_fails"}, {"arguments", "allocation_refused"}},
	GalleryCase{"wrong_deletes", "status", "removes"},
	GalleryCase{"wrong_thread_stack", "stack", "a thread's", {}, {"allocation_refused"}},
	GalleryCase{"wrong_heap_close", "heap", "overlap", {}, {"allocation_refused"}},
	GalleryCase{"wrong_heap_locals", "heap", "the stack", {}, {"allocation_refused"}},
	GalleryCase{"wrong_swapcontext", "stack", "swapcontext"}),
    CaseName());

// A 32-bit program that this kernel runs itself: its writes, numbered as
// i386 numbers them, are seen, each a line.
TEST_F(Check, A32BitProgramIsWatchedByItsOwnNumbers)
{
	struct stat file;
	if (stat(gallery("right_i386").c_str(), &file) != 0)
		GTEST_SKIP() << "no i686 compiler here to build a 32-bit program";
	nlohmann::json findings = check(gallery("right_i386"));
	for (const nlohmann::json &f : findings["rules"])
		EXPECT_EQ(f["result"], f["name"] == "allocation_refused" ? "skip" : "pass") << f;
}

// The program this build made passes every rule, but those that cannot be
// observed in it, which are skipped with their reason.
TEST_F(Check, AddressReportPassesEveryRuleThatCanBeObserved)
{
	std::vector<std::string> skipped;
	if (statically_linked() || options.sanitized)
		skipped.push_back("allocation_refused");
	nlohmann::json findings = check(options.program);
	EXPECT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.out;
	for (const nlohmann::json &f : findings["rules"]) {
		bool skip = std::count(skipped.begin(), skipped.end(), f["name"]) != 0;
		EXPECT_EQ(f["result"], skip ? "skip" : "pass") << f;
	}
	EXPECT_EQ(findings["counts"]["skipped"], skipped.size());
}

// For people: one line a rule, the evidence and the hint on a failure's,
// and the counts; the same status as with --json.
TEST_F(Check, TextGivesALineEachRuleAndTheCounts)
{
	Command command;
	command.argv = {options.layout_tool, "--check", gallery("wrong_lower_case")};
	command.environment = traced_environment();
	command.timeout = 60;
	Ended text = ::run(command);
	EXPECT_TRUE(text.exited_with(1)) << text.describe();
	// Each finding within 100 columns, its lines after the first indented:
	// those are joined again here, a rule to a row.
	std::vector<std::string> rows;
	std::istringstream in(text.out);
	for (std::string row; std::getline(in, row);) {
		EXPECT_LE(row.size(), 100u) << row;
		if (row.rfind("    ", 0) == 0 && !rows.empty())
			rows.back() += " " + row.substr(4);
		else
			rows.push_back(row);
	}
	ASSERT_EQ(rows.size(), rules.size() + 2) << text.out;
	EXPECT_EQ(rows[0], "program: \"" + gallery("wrong_lower_case") + "\"");
	EXPECT_EQ(rows[1].rfind("FAIL form: expected line 1: \"TEXT: 0x\"", 0), 0u) << rows[1];
	EXPECT_NE(rows[1].find("; came with stdout a file: \"TEXT: 0x"), std::string::npos) << rows[1];
	EXPECT_NE(rows[1].find("; hint: lower-case digits"), std::string::npos) << rows[1];
	for (std::size_t k = 1; k < rules.size(); ++k)
		EXPECT_EQ(rows[k + 1], "pass " + rules[k]);
	EXPECT_EQ(rows.back(), "13 rules: 12 passed, 1 failed, 0 skipped");
}

struct HostileCase {
	const char *name;
	const char *script;   // a shell script, run as the program
	const char *failed;   // a rule it fails
	std::vector<std::string> args = {};
};

class CheckHostile : public Check, public testing::WithParamInterface<HostileCase> {};

// Whatever the program does, the check ends soon, with its findings: one
// that writes without end is stopped, not waited for, however its stdout is.
TEST_P(CheckHostile, EndsInTimeWithFindings)
{
	std::string program = scratch + "/program";
	{
		std::ofstream(program) << "#!/bin/sh\n" << GetParam().script << "\n";
	}
	ASSERT_EQ(chmod(program.c_str(), 0755), 0);
	nlohmann::json findings = check(program, GetParam().args);
	EXPECT_LT(seconds, 5.0) << "the check took too long";
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
	bool found = false;
	for (const nlohmann::json &f : findings["rules"])
		found = found || (f["name"] == GetParam().failed && f["result"] == "fail");
	EXPECT_TRUE(found) << findings;
}

INSTANTIATE_TEST_SUITE_P(Check, CheckHostile,
    testing::Values(HostileCase{"endless_output", "exec yes", "form"},
	HostileCase{"endless_output_on_stderr", "exec yes >&2", "status"},
	HostileCase{"endless_and_deaf", "trap '' PIPE XFSZ; while :; do yes; done", "time", {"--timeout", "0.5"}},
	HostileCase{"never_exits", "exec sleep 1000", "time", {"--timeout", "0.5"}},
	HostileCase{"writes_nothing", "exit 42", "form"}),
    CaseName());

// What is not a program at all is no finding: one line, status 1.
TEST_F(Check, AProgramThatCannotRunIsAFailureOfTheTool)
{
	Command command;
	command.argv = {options.layout_tool, "--check", "/nonexistent/program"};
	Ended ended = ::run(command);
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
	EXPECT_EQ(ended.out, "");
	EXPECT_NE(ended.err.find("cannot run \"/nonexistent/program\""), std::string::npos) << ended.err;
}

} // namespace
