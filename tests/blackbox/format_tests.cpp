// The six lines in their exact form, and status 42, whatever stdout is and
// whatever the arguments are.
#include "blackbox.h"

namespace {

using namespace report;
using ::operator<<;

struct StdoutCase {
	const char *name;
	Stdout out;
	std::string line_end;   // as the lines arrive; "" where nothing can
};

class WhateverStdoutIs : public testing::TestWithParam<StdoutCase> {};

// Even when writing to stdout fails, the run ends with 42, and the program
// writes nothing but its report.
TEST_P(WhateverStdoutIs, SixLinesWhereTheyCanArriveAndStatus42)
{
	const StdoutCase &c = GetParam();
	if (c.out == Stdout::terminal && options.line_end != "\n")
		GTEST_SKIP() << "a terminal under Wine is Wine's console, which adds control sequences of its own";
	Launch launch = plain_run();
	launch.out = c.out;
	Ended ended = run(launch);

	EXPECT_TRUE(ended.exited_with(42)) << ended.describe();
	EXPECT_EQ(ended.err, "");
	if (!c.line_end.empty())
		(void)expect_report(ended, c.line_end);
}

INSTANTIATE_TEST_SUITE_P(FormatAndStatus, WhateverStdoutIs,
    testing::Values(StdoutCase{"pipe", Stdout::pipe, options.line_end},
	StdoutCase{"file", Stdout::file, options.line_end},
	// the terminal's line discipline turns each newline into CR LF
	StdoutCase{"terminal", Stdout::terminal, "\r\n"},
	StdoutCase{"dev_full", Stdout::dev_full, ""},
	StdoutCase{"not_open", Stdout::closed, ""},
	StdoutCase{"pipe_reader_gone", Stdout::reader_gone, ""}),
    CaseName());

struct ArgumentsCase {
	const char *name;
	std::vector<std::string> args;
};

class Arguments : public testing::TestWithParam<ArgumentsCase> {};

// Whether this machine lets address randomisation be switched off for the
// program at all, found out apart from the runner under test: two runs of it
// under setarch -R give one report.
std::string
why_randomisation_stays_on()
{
	if (find_program("setarch").empty())
		return "setarch (util-linux) not found";
	Launch under = plain_run();
	under.argv.insert(under.argv.begin(), {"setarch", "-R"});
	Ended first = run(under), again = run(under);
	if (!first.exited_with(42))
		return "setarch -R cannot run it here: " + first.describe() + " " + first.err;
	return first.out == again.out ? "" : "address randomisation cannot be switched off here";
}

// Arguments are never looked at. With randomisation off, the program's own
// addresses are the same as with none, and so are the distances within the
// heap and the stack. (Where those start, the arguments themselves move: the
// start-up code copies them onto the stack, or on Windows onto the heap.)
TEST_P(Arguments, ChangeNothingButWhereHeapAndStackStart)
{
	Launch bare = plain_run();
	bare.no_randomisation = true;
	Ended once = run(bare), twice = run(bare);
	addresses first = expect_report(once);
	(void)expect_report(twice);
	if (std::string why = why_randomisation_stays_on(); !why.empty())
		GTEST_SKIP() << why;
	// where the machine lets it, every line is the same on every run
	ASSERT_EQ(once.out, twice.out) << "randomisation was not switched off";

	Launch with_args = bare;
	for (const std::string &arg : GetParam().args)
		with_args.argv.push_back(arg);
	Ended ended = run(with_args);
	EXPECT_TRUE(ended.exited_with(42)) << ended.describe();
	addresses lines = expect_report(ended);
	for (line i : {text, static_data})
		EXPECT_EQ(lines[i], first[i]) << labels[i];
	EXPECT_EQ(lines[heap_2] - lines[heap_1], first[heap_2] - first[heap_1]);
	EXPECT_EQ(lines[stack_1] - lines[stack_2], first[stack_1] - first[stack_2]);
}

std::vector<std::string>
many_arguments()
{
	std::vector<std::string> args;
	for (int i = 0; i < 500; ++i)
		args.push_back("arg" + std::to_string(i));
	return args;
}

INSTANTIATE_TEST_SUITE_P(FormatAndStatus, Arguments,
    testing::Values(ArgumentsCase{"one", {"--help"}},
	ArgumentsCase{"many", many_arguments()},
	ArgumentsCase{"empty", {"", "", ""}},
	ArgumentsCase{"not_text", {"\xff\xfe\x01\x7f", "\x1b[2J", "%s%n%x"}},
	// as long as a Windows command line may be
	ArgumentsCase{"long", {std::string(32000, 'x')}}),
    CaseName());

} // namespace
