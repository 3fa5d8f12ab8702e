// address_layout --check, run as a learner or a teacher runs it: on a
// gallery of programs each wrong in one way, on right ones written
// otherwise, and on address_report as this build made it.
#include "blackbox.h"

#include <sys/stat.h>

#include <csignal>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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
	std::string name;                   // the program in the gallery
	std::string rule;                   // the one rule it fails, or "" for a right one
	std::string cause;                  // what the hint names
	std::vector<std::string> skipped;   // the rules skipped: all of them for a right one
	std::vector<std::string> also;      // for a wrong one: other rules it breaks too
};

std::vector<std::string>
words_of(const std::string &list)
{
	std::vector<std::string> words;
	std::istringstream in(list);
	for (std::string word; std::getline(in >> std::ws, word, ',');)
		words.push_back(word.substr(0, word.find_last_not_of(' ') + 1));
	return words;
}

// The first comment of a gallery program, its markers ("/*", " * ", "//",
// "#") taken away and its lines joined by blanks.
std::string
header_of(const std::filesystem::path &source)
{
	std::ifstream in(source);
	std::string header, line;
	bool block = false;
	for (int row = 0; std::getline(in, line); ++row) {
		std::size_t at = line.find_first_not_of(" \t");
		std::string text = at == std::string::npos ? "" : line.substr(at);
		if (row == 0 && text.rfind("#!", 0) == 0)
			continue;
		bool ends = false;
		if (block || text.rfind("/*", 0) == 0) {
			block = true;
			if (std::size_t end = text.find("*/"); end != std::string::npos) {
				text.erase(end);
				ends = true;
			}
			text.erase(0, text.find_first_not_of("/* "));
		} else if (text.rfind("//", 0) == 0 || text.rfind("#", 0) == 0) {
			text.erase(0, text.find_first_not_of("/# "));
		} else {
			break;
		}
		header += " " + text;
		if (ends)
			break;
	}
	return header;
}

// What each gallery program says of itself, in its header comment, in
// sentences of this form:
//   Verdict: passes.
//   Verdict: fails RULE, hinting "WHAT THE HINT NAMES"[; also fails RULE, ...][; skips RULE, ...].
//   Verdict of NAME: ...          (a build of the same source named otherwise)
//   Verdict (in a test of its own): ...   (not judged by the table's test)
// "skips every other rule" names all but the one it fails. Each sentence
// that does not parse is a case named after its file, with no rule at all.
const std::regex verdict_sentence(
    R"re(Verdict(?: of (\w+))?( \(in a test of its own\))?: (?:passes|fails (\w+), hinting "(.*?)"(?=[;.]))(?:; also fails ([\w, ]+?))?(?:; skips ([\w ,]+?))?\.(?=\s|$))re");

struct Verdicts {
	std::vector<GalleryCase> cases;
	std::vector<std::string> faults;   // a program that states no verdict, or one that does not parse
};

Verdicts
gallery_verdicts()
{
	Verdicts found;
	std::vector<std::filesystem::path> sources;
	for (const auto &entry : std::filesystem::directory_iterator(GALLERY_SOURCES))
		sources.push_back(entry.path());
	std::sort(sources.begin(), sources.end());
	for (const std::filesystem::path &source : sources) {
		std::string header = header_of(source), stem = source.stem().string();
		std::size_t stated = 0, parsed = 0;
		for (std::size_t at = header.find("Verdict"); at != std::string::npos; at = header.find("Verdict", at + 1))
			++stated;
		for (auto m = std::sregex_iterator(header.begin(), header.end(), verdict_sentence); m != std::sregex_iterator();
		     ++m) {
			++parsed;
			if ((*m)[2].matched)
				continue;
			GalleryCase c;
			c.name = (*m)[1].matched ? (*m)[1].str() : stem;
			c.rule = (*m)[3];
			c.cause = (*m)[4];
			c.also = words_of((*m)[5]);
			c.skipped = words_of((*m)[6]);
			if (c.skipped == std::vector<std::string>{"every other rule"}) {
				c.skipped = rules;
				c.skipped.erase(std::find(c.skipped.begin(), c.skipped.end(), c.rule));
			}
			found.cases.push_back(c);
		}
		if (stated == 0 || stated != parsed)
			found.faults.push_back(source.filename().string() + ":" + header);
	}
	return found;
}

std::vector<GalleryCase>
gallery_cases()
{
	return gallery_verdicts().cases;
}

// Every program of the gallery says what its check must find, and says it
// in the form that the table of cases reads.
TEST(GallerySources, EachStatesItsVerdict)
{
	Verdicts verdicts = gallery_verdicts();
	EXPECT_EQ(verdicts.faults, std::vector<std::string>{});
	EXPECT_GE(verdicts.cases.size(), 50u);
	for (const GalleryCase &c : verdicts.cases) {
		for (const std::vector<std::string> *named : {&c.skipped, &c.also})
			for (const std::string &rule : *named)
				EXPECT_EQ(std::count(rules.begin(), rules.end(), rule), 1) << c.name << ": " << rule;
		if (!c.rule.empty()) {
			EXPECT_EQ(std::count(rules.begin(), rules.end(), c.rule), 1) << c.name << ": " << c.rule;
		}
	}
}

class Gallery : public Check, public testing::WithParamInterface<GalleryCase> {};

TEST_P(Gallery, AWrongOneFailsItsRuleAloneWithItsCauseARightOnePassesAll)
{
	GalleryCase c = GetParam();
#if !defined(__x86_64__)
	// Elsewhere nothing refuses a static program's allocations: skipped.
	if (std::regex_search(c.name, std::regex("_static(_pie)?$"))) {
		if (c.rule == "allocation_refused")
			GTEST_SKIP() << "a static program's allocations are refused by a trap on x86-64 alone";
		c.skipped.push_back("allocation_refused");
	}
#endif
	bool right = c.rule.empty();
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

INSTANTIATE_TEST_SUITE_P(Check, Gallery, testing::ValuesIn(gallery_cases()), CaseName());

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
	// a static program's allocations are refused by a trap in a 64-bit
	// x86-64 program alone
#if defined(__x86_64__)
	bool refusable = !statically_linked() || options.pointer_bytes == 8;
#else
	bool refusable = !statically_linked();
#endif
	if (!refusable || options.sanitized)
		skipped.push_back("allocation_refused");
	nlohmann::json findings = check(options.program);
	EXPECT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.out;
	for (const nlohmann::json &f : findings["rules"]) {
		bool skip = std::count(skipped.begin(), skipped.end(), f["name"]) != 0;
		EXPECT_EQ(f["result"], skip ? "skip" : "pass") << f;
	}
	EXPECT_EQ(findings["counts"]["skipped"], skipped.size());
}

// The box hides /tmp. A tool installed there, and a program handed in
// there, are still whole inside it: the program's file and the library the
// tool preloads into it are kept in sight, and its allocations refused.
TEST_F(Check, AToolAndAProgramUnderTmpAreSeenInTheBox)
{
	namespace fs = std::filesystem;
	const fs::path tool = options.layout_tool;
	const fs::path library = tool.parent_path() / "libexec/address_layout/refuse_alloc.so";
	if (!fs::exists(library) || statically_linked() || options.sanitized)
		GTEST_SKIP() << "no library of this build's is preloaded into this program";
	ASSERT_EQ(scratch.rfind("/tmp/", 0), 0u) << scratch;
	const fs::path installed = fs::path(scratch) / "usr";
	fs::create_directories(installed / "bin");
	fs::create_directories(installed / "libexec/address_layout");
	fs::copy_file(tool, installed / "bin/address_layout");
	fs::copy_file(library, installed / "libexec/address_layout/refuse_alloc.so");
	const fs::path program = fs::path(scratch) / "handed in/address_report";
	fs::create_directories(program.parent_path());
	fs::copy_file(options.program, program);

	ended = run_tool({(installed / "bin/address_layout").string(), "--check", "--json", program.string()});
	EXPECT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.out;
	nlohmann::json findings = nlohmann::json::parse(ended.out, nullptr, false);
	ASSERT_FALSE(findings.is_discarded()) << ended.out;
	for (const nlohmann::json &f : findings["rules"])
		EXPECT_EQ(f["result"], "pass") << f;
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

// What a program does to its working folder is seen: a file it leaves
// there, and the file it was given (handed_in.txt) written over, each named
// in what came, with the status rule failed.
TEST_F(Check, WhatAProgramDoesToItsFolderIsSeen)
{
	if (options.sanitized)
		GTEST_SKIP() << "a checked script is held to the memory limit whatever it runs, and the sanitized program it runs cannot map its shadow under it";
	const struct {
		const char *script, *named;
	} cases[] = {{"echo note > notes.txt; exec \"$PROGRAM\" \"$@\"", "\"notes.txt\""},
	    {"echo mine > handed_in.txt; exec \"$PROGRAM\" \"$@\"", "it removed or changed \"handed_in.txt\""}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.script);
		nlohmann::json findings = check(hostile_program(c.script), {"--timeout", brief_timeout});
		EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
		bool seen = false;
		for (const nlohmann::json &f : findings["rules"])
			if (f["name"] == "status") {
				EXPECT_EQ(f["result"], "fail") << f;
				seen = f.value("came", "").find(c.named) != std::string::npos;
				EXPECT_TRUE(seen) << f;
			}
		EXPECT_TRUE(seen) << findings;
	}
}

// The bound on a checked program's processes of its own, those it starts
// (and those they start): 64 running at once are allowed; with 65, the run
// is ended.
TEST_F(Check, SixtyFourProcessesAtOnceAreAllowedSixtyFiveAreNot)
{
	if (options.sanitized)
		GTEST_SKIP() << "a checked script is held to the memory limit whatever it runs, and the sanitized program it runs cannot map its shadow under it";
	for (int children : {64, 65}) {
		SCOPED_TRACE(std::to_string(children) + " processes");
		Command command;
		command.argv = {"/bin/sh", "-c", "i=0; pids=; while [ $i -lt $0 ]; do sleep 30 & pids=\"$pids $!\"; "
		    "i=$((i+1)); done; kill $pids; wait; exit 42", std::to_string(children)};
		command.follow_children = true;
		command.max_running = 64;
		command.timeout = 120;
		command.at_exit = [](pid_t) {};   // traced, as the checker's runs are
		Ended ended = ::run(command);
		EXPECT_EQ(ended.too_many_processes, children == 65) << ended.describe();
		EXPECT_EQ(ended.exited_with(42), children == 64) << ended.describe();
		EXPECT_GE(ended.started, static_cast<std::size_t>(children)) << ended.describe();

		// and the checker's status rule, on a program that starts them
		// before it runs the right one in its place
		nlohmann::json findings = check(hostile_program("i=0; pids=; while [ $i -lt " + std::to_string(children) +
		    " ]; do sleep 30 & pids=\"$pids $!\"; i=$((i+1)); done; kill $pids; wait; exec \"$PROGRAM\" \"$@\""),
		    {"--timeout", brief_timeout});
		for (const nlohmann::json &f : findings["rules"])
			if (f["name"] == "status") {
				EXPECT_EQ(f["result"], children == 64 ? "pass" : "fail") << f;
			}
	}
}

// A run's limit on the processor's time is set: a program that loops is
// told so by SIGXCPU once it has used it, long before a timeout it could
// not reach (the wall's time is the machine's load's; its CPU time is its
// own).
TEST_F(Check, ALimitOnTheProcessorsTimeIsSet)
{
	Command command;
	command.argv = {"/bin/sh", "-c", "while :; do :; done"};
	command.cpu_seconds = 1;
	command.timeout = 60;
	Ended ended = ::run(command);
	EXPECT_FALSE(ended.timed_out) << ended.describe();
	EXPECT_TRUE(WIFSIGNALED(ended.wait_status) && WTERMSIG(ended.wait_status) == SIGXCPU) << ended.describe();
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
		std::string said;   // what each failure says, for the message of a test that fails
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
					if (message != nullptr)
						said += std::string("\n") + reinterpret_cast<const char *>(message);
					xmlFree(message);
				}
		}
		EXPECT_EQ(cases, rules.size()) << program;
		ASSERT_EQ(passes.count(program), 1u) << program;
		EXPECT_EQ(failures == 0, passes[program]) << program << said;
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

#if defined(__x86_64__)
// A right program built -static has its allocations refused by a trap at
// malloc, and so passes allocation_refused, and passes under --strict.
TEST_F(Check, StrictPassesARightStaticProgram)
{
	for (const char *program : {"right_static", "right_static_pie", "right_cout_unsync_static"}) {
		ended = tool({"--check", "--strict", "--timeout", brief_timeout, gallery(program)});
		EXPECT_TRUE(ended.exited_with(0)) << program << ": " << ended.describe() << "\n" << ended.out;
		EXPECT_EQ(ended.out.find("\nskip "), std::string::npos) << ended.out;
	}
}

// A static program fails allocation_refused as its dynamic twin does: what
// came and the hint are the same, whether a library or a trap refused it.
TEST_F(Check, AStaticProgramFailsAllocationRefusedAsItsDynamicTwin)
{
	for (const char *program : {"wrong_crashes_refused", "wrong_cpp_new"}) {
		nlohmann::json finding[2];
		for (int k = 0; k < 2; ++k) {
			nlohmann::json findings = check(gallery(std::string(program) + (k == 0 ? "" : "_static")), {"--timeout", brief_timeout});
			for (const nlohmann::json &f : findings["rules"])
				if (f["name"] == "allocation_refused")
					finding[k] = f;
		}
		EXPECT_EQ(finding[0].value("result", ""), "fail") << finding[0];
		EXPECT_EQ(finding[1].value("result", ""), "fail") << finding[1];
		EXPECT_EQ(finding[1].value("hint", "static"), finding[0].value("hint", "dynamic")) << program;
		EXPECT_EQ(finding[1].value("came", "static"), finding[0].value("came", "dynamic")) << program;
	}
}
#endif

} // namespace
