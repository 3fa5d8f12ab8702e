// The report's form: only the exact one is taken, and lines of a program's
// own are read as they come, or said what is wrong with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "recorded_run.h"
#include "modes/place/layout.h"
#include "proc/stat.h"
#include "report/report_form.h"
#include "table_rows.h"
#include "render/text.h"

namespace {

using namespace report;
using ::operator<<;

struct ReportCase {
	const char *name;
	std::string text;
	const char *why;   // part of the message, "" for a good report
};

class Reports : public testing::TestWithParam<ReportCase> {};

// Exactly the six lines in their fixed form; anything else says what is
// wrong with it, in a short message.
TEST_P(Reports, TakesOnlyTheExactForm)
{
	// An empty why selects the good path, where the message must be empty and the addresses filled
	// in; otherwise why need only occur somewhere in the message.
	const ReportCase &c = GetParam();
	report::addresses addresses{};
	std::string why = parse(c.text, addresses);
	if (*c.why == '\0') {
		EXPECT_EQ(why, "");
		// The first and the last line stand for the six, so a shift by one line in the result
		// would show.
		EXPECT_EQ(addresses[text], 0x5555555550A0u);
		EXPECT_EQ(addresses[stack_2], 0x7FFFFFFFE53Cu);
		return;
	}
	EXPECT_NE(why.find(c.why), std::string::npos) << why;
	EXPECT_LT(why.size(), 120u) << "a message quotes a short piece only";
}

std::string
replaced(std::string text, const std::string &from, const std::string &to)
{
	return text.replace(text.find(from), from.size(), to);
}

// Each bad case differs from the recorded report in one place where it can, so that the message
// can be tied to one rule. An address has at least 8 digits and no padding beyond them: 12345AB
// has 7, and 00005555555550A0 is padded to 16, so both are refused. The binary case gives its
// length, as a plain literal would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(Layout, Reports,
    testing::Values(ReportCase{"recorded", recorded_report, ""},
	ReportCase{"nothing", "", "0 lines instead of 6"},
	ReportCase{"five_lines", replaced(recorded_report, "STACK: 0x7FFFFFFFE53C\n", ""), "5 lines instead of 6"},
	ReportCase{"seven_lines", std::string(recorded_report) + "STACK: 0x00000000\n", "more than 6 lines"},
	ReportCase{"out_of_order", replaced(recorded_report, "TEXT", "HEAP"), "line 1 is not TEXT"},
	ReportCase{"something_else", "hello, world\n", "line 1 is not TEXT"},
	ReportCase{"lower_case", replaced(recorded_report, "50A0", "50a0"), "upper-case hexadecimal"},
	ReportCase{"blank_after", replaced(recorded_report, "50A0", "50A0 "), "upper-case hexadecimal"},
	ReportCase{"no_digits", replaced(recorded_report, "0x5555555550A0", "0x"), "upper-case hexadecimal"},
	ReportCase{"seven_digits", replaced(recorded_report, "5555555550A0", "12345AB"), "8 digits"},
	ReportCase{"padded_to_16", replaced(recorded_report, "5555555550A0", "00005555555550A0"), "8 digits"},
	ReportCase{"seventeen_digits", replaced(recorded_report, "5555555550A0", "15555555555555550"),
	    "wider than a pointer"},
	ReportCase{"crlf", replaced(recorded_report, "\n", "\r\n"), "upper-case hexadecimal"},
	ReportCase{"no_last_newline", std::string(recorded_report, 0, std::string(recorded_report).size() - 1),
	    "not ended"},
	ReportCase{"long_line", std::string(26000, 'a'), "line 1 is not ended"},
	ReportCase{"binary", std::string("TEXT: 0x\0\xff\n", 12), "upper-case hexadecimal"}),
    CaseName());

struct AnyCase {
	const char *name;
	std::string text;
	// Two hexadecimal digits per byte: 8 allows 16 digits and 4 allows 8, so 0x100000000, with 9,
	// is taken for 8 and refused for 4.
	std::size_t pointer_bytes;
	const char *why;   // part of the message, "" for lines that are taken
};

class AnyLines : public testing::TestWithParam<AnyCase> {};

// Lines of a program's own: any labels, in any order, each line in the one
// form; anything else says what is wrong, with the line it is on.
TEST_P(AnyLines, TakesTheFormAndSaysWhatIsWrong)
{
	const AnyCase &c = GetParam();
	// Begins with a line left from before, so that the checks below also show that parse_any drops
	// old contents, whether it takes the text or refuses it.
	std::vector<Line> lines = {{"left", 1, "left: 0x1"}};
	std::string why = parse_any(c.text, lines, "\n", c.pointer_bytes);
	if (*c.why == '\0') {
		ASSERT_EQ(why, "");
		std::string again;
		// Puts the text together again from the lines. It must match byte for byte, so padding,
		// the case of the digits and the order have to be kept; the leftover line would break the
		// match too.
		for (const Line &l : lines) {
			again += l.text + "\n";
			EXPECT_EQ(l.text.rfind(l.label + ": 0x", 0), 0u) << l.text;
		}
		EXPECT_EQ(again, c.text) << "the lines as the program wrote them";
		return;
	}
	EXPECT_NE(why.find(c.why), std::string::npos) << why;
	EXPECT_LT(why.size(), 160u) << "a message quotes a short piece only";
	EXPECT_TRUE(lines.empty()) << "lines kept from a refused output";
}

// The messages spell out 32 lines, 40 characters and 4096 bytes, while the inputs are built from
// max_lines, max_label and max_bytes: a change of a limit needs the words changed here too. The
// inputs of 4000 characters stay below 4096 bytes, so they reach the check of the label or of the
// line's end and not that of the size.
INSTANTIATE_TEST_SUITE_P(Layout, AnyLines,
    testing::Values(AnyCase{"printf_p", "MAIN STACK: 0x7ffc6f90b3bc\nTHREAD LOCAL: 0x7fe504b1d6bc\n", 8, ""},
	AnyCase{"the_six", recorded_report, 8, ""},
	AnyCase{"short_and_padded", "a: 0x0\nB 2: 0x00000000000000FF\nx-y_z.(1): 0xFFFFFFFFFFFFFFFF\n", 8, ""},
	AnyCase{"thirty_two_bits", "A: 0xFFFFFFFF\n", 4, ""},
	AnyCase{"as_many_as_taken", [] {
		std::string t;
		// The same label on every line is allowed. The counter is written in decimal, whose digits
		// are hexadecimal ones too.
		for (std::size_t i = 0; i < max_lines; ++i)
			t += "L: 0x" + std::to_string(i) + "\n";
		return t;
	}(), 8, ""},
	AnyCase{"a_label_at_the_most", std::string(max_label, 'L') + ": 0x1\n", 8, ""},
	AnyCase{"nothing", "", 8, "no line of the form LABEL: 0xHEX"},
	AnyCase{"one_too_many", [] {
		std::string t;
		// The <= makes one line more than the limit, and the message must name that line, 33.
		for (std::size_t i = 0; i <= max_lines; ++i)
			t += "L: 0x1\n";
		return t;
	}(), 8, "more than 32 lines: line 33"},
	AnyCase{"something_else", "A: 0x1\nhello, world\n", 8, "line 2 is not of the form LABEL: 0xHEX: \"hello"},
	AnyCase{"blank_line", "A: 0x1\n\nB: 0x2\n", 8, "line 2 is not of the form"},
	AnyCase{"no_label", ": 0x1\n", 8, "line 1 has no label"},
	AnyCase{"label_too_long", std::string(4000, 'L') + ": 0x1\n", 8, "label is longer than 40 characters"},
	AnyCase{"colon_in_label", "A:B: 0x1\n", 8, "not printable ASCII, or a colon"},
	AnyCase{"tab_in_label", "A\tB: 0x1\n", 8, "not printable ASCII"},
	AnyCase{"binary_label", std::string("A\0\xff: 0x1\n", 9), 8, "not printable ASCII"},
	AnyCase{"blank_before", " A: 0x1\n", 8, "begins or ends with a blank"},
	AnyCase{"blank_after_label", "A : 0x1\n", 8, "begins or ends with a blank"},
	AnyCase{"no_digits", "A: 0x\n", 8, "no address in hexadecimal"},
	AnyCase{"nil", "A: (nil)\n", 8, "not of the form"},
	AnyCase{"blank_after_digits", "A: 0x1 \n", 8, "no address in hexadecimal"},
	AnyCase{"crlf", "A: 0x1\r\n", 8, "no address in hexadecimal"},
	AnyCase{"both_cases", "A: 0xaB\n", 8, "both upper-case and lower-case"},
	AnyCase{"seventeen_digits", "A: 0x00000000000000001\n", 8, "wider than a pointer"},
	AnyCase{"wider_than_32_bits", "A: 0x100000000\n", 4, "wider than a pointer"},
	AnyCase{"no_last_newline", "A: 0x1\nB: 0x2", 8, "line 2 is not ended"},
	AnyCase{"too_much", std::string(max_bytes + 1, 'a'), 8, "more than 4096 bytes"},
	AnyCase{"long_line", std::string(4000, 'a'), 8, "line 1 is not ended"}),
    CaseName());

TEST(ReportLine, QuotesEscapeAndCut)
{
	// The quote and the backslash are escaped as bytes too, so a quoted piece can be told from its
	// surroundings.
	EXPECT_EQ(render::quoted("a\"\\\n\xff"), "\"a\\x22\\x5C\\x0A\\xFF\"");
	// The limit counts characters of the text, and the dots stand outside the quotes, so they are
	// not taken for part of it.
	EXPECT_EQ(render::quoted(std::string(50, 'x'), 4), "\"xxxx\"...");
	// Eight digits are the least, filled with zeros; 0x1DEADBEEF needs nine and gets them.
	EXPECT_EQ(line_text(heap_1, 0), "HEAP: 0x00000000");
	EXPECT_EQ(line_text(static_data, 0x1DEADBEEF), "STATIC DATA: 0x1DEADBEEF");
}

} // namespace
