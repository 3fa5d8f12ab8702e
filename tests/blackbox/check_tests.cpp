// address_layout --check, run as a learner or a teacher runs it: on a
// gallery of programs each wrong in one way, on right ones written
// otherwise, and on address_report as this build made it.
#include "blackbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <nlohmann/json.hpp>

namespace {

using ::operator<<;

const std::vector<std::string> rules = {"form", "status", "arguments", "reads_nothing", "one_line_at_a_time",
    "text", "static_data", "heap", "stack", "across_runs", "allocation_refused", "output_fails", "time"};

// A check of a right program takes some 30 ms here, and up to 15 s on a
// loaded machine (CI's, with several builds testing at once on two cores).
// So the timeouts of these checks are far from both: a program that is to be
// ended is given brief_timeout, and one that must end by itself (or be
// stopped otherwise) ample_timeout, which no right run comes near. A check
// then ends within check_bound seconds, unless it waits a timeout out for
// one run after another (its 11 runs take 33 s so) or waits out an ample one.
// (A traced program that loops on system calls is ended at 5 times its
// timeout, 15 s, as its stops count for at most 4 times it.)
const std::string brief_timeout = "3", ample_timeout = "40";
constexpr double check_bound = 30;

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
	nlohmann::json findings = check(gallery(c.name), {"--timeout", brief_timeout});
	EXPECT_TRUE(ended.exited_with(right ? 0 : 1)) << ended.describe() << "\n" << ended.out;
	// A run that does not end is one timeout: the runs after it are not made.
	EXPECT_LT(seconds, check_bound) << "the check took too long";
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
	GalleryCase{"wrong_stops_itself", "time", "waits", {"arguments", "allocation_refused", "output_fails"}},
	GalleryCase{"wrong_traces_itself", "time", "waits", {"arguments", "allocation_refused", "output_fails"}},
	GalleryCase{"wrong_readv_stdin", "reads_nothing", "standard input"},
	GalleryCase{"wrong_daemon", "status", "outlives it"},
	GalleryCase{"wrong_child_writes", "form", "another process", {"one_line_at_a_time", "text", "static_data", "heap", "stack"}},
	GalleryCase{"wrong_fills_disk", "status", "limit on a file's size", {"output_fails"}, {"arguments", "allocation_refused"}},
	GalleryCase{"wrong_deletes", "status", "removes"},
	GalleryCase{"wrong_thread_stack", "stack", "a thread's"},
	GalleryCase{"wrong_heap_close", "heap", "overlap", {}, {"allocation_refused"}},
	GalleryCase{"wrong_heap_locals", "heap", "the stack", {}, {"allocation_refused"}},
	GalleryCase{"wrong_swapcontext", "stack", "swapcontext"},
	GalleryCase{"wrong_arguments_status", "arguments", "arguments"},
	GalleryCase{"wrong_refused_status", "allocation_refused", "changes its status"},
	GalleryCase{"wrong_output_status", "output_fails", "changes its status"},
	GalleryCase{"wrong_pairs", "one_line_at_a_time", "fflush(stdout)"},
	GalleryCase{"wrong_frame_by_arguments", "across_runs", "frame of print_stack"},
	GalleryCase{"wrong_hangs_refused", "time", "waits", {"allocation_refused"}},
	GalleryCase{"wrong_fork_bomb", "status", "starts processes without end", {"form", "arguments",
	    "reads_nothing", "one_line_at_a_time", "text", "static_data", "heap", "stack", "across_runs",
	    "allocation_refused", "output_fails"}},
	GalleryCase{"wrong_leaves_its_group", "time", "waits", {"form", "status", "arguments", "reads_nothing",
	    "one_line_at_a_time", "text", "static_data", "heap", "stack", "across_runs", "allocation_refused",
	    "output_fails"}}),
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
	ASSERT_EQ(rows.size(), rules.size() + 3) << text.out;
	EXPECT_EQ(rows[0], "program: \"" + gallery("wrong_lower_case") + "\"");
	EXPECT_EQ(rows[1].rfind("FAIL form: expected line 1: \"TEXT: 0x\"", 0), 0u) << rows[1];
	EXPECT_NE(rows[1].find("; came with stdout a file: \"TEXT: 0x"), std::string::npos) << rows[1];
	EXPECT_NE(rows[1].find("; hint: lower-case digits"), std::string::npos) << rows[1];
	for (std::size_t k = 1; k < rules.size(); ++k)
		EXPECT_EQ(rows[k + 1], "pass " + rules[k]);
	EXPECT_EQ(rows[rows.size() - 2], "13 rules: 12 passed, 1 failed, 0 skipped");
	EXPECT_EQ(rows.back(), "score: 12 of 13");
}

// A right program whose traced runs take longer than the timeout, as a big
// one does on a slow machine, passes: its own time is judged, not what its
// trace costs. The timeout is set between the two, as measured here, and
// nearer the trace, as the load of the machine may change in between.
TEST_F(Check, ARightProgramThatCostsItsTraceMoreThanTheTimeoutPasses)
{
	std::string program = gallery("right_big");
	auto timed = [&](bool traced) {
		Launch launch;
		launch.argv = {program};
		if (traced)
			launch.at_syscall = [](pid_t, const Syscall &) {};
		auto start = std::chrono::steady_clock::now();
		(void)run(launch);
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	};
	// What the machine's load does between the measure and the check is
	// not the program's: measured again, and tried again, up to three times.
	std::string why, little;
	for (int attempt = 0; attempt < 3; ++attempt) {
		double own = timed(false), with_trace = timed(true);
		if (with_trace < 1.5 * own) {
			little = std::to_string(with_trace) + " s traced, " + std::to_string(own) + " s not";
			continue;
		}
		double timeout = own + (with_trace - own) * 4 / 5;
		nlohmann::json findings = check(program, {"--timeout", std::to_string(timeout)});
		why = "";
		for (const nlohmann::json &f : findings["rules"])
			if (f["result"] != "pass")
				why += f.dump() + "\n";
		if (ended.exited_with(0) && why.empty())
			return;
		why += "with a timeout of " + std::to_string(timeout) + " s, its traced run " + std::to_string(with_trace) +
		    " s, its run " + std::to_string(own) + " s";
	}
	if (why.empty())
		GTEST_SKIP() << "its trace costs little here: " << little;
	ADD_FAILURE() << why;
}


class CheckHostile : public Check, public testing::WithParamInterface<HostileCase> {};

// Whatever the program does, the check ends soon, with its findings: one
// that writes without end is stopped, not waited for, however its stdout is.
TEST_P(CheckHostile, EndsInTimeWithFindings)
{
	const HostileCase &c = GetParam();
	nlohmann::json findings = check(hostile_program(c.script), c.args);
	EXPECT_LT(seconds, check_bound) << "the check took too long";
	EXPECT_TRUE(ended.exited_with(c.status)) << ended.describe();
	bool found = false;
	for (const nlohmann::json &f : findings["rules"])
		found = found || (f["name"] == c.fails && f["result"] == "fail");
	EXPECT_TRUE(found) << findings;
}

INSTANTIATE_TEST_SUITE_P(Check, CheckHostile,
    testing::Values(HostileCase{"endless_output", "exec yes", {"--timeout", ample_timeout}, 1, "", "", false, "form"},
	HostileCase{"endless_output_on_stderr", "exec yes >&2", {"--timeout", ample_timeout}, 1, "", "", false, "status"},
	HostileCase{"endless_and_deaf", "trap '' PIPE XFSZ; while :; do yes; done", {"--timeout", brief_timeout}, 1, "", "", false, "time"},
	HostileCase{"never_exits", "exec sleep 1000", {"--timeout", brief_timeout}, 1, "", "", false, "time"},
	// its runs with arguments are not traced: their time is held all the same
	HostileCase{"never_exits_untraced", "[ $# -eq 0 ] || exec sleep 1000; exit 42", {"--timeout", brief_timeout}, 1, "", "", false, "time"},
	HostileCase{"writes_nothing", "exit 42", {"--timeout", ample_timeout}, 1, "", "", false, "form"}),
    CaseName());

// An AddressSanitizer build that the user's options, or its compiler's
// defaults (gcc 14 and clang 15 ask at run time), would run on a fake stack
// is checked on its own stack all the same: its locals are not taken for
// another stack's.
TEST_F(Check, ASanitizedBuildIsJudgedOnItsOwnStack)
{
	std::string program = gallery("right_asan");
	if (access(program.c_str(), X_OK) != 0)
		GTEST_SKIP() << "no AddressSanitizer build in the gallery";
	ended = tool({"--check", "--json", program}, {"ASAN_OPTIONS=detect_stack_use_after_return=1"});
	EXPECT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.out;
	nlohmann::json findings = nlohmann::json::parse(ended.out, nullptr, false);
	bool passed = false;
	for (const nlohmann::json &f : findings["rules"])
		passed = passed || (f["name"] == "stack" && f["result"] == "pass");
	EXPECT_TRUE(passed) << ended.out;
}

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

namespace {

using ::operator<<;

// Copies of gallery programs, each a student's submission: those that are
// right, with nothing skipped, and those that are not (a stripped one,
// whose skips do not pass under --strict, among them).
const struct {
	const char *program;
	bool passes;
} submissions[] = {{"right", true}, {"right_puts", true}, {"right_write", true}, {"right_writev", true},
    {"right_cpp_nothrow", true}, {"right_stripped", false}, {"wrong_lower_case", false}, {"wrong_no_flush", false},
    {"wrong_bss_set", false}, {"wrong_alloca", false}};

// A class of 40 at once, under --strict, with JUnit XML: the wrong ones
// fail, and only they, in the table and in the XML.
TEST_F(Check, AClassAtOnceFailsTheWrongOnesAndOnlyThem)
{
	std::string folder = scratch + "/submissions";
	ASSERT_TRUE(std::filesystem::create_directory(folder));
	std::vector<std::string> args = {"--check", "--strict", "--timeout", brief_timeout, "--junit", scratch + "/out.xml"};
	std::map<std::string, bool> passes;
	for (int k = 0; k < 40; ++k) {
		const auto &s = submissions[k % std::size(submissions)];
		std::string name = folder + "/s" + std::to_string(k);
		std::filesystem::copy_file(gallery(s.program), name);
		args.push_back(name);
		passes[name] = s.passes;
	}
	ended = tool(args);
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe() << "\n" << ended.err;
	EXPECT_EQ(ended.err, "");

	// The table: a row for each, its result last, within 100 columns.
	std::string table = ended.out.substr(ended.out.rfind("\nprogram ") + 1);
	std::istringstream rows(table);
	std::size_t seen = 0;
	for (std::string row; std::getline(rows, row);) {
		EXPECT_LE(row.size(), 100u) << row;
		for (const auto &[name, right] : passes)
			if (row.find(name.substr(name.rfind('/')) + "\"") != std::string::npos) {
				++seen;
				EXPECT_EQ(row.substr(row.size() - 6), right ? "passed" : "FAILED") << row;
			}
	}
	EXPECT_EQ(seen, passes.size()) << table;
	EXPECT_NE(table.find("\n20 of 40 programs passed (--strict"), std::string::npos) << table;

	// The XML: a testsuite for each program, a testcase for each rule, a
	// failure where a rule failed or was skipped.
	xmlDocPtr doc = xmlReadFile((scratch + "/out.xml").c_str(), nullptr, XML_PARSE_NONET);
	ASSERT_NE(doc, nullptr) << "not well-formed XML";
	xmlNodePtr root = xmlDocGetRootElement(doc);
	EXPECT_STREQ(reinterpret_cast<const char *>(root->name), "testsuites");
	std::size_t suites = 0;
	std::set<std::string> case_names;
	for (xmlNodePtr suite = root->children; suite != nullptr; suite = suite->next) {
		if (suite->type != XML_ELEMENT_NODE)
			continue;
		++suites;
		xmlChar *name = xmlGetProp(suite, reinterpret_cast<const xmlChar *>("name"));
		std::string program = reinterpret_cast<const char *>(name);
		xmlFree(name);
		std::size_t cases = 0, failures = 0;
		for (xmlNodePtr test = suite->children; test != nullptr; test = test->next) {
			if (test->type != XML_ELEMENT_NODE || xmlStrcmp(test->name, reinterpret_cast<const xmlChar *>("testcase")) != 0)
				continue;
			++cases;
			// each testcase's name is the only one of its kind in the file
			xmlChar *case_name = xmlGetProp(test, reinterpret_cast<const xmlChar *>("name"));
			EXPECT_TRUE(case_names.insert(reinterpret_cast<const char *>(case_name)).second) << case_name;
			xmlFree(case_name);
			for (xmlNodePtr what = test->children; what != nullptr; what = what->next)
				if (what->type == XML_ELEMENT_NODE && xmlStrcmp(what->name, reinterpret_cast<const xmlChar *>("failure")) == 0) {
					++failures;
					xmlChar *message = xmlGetProp(what, reinterpret_cast<const xmlChar *>("message"));
					EXPECT_NE(message, nullptr);
					EXPECT_GT(xmlStrlen(message), 0);
					xmlFree(message);
				}
		}
		EXPECT_EQ(cases, rules.size()) << program;
		ASSERT_EQ(passes.count(program), 1u) << program;
		EXPECT_EQ(failures == 0, passes[program]) << program;
	}
	xmlFreeDoc(doc);
	EXPECT_EQ(suites, passes.size());
	if (std::string xmllint = find_program("xmllint"); !xmllint.empty()) {
		Command lint;
		lint.argv = {xmllint, "--noout", scratch + "/out.xml"};
		lint.timeout = 60;
		Ended linted = ::run(lint);
		EXPECT_TRUE(linted.exited_with(0)) << linted.err;
	}
}

// For an autograder, several programs are one JSON document: each with its
// rules as for one, and whether it passed.
TEST_F(Check, SeveralProgramsAreOneJsonDocument)
{
	ended = tool({"--check", "--json", "--timeout", brief_timeout, gallery("right"), gallery("wrong_bss"), gallery("right_stripped")});
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
	nlohmann::json all = nlohmann::json::parse(ended.out, nullptr, false);
	ASSERT_FALSE(all.is_discarded()) << ended.out;
	EXPECT_EQ(all["kind"], "check");
	EXPECT_EQ(all["strict"], false);
	ASSERT_EQ(all["programs"].size(), 3u) << all;
	const bool passed[] = {true, false, true};
	for (std::size_t k = 0; k < 3; ++k) {
		EXPECT_EQ(all["programs"][k]["passed"], passed[k]) << all["programs"][k];
		EXPECT_EQ(all["programs"][k]["rules"].size(), rules.size());
	}
	EXPECT_EQ(all["programs"][1]["program"], gallery("wrong_bss"));
}

// Where its own library that refuses allocations is damaged, the tool says
// so and exits with a status of its own; the program is not blamed.
TEST_F(Check, ABrokenHelperIsTheToolsFaultNotTheProgramsFailure)
{
	std::string bin = scratch + "/bin", libexec = bin + "/libexec/address_layout";
	ASSERT_TRUE(std::filesystem::create_directories(libexec));
	std::filesystem::copy_file(options.layout_tool, bin + "/address_layout");
	std::ofstream(libexec + "/refuse_alloc.so") << "not a library\n";
	ended = run_tool({bin + "/address_layout", "--check", "--json", gallery("right")});
	EXPECT_TRUE(ended.exited_with(3)) << ended.describe() << "\n" << ended.err;
	EXPECT_NE(ended.err.find("cannot be preloaded"), std::string::npos) << ended.err;
	EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
	nlohmann::json findings = nlohmann::json::parse(ended.out, nullptr, false);
	ASSERT_FALSE(findings.is_discarded()) << ended.out;
	for (const nlohmann::json &f : findings["rules"]) {
		EXPECT_NE(f["result"], "fail") << f;
		if (f["name"] == "allocation_refused") {
			EXPECT_EQ(f["result"], "skip") << f;
			EXPECT_NE(f.value("reason", "").find("reinstall"), std::string::npos) << f;
		}
	}
}

// Under --strict a skip is not a pass: a stripped program, or a script that
// runs a right one, does not end as passed; without, it does, its skips said.
TEST_F(Check, StrictCountsASkipAsNotPassed)
{
	for (const char *program : {"right_stripped", "right_script"}) {
		ended = tool({"--check", "--timeout", brief_timeout, gallery(program)});
		EXPECT_TRUE(ended.exited_with(0)) << program << ": " << ended.describe();
		EXPECT_NE(ended.out.find("\nskip "), std::string::npos) << ended.out;
		ended = tool({"--check", "--strict", "--timeout", brief_timeout, gallery(program)});
		EXPECT_TRUE(ended.exited_with(1)) << program << ": " << ended.describe();
	}
}

} // namespace
