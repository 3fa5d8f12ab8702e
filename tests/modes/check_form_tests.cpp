// The checker's reading of a report's form: the first fault of each wrong
// one and its cause, each right one taken as it is, and the addresses of a
// wrong one read all the same; and its rules that compare runs.
#include <gtest/gtest.h>

#include <csignal>

#include <cstdint>
#include <set>
#include <string>

#include "case_name.h"
#include "modes/check/check_rules.h"
#include "modes/check/rule_table.h"

namespace {

using ::operator<<;

const std::string rest = "STATIC DATA: 0x555555558040\nHEAP: 0x5555555592A0\nHEAP: 0x5555555592C0\n"
			 "STACK: 0x7FFFFFFFE55C\nSTACK: 0x7FFFFFFFE53C\n";

struct FormCase {
	const char *name;
	std::string out;
	unsigned bits;
	const char *cause;   // what the hint says, "" for a right form
	bool addresses;      // whether its addresses can be read all the same
	std::uint64_t heap_2 = 0x5555555592C0;   // the address of its second HEAP line
};

class Form : public testing::TestWithParam<FormCase> {};

TEST_P(Form, TheFirstFaultAndItsCause)
{
	const FormCase &c = GetParam();
	std::optional<check::Fault> fault = check::form_fault(c.out, c.bits);
	if (*c.cause == '\0') {
		EXPECT_FALSE(fault) << fault->expected << " / " << fault->came << " / " << fault->hint;
	} else {
		ASSERT_TRUE(fault);
		EXPECT_NE(fault->hint.find(c.cause), std::string::npos) << fault->hint;
		EXPECT_NE(fault->expected, "");
		EXPECT_NE(fault->came, "");
	}
	report::addresses a{};
	EXPECT_EQ(check::lenient(c.out, a), c.addresses);
	if (c.addresses) {
		EXPECT_EQ(a[report::heap_2], c.heap_2);
	}
}

INSTANTIATE_TEST_SUITE_P(Check, Form,
    testing::Values(FormCase{"twelve_digits", "TEXT: 0x5555555550A0\n" + rest, 64, "", true},
	FormCase{"sixteen_digits", "TEXT: 0x00005555555550A0\n" + rest, 64, "", true},
	FormCase{"eight_digits", "TEXT: 0x00401136\n" + rest, 64, "", true},
	FormCase{"eight_on_32_bits",
	    "TEXT: 0x565550A0\nSTATIC DATA: 0x56558040\nHEAP: 0x5655A1A0\nHEAP: 0x5655A1B0\nSTACK: 0xFFFFD55C\n"
	    "STACK: 0xFFFFD53C\n",
	    32, "", true, 0x5655A1B0},
	FormCase{"twelve_on_32_bits", "TEXT: 0x5555555550A0\n" + rest, 32, "more than 8 digits", true},
	FormCase{"lower_case", "TEXT: 0x5555555550a0\n" + rest, 64, "lower-case", true},
	FormCase{"short", "TEXT: 0x401136\n" + rest, 64, "fewer than 8 digits", true},
	FormCase{"seven_digits", "TEXT: 0x4011360\n" + rest, 64, "fewer than 8 digits", true},
	FormCase{"seven_on_32_bits", "TEXT: 0x5655A0A\nSTATIC DATA: 0x56558040\nHEAP: 0x5655A1A0\nHEAP: 0x5655A1B0\n"
	    "STACK: 0xFFFFD55C\nSTACK: 0xFFFFD53C\n", 32, "fewer than 8 digits", true, 0x5655A1B0},
	FormCase{"padded_between", "TEXT: 0x0000401136\n" + rest, 64, "a leading zero beyond 8 digits", true},
	FormCase{"second_0x", "TEXT: 0x0x5555555550A0\n" + rest, 64, "a second 0x", true},
	FormCase{"blank_after_0x", "TEXT: 0x 5555555550A0\n" + rest, 64, "a blank between 0x and the digits", true},
	FormCase{"no_blank_before_0x", "TEXT:0x5555555550A0\n" + rest, 64, "no blank between the colon", true},
	FormCase{"upper_X", "TEXT: 0X5555555550A0\n" + rest, 64, "0X", true},
	FormCase{"lower_label", "Text: 0x5555555550A0\n" + rest, 64, "not in upper case", true},
	FormCase{"crlf", "TEXT: 0x5555555550A0\r\n" + rest, 64, "carriage return", true},
	FormCase{"trailing_blank", "TEXT: 0x5555555550A0 \n" + rest, 64, "a blank after the digits", true},
	FormCase{"nil", "TEXT: 0x(nil)\n" + rest, 64, "(nil)", true},
	FormCase{"out_of_order", "STATIC DATA: 0x555555558040\nTEXT: 0x5555555550A0\n" + rest.substr(rest.find("HEAP")),
	    64, "a STATIC DATA line where the TEXT line was expected", false},
	FormCase{"no_last_newline", "TEXT: 0x5555555550A0\n" + rest.substr(0, rest.size() - 1), 64,
	    "the last line needs its newline", false},
	FormCase{"a_line_more", "TEXT: 0x5555555550A0\n" + rest + "done\n", 64, "more than the six lines", false},
	FormCase{"a_title_first", "My report\nTEXT: 0x5555555550A0\n" + rest, 64, "not one of the six, before them", false},
	FormCase{"five_lines", rest, 64, "a STATIC DATA line where the TEXT line was expected", false},
	FormCase{"nothing", "", 64, "wrote nothing", false},
	FormCase{"too_much", std::string(5000, 'x'), 64, "far more than six lines", false}),
    CaseName());

} // namespace

namespace {

// Runs of the program as recorded, for the rules that compare runs.
check::Observed
recorded(const std::vector<std::string> &reports)
{
	check::Observed seen;
	seen.elf.error = "not read";
	seen.timeout = 10;
	seen.refused_skip = "not made";
	for (const std::string &out : reports) {
		check::Run r;
		r.what = "with stdout a file";
		r.out = out;
		seen.plain.push_back(r);
	}
	return seen;
}

check::Finding
finding(const std::vector<check::Finding> &findings, const std::string &rule)
{
	for (const check::Finding &f : findings)
		if (f.rule == rule)
			return f;
	ADD_FAILURE() << "no rule " << rule;
	return {};
}

// Code and data move together, and so do two frames: a distance that
// changes from run to run is named, with its values.
TEST(Rules, AcrossRunsOneDistanceOrTheValuesItTook)
{
	std::string one = "TEXT: 0x5555555550A0\n" + rest, other = one;
	other.replace(other.find("STACK: 0x7FFFFFFFE53C"), 21, "STACK: 0x7FFFFFFFE52C");
	check::Finding same = finding(check::judge(recorded({one, one, one})), "across_runs");
	EXPECT_EQ(same.result, check::Result::pass) << same.came;
	check::Finding moved = finding(check::judge(recorded({one, other, one})), "across_runs");
	EXPECT_EQ(moved.result, check::Result::fail);
	EXPECT_NE(moved.came.find("2 distances over 3 runs: -0x30, -0x20"), std::string::npos) << moved.came;
	EXPECT_NE(moved.hint.find("frame of print_stack"), std::string::npos) << moved.hint;
	check::Finding alone = finding(check::judge(recorded({one})), "across_runs");
	EXPECT_EQ(alone.result, check::Result::skip);
}

// A run stopped at its limit on the processor's time, as a program that
// loops in several threads is before its timeout, fails time, whichever run
// it was (here one with arguments, which is not traced) and saying so.
TEST(Rules, ARunStoppedAtItsProcessorTimeFailsTime)
{
	std::string one = "TEXT: 0x5555555550A0\n" + rest;
	check::Observed seen = recorded({one, one, one});
	for (check::Run &r : seen.plain)
		r.ended.wait_status = 42 << 8;
	check::Run spun;
	spun.what = "with the arguments \"2\"";
	spun.ended.wait_status = SIGXCPU;   // killed by it
	seen.arguments = {spun};
	check::Finding time = finding(check::judge(seen), "time");
	EXPECT_EQ(time.result, check::Result::fail);
	EXPECT_NE(time.came.find("with the arguments \"2\": it used more than its time of the processor"), std::string::npos)
	    << time.came;
	EXPECT_NE(time.hint.find("processor"), std::string::npos) << time.hint;
	seen.arguments.clear();
	EXPECT_EQ(finding(check::judge(seen), "time").result, check::Result::pass);
}

// The judge gives a finding for each row of the rules' table, in its order,
// whether the program wrote a report, wrote none or did not end in time;
// and where an emulator ran it, the rules of its own process are skipped.
TEST(Rules, TheJudgeFollowsTheRulesTable)
{
	std::string one = "TEXT: 0x5555555550A0\n" + rest;
	check::Observed report = recorded({one, one, one}), none = recorded({"hello\n"}), late = recorded({one});
	late.ended_in_time = false;
	for (const check::Observed *seen : {&report, &none, &late}) {
		std::vector<check::Finding> findings = check::judge(*seen);
		ASSERT_EQ(findings.size(), check::rule_count);
		for (std::size_t k = 0; k < findings.size(); ++k)
			EXPECT_EQ(findings[k].rule, check::rule_table[k].name);
	}
	report.foreign = "it ran under an emulator";
	std::set<std::string> skipped;
	for (const check::Finding &f : check::judge(report))
		if (f.result == check::Result::skip && f.reason == report.foreign)
			skipped.insert(f.rule);
	EXPECT_EQ(skipped, (std::set<std::string>{"reads_nothing", "one_line_at_a_time", "text", "static_data", "heap", "stack"}));
}

} // namespace
