// address_layout's join of a report with a map, on a recorded run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layout.h"

namespace {

// Feeds one recorded map and one recorded report through the parsers, join, table and svg, so that
// expected indices and distances can be worked out by hand. The fixture parses and joins both
// before each test, which leaves in each sample the index of its mapping, or -1 for none. A
// separate parameterised suite gives the report parser texts it must refuse.
const char *const recorded_maps =
    "555555554000-555555555000 r--p 00000000 fe:01 1234 /home/u/address_report\n"
    "555555555000-555555556000 r-xp 00001000 fe:01 1234 /home/u/address_report\n"
    "555555558000-555555559000 rw-p 00003000 fe:01 1234 /home/u/address_report\n"
    "555555559000-55555557a000 rw-p 00000000 00:00 0    [heap]\n"
    "7ffff7dd3000-7ffff7df9000 r--p 00000000 fe:01 99   /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "7ffffffde000-7ffffffff000 rw-p 00000000 00:00 0    [stack]\n";

const char *const recorded_report =
    "TEXT: 0x5555555550A0\n"
    "STATIC DATA: 0x555555558040\n"
    "HEAP: 0x5555555592A0\n"
    "HEAP: 0x5555555592C0\n"
    "STACK: 0x7FFFFFFFE55C\n"
    "STACK: 0x7FFFFFFFE53C\n";

class Recorded : public testing::Test {
protected:
	void
	SetUp() override
	{
		mappings = parse_maps(recorded_maps);
		std::string why;
		// A failure comes back as words in why, so an empty why is what shows the report was
		// taken.
		samples = parse_report(recorded_report, why);
		ASSERT_EQ(why, "");
		join(samples, mappings);
	}

	std::vector<Mapping> mappings;
	std::vector<Sample> samples;
};

TEST_F(Recorded, EachSampleJoinsTheMappingThatHoldsIt)
{
	ASSERT_EQ(mappings.size(), 6u);
	EXPECT_EQ(mappings[3].name, "[heap]");
	// Both heap addresses fall in mapping 3 and both stack addresses in mapping 5; mappings 0 and
	// 4 hold no sample.
	std::vector<int> expected = {1, 2, 3, 3, 5, 5};
	ASSERT_EQ(samples.size(), expected.size());
	for (std::size_t i = 0; i < samples.size(); ++i)
		EXPECT_EQ(samples[i].mapping, expected[i]) << samples[i].line;
}

TEST_F(Recorded, TableGivesEachStepAndTheDistancesAskedAbout)
{
	std::string text = table(samples, mappings);
	// Each distance is an address less the one before: 0x555555558040 - 0x5555555550A0 = 0x2FA0.
	// The second stack line lies below the first, hence -0x20.
	for (const char *part : {"555555555000-555555556000 r-xp /home/u/address_report",
		 "555555559000-55555557a000 rw-p [heap]", "7ffffffde000-7ffffffff000 rw-p [stack]",
		 "+0x2FA0 (11.9 KiB)", "+0x20 (32 bytes)", "-0x20 (32 bytes)",
		 "heap to stack (second HEAP to first STACK)   +0x2AAAAAAA529C (42.7 TiB)"})
		EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
	EXPECT_EQ(text.find("in no mapping"), std::string::npos) << text;
}

TEST_F(Recorded, ASampleInNoMappingIsSaidSoAndDrawnApart)
{
	// The map of a process that had no heap mapped where the line says.
	std::vector<Mapping> without_heap = mappings;
	// Index 3 is the [heap] line. Erasing it from a copy leaves the fixture's own map whole.
	without_heap.erase(without_heap.begin() + 3);
	// Joining again replaces the indices that SetUp left in the samples.
	join(samples, without_heap);
	EXPECT_EQ(samples[2].mapping, -1);
	EXPECT_EQ(samples[3].mapping, -1);
	std::string text = table(samples, without_heap);
	// The step is still given, since it needs the two addresses only: 0x5555555592A0 -
	// 0x555555558040 = 0x1260.
	EXPECT_NE(text.find("HEAP: 0x5555555592A0         +0x1260 (4.6 KiB)          in no mapping"),
	    std::string::npos)
	    << text;
	EXPECT_NE(svg(samples, without_heap).find("in no mapping: HEAP: 0x5555555592C0"), std::string::npos);
}

TEST_F(Recorded, PictureHoldsEveryLineAndEveryMapping)
{
	std::string picture = svg(samples, mappings);
	// The angle brackets make the match an element's entire text, not a part of a longer one.
	for (const Sample &s : samples)
		EXPECT_NE(picture.find(">" + s.line + "<"), std::string::npos) << s.line;
	EXPECT_NE(picture.find("[heap]"), std::string::npos);
	EXPECT_NE(picture.find("unmapped"), std::string::npos) << "gaps are labelled";
}

struct NotAReport {
	const char *name;
	const char *text;
};

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
std::ostream &
operator<<(std::ostream &os, const NotAReport &c)
{
	return os << c.name;
}

class Rejects : public testing::TestWithParam<NotAReport> {};

TEST_P(Rejects, WhatIsNotASixLineReport)
{
	std::string why;
	// A refusal must show both ways: no samples returned, and a reason given.
	EXPECT_TRUE(parse_report(GetParam().text, why).empty());
	EXPECT_NE(why, "");
}

// The out_of_order case has all six lines and differs from a good report in their order alone. The
// names become part of the test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layout, Rejects,
    testing::Values(NotAReport{"nothing", ""},
	NotAReport{"five_lines", "TEXT: 0x00000001\nSTATIC DATA: 0x00000002\nHEAP: 0x00000003\n"
				 "HEAP: 0x00000004\nSTACK: 0x00000005\n"},
	NotAReport{"out_of_order", "STATIC DATA: 0x00000002\nTEXT: 0x00000001\nHEAP: 0x00000003\n"
				   "HEAP: 0x00000004\nSTACK: 0x00000005\nSTACK: 0x00000006\n"},
	NotAReport{"something_else", "hello, world\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
