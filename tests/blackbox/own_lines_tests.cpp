// address_layout --any-lines, run as a learner runs it: on a program of
// their own with a second thread, and against programs that do not behave.
#include "blackbox.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "table_rows.h"

namespace {

using ::operator<<;

// A row of the table: its line, and the mapping that holds it.
struct Placed {
	std::string label;
	std::uint64_t address = 0, start = 0, end = 0;
	std::string perms, name;   // name: the rest of the row, as the table gives it
};

Placed
placed(const std::string &row)
{
	Placed p;
	std::size_t colon = row.find(": 0x");
	p.label = row.substr(0, colon);
	std::istringstream in(row.substr(colon + 4));
	std::string range;
	in >> std::hex >> p.address >> range >> p.perms;
	std::size_t dash = range.find('-');
	if (dash != std::string::npos) {
		p.start = std::stoull(range.substr(0, dash), nullptr, 16);
		p.end = std::stoull(range.substr(dash + 1), nullptr, 16);
	}
	std::getline(in >> std::ws, p.name);
	return p;
}

class OwnLines : public LayoutToolTest {
protected:
	void
	SetUp() override
	{
		LayoutToolTest::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		char self[PATH_MAX];
		ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
		ASSERT_GT(n, 0);
		std::string tests(self, static_cast<std::size_t>(n));
		threads = tests.substr(0, tests.rfind('/') + 1) + "thread_lines";
		ASSERT_EQ(access(threads.c_str(), X_OK), 0) << threads;
	}

	// Runs the tool with these arguments, and times it; under setarch -R
	// if asked.
	Ended
	layout(const std::vector<std::string> &args, bool no_randomisation = false)
	{
		if (!no_randomisation)
			return tool(args);
		std::vector<std::string> argv = {"setarch", "-R", options.layout_tool};
		argv.insert(argv.end(), args.begin(), args.end());
		return run_tool(argv);
	}

	std::string threads;
};

// Each line of the thread program lies where the kernel put what it
// samples: the thread's stack and its thread_local variable in the one
// anonymous mapping the C library made for that thread, not in [stack];
// the large block in an anonymous mapping of its own; the mapped file in
// that file's mapping, shared as it was mapped.
TEST_F(OwnLines, TheThreadsLinesLieWhereTheKernelPutThem)
{
	std::string picture = scratch + "/threads.svg";
	Ended ended = layout({"--any-lines", "--svg", picture, threads});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	EXPECT_EQ(ended.err, "");
	std::vector<std::string> rows = table_rows(ended.out);
	ASSERT_EQ(rows.size(), 5u) << ended.out;
	std::vector<Placed> lines;
	for (const std::string &row : rows)
		lines.push_back(placed(row));
	const char *order[] = {"MAIN STACK", "THREAD STACK", "THREAD LOCAL", "BIG BLOCK", "MAPPED FILE"};
	std::string svg = read_file(picture);
	for (std::size_t i = 0; i < lines.size(); ++i) {
		EXPECT_EQ(lines[i].label, order[i]) << rows[i];
		EXPECT_TRUE(lines[i].start <= lines[i].address && lines[i].address < lines[i].end) << rows[i];
		std::string line = rows[i].substr(0, rows[i].find(' ', rows[i].find("0x")));
		EXPECT_NE(svg.find(">" + line + "<"), std::string::npos) << line;
	}
	const Placed &main_stack = lines[0], &thread_stack = lines[1], &thread_local_ = lines[2], &block = lines[3],
		     &file = lines[4];
	EXPECT_EQ(main_stack.name, "[stack]");
	EXPECT_EQ(thread_stack.name, "(anonymous)") << rows[1];
	EXPECT_EQ(thread_stack.perms, "rw-p");
	EXPECT_EQ(thread_local_.start, thread_stack.start) << "the thread's variables in another mapping than its stack";
	EXPECT_EQ(block.name, "(anonymous)") << rows[3];
	EXPECT_GE(block.end - block.start, std::uint64_t{16} << 20) << rows[3];
	for (std::size_t i = 0; i < lines.size(); ++i) {
		if (i != 3) {
			EXPECT_NE(lines[i].start, block.start) << rows[i] << " shares the block's mapping";
		}
	}
	char real[PATH_MAX];
	ASSERT_NE(realpath(threads.c_str(), real), nullptr);
	EXPECT_EQ(file.name, real) << rows[4];
	EXPECT_EQ(file.perms, "r--s") << "not the mapping the program made";
	// It writes no TEXT line, and the table says what that leaves unchecked.
	EXPECT_NE(ended.out.find("\nNo TEXT line: nothing shows"), std::string::npos) << ended.out;
	for (const std::string &line : lines_of(ended.out))
		EXPECT_LE(columns(line), 100u) << line;
}

// The study of the thread program's lines: a row for each, by its label,
// and where each lay; the thread's stack and its thread_local variable a
// fixed distance apart in every run; with randomisation off, nothing moves.
TEST_F(OwnLines, AStudyOfTheThreadsLines)
{
	for (bool off : {false, true}) {
		Ended ended = layout({"--runs", "100", "--any-lines", "--json", threads}, off);
		ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
		nlohmann::json figures = nlohmann::json::parse(ended.out, nullptr, false);
		ASSERT_FALSE(figures.is_discarded()) << ended.out;
		EXPECT_EQ(figures["reports"], 100);
		EXPECT_EQ(figures["mapped"], 100);
		const nlohmann::json &rows = figures["rows"];
		ASSERT_GE(rows.size(), 5u);
		const char *order[] = {"MAIN STACK", "THREAD STACK", "THREAD LOCAL", "BIG BLOCK", "MAPPED FILE"};
		const char *in[] = {"[stack]", "anonymous", "anonymous", "anonymous", "thread_lines"};
		for (std::size_t i = 0; i < 5; ++i) {
			EXPECT_EQ(rows[i]["name"], order[i]);
			EXPECT_EQ(rows[i]["label"], order[i]);
			EXPECT_EQ(rows[i]["lies_in"], nlohmann::json({{in[i], 100}})) << order[i];
			if (off) {
				EXPECT_EQ(rows[i]["distinct"], 1) << order[i] << " moved under setarch -R";
			}
		}
		EXPECT_EQ(rows[5]["name"], "C library") << "the places follow the lines";
		bool found = false;
		for (const nlohmann::json &pair : figures["pairs"]) {
			if (pair["a"] == "THREAD STACK" && pair["b"] == "THREAD LOCAL") {
				found = true;
				EXPECT_EQ(pair["distinct"], 1) << pair;
			}
		}
		EXPECT_TRUE(found) << figures["pairs"];
		bool randomising = read_file("/proc/sys/kernel/randomize_va_space").rfind('0', 0) != 0;
		if (!off && randomising) {
			EXPECT_GT(rows[0]["distinct"], 1) << "the main stack never moved";
			EXPECT_GT(rows[1]["distinct"], 1) << "the thread's stack never moved";
		}
	}
}

// Runs whose lines do not match the first run's are counted apart; runs
// with no such lines too, and with none at all the study fails.
TEST_F(OwnLines, AStudyCountsTheRunsWithOtherLines)
{
	std::string flaky = scratch + "/flaky";
	std::ofstream(flaky) << "#!/bin/sh\nif [ $(($$ % 2)) -eq 0 ]; then echo 'EVEN: 0x2'; else echo 'ODD: 0x1'; fi\n";
	ASSERT_EQ(chmod(flaky.c_str(), 0755), 0);
	Ended ended = layout({"--runs", "40", "--any-lines", "--json", flaky});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	nlohmann::json figures = nlohmann::json::parse(ended.out, nullptr, false);
	ASSERT_FALSE(figures.is_discarded()) << ended.out;
	std::size_t good = figures["reports"], other = figures["failed"]["wrote other labels than the first run"];
	EXPECT_EQ(good + other, 40u) << ended.out;
	EXPECT_GT(good, 0u);
	EXPECT_GT(other, 0u);
	EXPECT_EQ(figures["rows"][0]["distinct"], 1);

	std::string nothing = scratch + "/nothing";
	std::ofstream(nothing) << "#!/bin/sh\necho 'no lines here'\n";
	ASSERT_EQ(chmod(nothing.c_str(), 0755), 0);
	Ended none = layout({"--runs", "5", "--any-lines", nothing});
	EXPECT_TRUE(none.exited_with(1)) << none.describe();
	EXPECT_EQ(none.out, "");
	EXPECT_NE(none.err.find("5 of 5 runs wrote no lines of the form LABEL: 0xHEX"), std::string::npos) << none.err;
	EXPECT_EQ(lines_of(none.err).size(), 1u) << none.err;

	Ended too_many = layout({"--runs", "100001", "--any-lines", nothing});
	EXPECT_TRUE(too_many.exited_with(2)) << too_many.describe();
	EXPECT_NE(too_many.err.find("--runs with --any-lines takes at most 100000 runs"), std::string::npos)
	    << too_many.err;
}

// A study of a program's own lines through a wrapper script: where the
// script execs the program, the map read at its exit is the program's, and
// its lines lie in it; where the script runs it as a child, the map is the
// shell's, and the study leaves it out rather than placing the lines in it.
struct WrapperCase {
	const char *name;
	const char *how;   // runs $PROGRAM
	bool programs_map;
};

class OwnLinesWrapper : public OwnLines, public testing::WithParamInterface<WrapperCase> {};

TEST_P(OwnLinesWrapper, StudiesTheMapOfTheProgramThatWroteTheLines)
{
	const WrapperCase &c = GetParam();
	std::string wrapper = hostile_program(c.how, "wrapper");
	Ended ended = layout({"--runs", "10", "--any-lines", "--json", wrapper});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	nlohmann::json figures = nlohmann::json::parse(ended.out, nullptr, false);
	ASSERT_FALSE(figures.is_discarded()) << ended.out;
	EXPECT_EQ(figures["reports"], 10);
	const nlohmann::json &text = figures["rows"][0];
	ASSERT_EQ(text["label"], "TEXT") << figures["rows"];
	std::string program_name = options.program.substr(options.program.rfind('/') + 1);
	if (c.programs_map) {
		EXPECT_EQ(figures["mapped"], 10) << "the program's own map left out";
		EXPECT_EQ(text["lies_in"], nlohmann::json({{program_name, 10}})) << text;
	} else {
		EXPECT_EQ(figures["mapped"], 0) << "the shell's map taken for the program's";
		EXPECT_TRUE(text["lies_in"].empty()) << text;
	}
}

INSTANTIATE_TEST_SUITE_P(OwnLines, OwnLinesWrapper,
    testing::Values(WrapperCase{"exec", "exec \"$PROGRAM\"", true},
        WrapperCase{"child", "\"$PROGRAM\"\ntrue", false}),
    CaseName());


class OwnLinesCase : public OwnLines, public testing::WithParamInterface<HostileCase> {};

// Whatever the program writes, the tool ends in time with the table or one
// line saying what is wrong with it, and leaves nothing of it running.
TEST_P(OwnLinesCase, TheTableOrOneLineSayingWhy)
{
	const HostileCase &c = GetParam();
	std::vector<std::string> args = c.args;
	args.push_back(hostile_program(c.script));
	Ended ended = layout(args);

	EXPECT_LT(seconds, 8.0) << "it took too long";
	expect_hostile(ended, c);
}

const std::vector<std::string> any = {"--any-lines"};

INSTANTIATE_TEST_SUITE_P(OwnLines, OwnLinesCase,
    testing::Values(
	// Without the option, the six lines of a report and nothing else.
	HostileCase{"not_without_the_option", "exec \"$THREADS\"", {}, 1,
	    "not an address report: line 1 is not TEXT: \"MAIN STACK: 0x", nullptr, false},
	HostileCase{"the_report_itself", "exec \"$PROGRAM\"", any, 0, "", "\nSTACK: 0x", true},
	HostileCase{"nothing", "exit 0", any, 1, "no line of the form LABEL: 0xHEX", nullptr, false},
	HostileCase{"no_such_line", "echo 'thread started'; echo 'all done'", any, 1,
	    "line 1 is not of the form LABEL: 0xHEX: \"thread started\"", nullptr, false},
	HostileCase{"a_line_then_chatter", "echo 'A: 0x1'; echo done", any, 1, "line 2 is not of the form", nullptr, false},
	HostileCase{"endless_output", "exec yes 'A: 0x1'", any, 1, "more than 4096 bytes of output", nullptr, false},
	HostileCase{"no_newline_at_the_end", "printf 'A: 0x1\\nB: 0x2'", any, 1, "line 2 is not ended by \"\\x0A\"", nullptr, false},
	HostileCase{"binary_junk", "head -c 3000 \"$THREADS\"", any, 1, "line 1", nullptr, false},
	HostileCase{"nul_in_a_label", "printf 'A\\000B: 0x1\\n'", any, 1, "not printable ASCII, or a colon: \"A\\x00B", nullptr, false},
	HostileCase{"label_of_4000_bytes", "head -c 4000 /dev/zero | tr '\\0' L; echo ': 0x1'", any, 1,
	    "line 1's label is longer than 40 characters", nullptr, false},
	HostileCase{"too_many_lines", "i=0; while [ $i -lt 33 ]; do echo \"L$i: 0x$i\"; i=$((i+1)); done", any, 1,
	    "more than 32 lines: line 33 is \"L32: 0x32\"", nullptr, false},
	HostileCase{"wider_than_a_pointer", "echo 'A: 0x10000000000000000'", any, 1, "wider than a pointer", nullptr, false},
	HostileCase{"never_exits", "echo 'A: 0x1'; exec sleep 1000", {"--any-lines", "--timeout", "0.5"}, 1,
	    "did not exit within 0.5 s", nullptr, false},
	HostileCase{"forks_a_child", "sleep 1000 & echo $! > \"$DIR/child.pid\"; echo 'NOWHERE: 0x10'", any, 0, "",
	    "NOWHERE: 0x10  in no mapping", true},
	// No TEXT line: placed, and said to be unchecked.
	HostileCase{"no_text_line", "echo 'NOWHERE: 0x10'", any, 0, "", "\nNo TEXT line: nothing shows", true},
	// A TEXT line: the first must be in the code of the program that ran.
	HostileCase{"text_from_a_child", "\"$PROGRAM\"; true", any, 1, "the report came from another process", nullptr, false},
	HostileCase{"text_in_its_data", "exec \"$TEXT_IN_DATA\"", any, 1, "its TEXT line is not in the code of", nullptr, false},
	HostileCase{"signal_after_its_lines", "exec \"$HOSTILE\"", any, 1, "was killed by signal 6", "\nSTACK: 0x", true},
	HostileCase{"not_with_steps", "exec \"$THREADS\"", {"--any-lines", "--steps"}, 2,
	    "--any-lines goes with --compare, --runs or one run, not --steps", nullptr, false},
	HostileCase{"not_with_check", "exec \"$PROGRAM\"", {"--any-lines", "--check"}, 2,
	    "--any-lines goes with --compare, --runs or one run, not --check", nullptr, false}),
    CaseName());

} // namespace
