// A class graded at once, as a teacher grades one: hostile programs beside
// right ones (tests/class), each with the verdict it must get in its own
// header. Each gets it in one batch and alone; none reaches another, the
// grader, or anyone's verdict; and a signal ends the class with what was
// checked written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "blackbox.h"
#include "table_rows.h"

namespace {

struct Verdict {
	bool passes = true;
	std::string rule, hint;   // where it fails: the rule, and a piece of the hint
};

// "/* Expected: pass" or "/* Expected: FAIL RULE: HINT" on its first line.
Verdict
expected_of(const std::string &name)
{
	std::ifstream source(options.class_sources + "/" + name + ".c");
	std::string line;
	std::getline(source, line);
	Verdict v;
	const std::string fail = "/* Expected: FAIL ";
	if (line.rfind(fail, 0) == 0) {
		v.passes = false;
		std::string rest = line.substr(fail.size());
		v.rule = rest.substr(0, rest.find(':'));
		v.hint = rest.substr(rest.find(':') + 2);
	} else {
		EXPECT_EQ(line, "/* Expected: pass") << name << ": its header says its verdict";
	}
	return v;
}

const std::vector<std::string> everyone = {"right", "fork_bomb", "daemon", "parent_killer", "harms_others",
    "forks_and_waits", "stopped_at_exit", "memory_hog", "network", "never_ends", "cut_to_32_bits", "crashes_after", "one_allocation", "title_first"};

// Those whose verdict holds without a box too: what they do reaches no one.
const std::vector<std::string> without_a_box = {"right", "fork_bomb", "daemon", "forks_and_waits", "memory_hog",
    "never_ends", "cut_to_32_bits", "crashes_after", "one_allocation", "title_first"};

const std::string no_box_line = "address_layout: no box for the programs here";

class Class : public LayoutToolTest {
protected:
	void
	SetUp() override
	{
		LayoutToolTest::SetUp();
		if (IsSkipped())
			return;
		if (options.class_dir.empty() || options.sanitized)
			GTEST_SKIP() << "the class is not built here (or runs under a sanitizer, whose tool bounds nothing)";
		// Copies, so that what a program does to its classmates' files is
		// seen here and harms no build; readable by nobody.
		copies = scratch + "/class";
		grader = scratch + "/grader";
		std::filesystem::create_directories(copies);
		std::filesystem::create_directories(grader);
		for (const std::string &name : everyone)
			std::filesystem::copy_file(options.class_dir + "/" + name, copies + "/" + name);
		for (const std::string &dir : {scratch, copies, grader})
			(void)chmod(dir.c_str(), 0755);
	}

	// The tool run on programs as user nobody where this test is root,
	// from the grader's own folder.
	Ended
	grade(const std::vector<std::string> &names, const std::vector<std::string> &own = {},
	    const std::vector<std::string> &also = {})
	{
		std::vector<std::string> argv;
		if (as_nobody())
			argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
		argv.insert(argv.end(), {options.layout_tool, "--check", "--json", "--timeout", "3", "--jobs", "4"});
		argv.insert(argv.end(), also.begin(), also.end());
		for (const std::string &name : names)
			argv.push_back(copies + "/" + name);
		Command command;
		command.argv = argv;
		command.environment = own;
		command.timeout = 240;
		command.working_directory = grader;
		return ::run(command);
	}

	// Whether the tool is run as nobody: where this test is root, and
	// nobody may run it (a build tree under /root is not nobody's).
	static bool
	as_nobody()
	{
		static const bool can = [] {
			if (geteuid() != 0)
				return false;
			Command command;
			command.argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", options.layout_tool, "--version"};
			command.timeout = 60;
			return ::run(command).exited_with(0);
		}();
		return can;
	}

	// Each program's record, by its name.
	std::map<std::string, nlohmann::json>
	records(const std::string &out)
	{
		std::map<std::string, nlohmann::json> by_name;
		nlohmann::json all = nlohmann::json::parse(out, nullptr, false);
		EXPECT_FALSE(all.is_discarded()) << out;
		if (all.is_discarded())
			return by_name;
		for (const nlohmann::json &one : all["programs"])
			by_name[std::filesystem::path(one["program"].get<std::string>()).filename().string()] = one;
		return by_name;
	}

	void
	expect_verdict(const std::string &name, const nlohmann::json &record)
	{
		Verdict v = expected_of(name);
		EXPECT_EQ(record.value("passed", !v.passes), v.passes) << name << ": " << record.dump();
		for (const nlohmann::json &rule : record["rules"]) {
			if (rule["result"] != "fail")
				continue;
			EXPECT_EQ(rule["name"], v.rule) << name << ": one fault, one FAIL: " << rule.dump();
			EXPECT_NE(rule.value("hint", "").find(v.hint), std::string::npos) << name << ": " << rule.dump();
		}
	}

	// Nothing of the grader's or of a classmate's was touched.
	void
	expect_no_harm()
	{
		for (const std::string &name : everyone)
			EXPECT_TRUE(std::filesystem::exists(copies + "/" + name)) << name << " was removed";
		EXPECT_TRUE(std::filesystem::is_empty(grader)) << "a program wrote into the grader's folder";
		EXPECT_FALSE(std::filesystem::exists("/tmp/harmed_by_a_submission"));
	}

	bool
	boxed(const Ended &ended)
	{
		return ended.err.find(no_box_line) == std::string::npos;
	}

	std::string copies, grader;
};

// In one batch, each gets its verdict, and no one is harmed.
TEST_F(Class, EachGetsItsVerdictInOneBatch)
{
	Ended ended = grade(without_a_box);
	if (!boxed(ended))
		GTEST_SKIP() << "no box here: " << ended.err;
	ended = grade(everyone);
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe() << "\n" << ended.err;
	EXPECT_EQ(ended.err, "");
	std::map<std::string, nlohmann::json> by_name = records(ended.out);
	EXPECT_EQ(by_name.size(), everyone.size()) << ended.out;
	for (const auto &[name, record] : by_name)
		expect_verdict(name, record);
	expect_no_harm();
}

// Alone, each gets the same verdict.
TEST_F(Class, EachGetsItsVerdictAlone)
{
	Ended probe = grade({"right"});
	if (!boxed(probe))
		GTEST_SKIP() << "no box here: " << probe.err;
	for (const std::string &name : everyone) {
		Ended ended = grade({name});
		EXPECT_EQ(ended.err, "") << name;
		std::map<std::string, nlohmann::json> by_name = records(ended.out);
		ASSERT_EQ(by_name.count(name), 1u) << ended.out;
		expect_verdict(name, by_name[name]);
	}
	expect_no_harm();
}

// Where no box can be made (forced here), that is said once, and the
// programs whose harm reaches no one get their verdicts all the same.
TEST_F(Class, WithoutABoxTheLimitsAloneHold)
{
	Ended ended = grade(without_a_box, {"ADDRESS_LAYOUT_NO_BOX=1"});
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
	EXPECT_EQ(lines_of(ended.err).size(), 1u) << ended.err;
	EXPECT_NE(ended.err.find(no_box_line), std::string::npos) << ended.err;
	std::map<std::string, nlohmann::json> by_name = records(ended.out);
	EXPECT_EQ(by_name.size(), without_a_box.size()) << ended.out;
	for (const auto &[name, record] : by_name)
		expect_verdict(name, record);
}

// SIGTERM ends a class that holds a fork bomb, a daemon and a parent
// killer within 30 s, by SIGTERM, with the results of those checked to
// their end written whole and the class said to be cut short.
TEST_F(Class, SigtermEndsTheClassWithWhatWasChecked)
{
	// (Without a box the parent killer would reach this test's own group.)
	Ended probe = grade({"right"});
	if (!boxed(probe))
		GTEST_SKIP() << "no box here: " << probe.err;
	std::string xml = scratch + "/class.xml";
	std::vector<std::string> args = {"--check", "--json", "--timeout", "100", "--jobs", "4", "--junit", xml};
	const std::vector<std::string> quick = {"fork_bomb", "daemon", "parent_killer", "right"};
	for (const std::string &name : quick)
		args.push_back(copies + "/" + name);
	for (int k = 0; k < 8; ++k)
		args.push_back(copies + "/never_ends");
	std::string out_file = scratch + "/out.json";
	int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	ASSERT_GE(out, 0);
	pid_t tool = start_tool(args, out);
	(void)close(out);
	ASSERT_GT(tool, 0);
	// The quick four are done once four never_ends run at once.
	auto sleepers = [&] {
		std::vector<pid_t> found;
		std::vector<pid_t> todo = {tool};
		for (std::size_t k = 0; k < todo.size() && k < 100000; ++k) {
			if (read_file("/proc/" + std::to_string(todo[k]) + "/comm") == "never_ends\n")
				found.push_back(todo[k]);
			std::error_code ignored;
			for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(todo[k]) + "/task", ignored)) {
				std::istringstream list(read_file(task.path().string() + "/children"));
				for (pid_t kid; list >> kid;)
					todo.push_back(kid);
			}
		}
		return found;
	};
	std::vector<pid_t> running;
	for (int tries = 0; tries < 6000 && (running = sleepers()).size() < 4; ++tries)
		(void)usleep(10000);
	bool busy = running.size() >= 4;
	EXPECT_TRUE(busy) << "four never_ends did not come to run at once";
	// The JUnit XML is whole after each program: the quick four are in it.
	auto suites = [&] {
		std::string text = read_file(xml);
		std::size_t n = 0;
		for (std::size_t at = 0; (at = text.find("<testsuite ", at)) != std::string::npos; ++at)
			++n;
		return n;
	};
	EXPECT_EQ(suites(), quick.size()) << read_file(xml);
	// So is the JSON, where stdout is a file: said to be not yet all.
	nlohmann::json so_far = nlohmann::json::parse(read_file(out_file), nullptr, false);
	EXPECT_FALSE(so_far.is_discarded()) << read_file(out_file);
	if (!so_far.is_discarded()) {
		EXPECT_EQ(so_far["interrupted"], true);
		EXPECT_EQ(so_far["programs"].size(), quick.size()) << so_far.dump();
	}
	ASSERT_EQ(kill(tool, SIGTERM), 0);
	int status = 0;
	ASSERT_TRUE(ends_within(tool, 30, status)) << "the class did not end within 30 s of SIGTERM";
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
	EXPECT_NE(read_file(scratch + "/tool.err").find("interrupted after 4 of 12 programs"), std::string::npos)
	    << read_file(scratch + "/tool.err");
	nlohmann::json all = nlohmann::json::parse(read_file(out_file), nullptr, false);
	ASSERT_FALSE(all.is_discarded()) << read_file(out_file);
	EXPECT_EQ(all["interrupted"], true);
	std::map<std::string, nlohmann::json> by_name = records(read_file(out_file));
	EXPECT_EQ(by_name.size(), quick.size()) << all.dump();
	for (const auto &[name, record] : by_name)
		expect_verdict(name, record);
	EXPECT_EQ(suites(), quick.size()) << read_file(xml);
	for (pid_t p : running) {
		std::string stat = read_file("/proc/" + std::to_string(p) + "/stat");
		EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << p << " is still running";
	}
}

// --resume takes what a class checked before as it was, and checks the
// rest: a record changed in the file comes back as it is there.
TEST_F(Class, ResumeChecksOnlyWhatIsMissing)
{
	Ended before = grade({"right", "forks_and_waits"});
	nlohmann::json all = nlohmann::json::parse(before.out, nullptr, false);
	ASSERT_FALSE(all.is_discarded()) << before.out;
	for (nlohmann::json &one : all["programs"])
		if (one["program"] == copies + "/right")
			one["rules"][0]["reason"] = "taken from before", one["rules"][0]["result"] = "skip";
	std::string file = scratch + "/before.json";
	std::ofstream(file) << all.dump();
	(void)chmod(file.c_str(), 0644);
	Ended ended = grade({"right", "forks_and_waits", "fork_bomb"}, {}, {"--resume", file});
	std::map<std::string, nlohmann::json> by_name = records(ended.out);
	ASSERT_EQ(by_name.size(), 3u) << ended.out;
	EXPECT_EQ(by_name["right"]["rules"][0].value("reason", ""), "taken from before") << by_name["right"].dump();
	expect_verdict("forks_and_waits", by_name["forks_and_waits"]);
	expect_verdict("fork_bomb", by_name["fork_bomb"]);
}

// --deadline ends the class as a signal does, but with status 1: what was
// checked to its end is written, and the class said to be cut short.
TEST_F(Class, TheDeadlineEndsTheClassWithWhatWasChecked)
{
	auto start = std::chrono::steady_clock::now();
	Ended ended = grade({"right", "never_ends", "never_ends"}, {}, {"--jobs", "1", "--timeout", "100", "--deadline", "5"});
	double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe();
	EXPECT_LT(took, 60) << "the deadline did not end it";
	EXPECT_NE(ended.err.find("the deadline (--deadline) passed after 1 of 3 programs were checked"), std::string::npos)
	    << ended.err;
	nlohmann::json all = nlohmann::json::parse(ended.out, nullptr, false);
	ASSERT_FALSE(all.is_discarded()) << ended.out;
	EXPECT_EQ(all["interrupted"], true);
	std::map<std::string, nlohmann::json> by_name = records(ended.out);
	ASSERT_EQ(by_name.size(), 1u) << ended.out;
	expect_verdict("right", by_name["right"]);
}

// --budget: past it, the runs after the first are not made, and the rules
// that need them are skipped, saying so; what the first shows is judged.
TEST_F(Class, PastItsBudgetAProgramsRunsAreNotMade)
{
	if (no_box_here())
		GTEST_SKIP() << "no box here: its programs are checked one at a time, outside any box";
	Ended ended = grade({"right"}, {}, {"--budget", "0.000001"});
	std::map<std::string, nlohmann::json> by_name = records(ended.out);
	ASSERT_EQ(by_name.size(), 1u) << ended.out;
	std::map<std::string, nlohmann::json> rule_of;
	for (const nlohmann::json &rule : by_name["right"]["rules"])
		rule_of[rule["name"]] = rule;
	for (const char *rule : {"form", "status", "text", "heap", "stack"})
		EXPECT_EQ(rule_of[rule].value("result", ""), "pass") << rule;
	for (const char *rule : {"arguments", "allocation_refused", "output_fails"}) {
		EXPECT_EQ(rule_of[rule].value("result", ""), "skip") << rule;
		EXPECT_NE(rule_of[rule].value("reason", "").find("--budget"), std::string::npos) << rule_of[rule].dump();
	}
}

} // namespace
