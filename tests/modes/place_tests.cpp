// The one run: its lines joined with its map, as a table and a picture, on a
// recorded run and on maps made to break them.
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
#include "modes/place/place_csv.h"
#include "proc/stat.h"
#include "report/report_form.h"
#include "table_rows.h"
#include "render/text.h"

namespace {

using namespace report;
using ::operator<<;

class Recorded : public testing::Test {
protected:
	void
	SetUp() override
	{
		ASSERT_EQ(parse(recorded_report, addresses), "");
		layout = join(addresses, parse_maps(recorded_maps));
	}

	report::addresses addresses;
	Layout layout;
};

TEST_F(Recorded, EachSampleJoinsTheMappingThatHoldsIt)
{
	ASSERT_EQ(layout.mappings.size(), 6u);
	EXPECT_EQ(layout.mappings[3].name, "[heap]");
	EXPECT_EQ(layout.mappings[4].name, "/usr/lib/x86_64-linux-gnu/libc.so.6");
	EXPECT_EQ(layout.holder, (std::array<int, lines>{1, 2, 3, 3, 5, 5}));
	EXPECT_TRUE(text_in_program(layout, "/home/u/address_report"));
	EXPECT_FALSE(text_in_program(layout, "/usr/bin/dash")) << "another process's report";
}

// Every line within 100 columns, so that a terminal or a projector cuts none.
void
expect_narrow(const std::string &text)
{
	for (const std::string &line : lines_of(text))
		EXPECT_LE(columns(line), 100u) << line;
}

// TEXT in the program's own file, but in a mapping that is not code (its
// headers, its read-only or its writable data), is not the program's code.
TEST_F(Recorded, TextInTheProgramsFileButNotItsCodeIsRefused)
{
	for (std::uint64_t elsewhere : {0x555555554100, 0x555555558040}) {
		addresses[text] = elsewhere;
		Layout moved = join(addresses, layout.mappings);
		ASSERT_GE(moved.holder[text], 0);
		EXPECT_EQ(moved.mappings[static_cast<std::size_t>(moved.holder[text])].name, "/home/u/address_report");
		EXPECT_FALSE(text_in_program(moved, "/home/u/address_report")) << std::hex << elsewhere;
		EXPECT_FALSE(text_in_program(moved, "", 1234)) << "by its inode, " << std::hex << elsewhere;
	}
	EXPECT_TRUE(text_in_program(layout, "", 1234));
}

TEST_F(Recorded, TableGivesEachStepAndTheDistancesAskedAbout)
{
	std::string text = table(layout);
	for (const char *part : {"TEXT: 0x5555555550A0         555555555000-555555556000 r-xp /home/u/address_report\n"
				 "    +0x2FA0 (11.9 KiB) to the next line\nSTATIC DATA: 0x555555558040  ",
		 "555555559000-55555557a000 rw-p [heap]", "7ffffffde000-7ffffffff000 rw-p [stack]",
		 "+0x20 (32 bytes)", "-0x20 (32 bytes)",
		 "heap to stack (second HEAP to first STACK)   +0x2AAAAAAA529C (42.7 TiB)\n"
		 "    not empty: 1 mapping (152.0 KiB) between them, such as libc.so.6\n"})
		EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
	EXPECT_EQ(text.find("in no mapping"), std::string::npos) << text;
	expect_narrow(text);
	std::vector<std::string> rows = table_rows(text);
	ASSERT_EQ(rows.size(), std::size_t{lines}) << text;
	for (std::size_t i = 0; i < lines; ++i)
		EXPECT_EQ(rows[i].rfind(line_text(static_cast<line>(i), addresses[i]) + " ", 0), 0u) << rows[i];

	// With nothing between the heap and the stack, the table says so.
	std::vector<Mapping> without_libc = layout.mappings;
	without_libc.erase(without_libc.begin() + 4);
	EXPECT_NE(table(join(addresses, without_libc)).find("    nothing is mapped between them\n"), std::string::npos);
}

TEST_F(Recorded, ASampleInNoMappingIsSaidSoAndDrawnApart)
{
	// The map of a process that had no heap mapped where the line says.
	std::vector<Mapping> without_heap = layout.mappings;
	without_heap.erase(without_heap.begin() + 3);
	Layout apart = join(addresses, without_heap);
	EXPECT_EQ(apart.holder[heap_1], -1);
	EXPECT_EQ(apart.holder[heap_2], -1);
	std::string text = table(apart);
	EXPECT_NE(text.find("    +0x1260 (4.6 KiB) to the next line\nHEAP: 0x5555555592A0         in no mapping\n"),
	    std::string::npos)
	    << text;
	EXPECT_NE(svg(apart).find("in no mapping: HEAP: 0x5555555592C0"), std::string::npos);
}

TEST_F(Recorded, PictureMarksEveryLineHighestFirst)
{
	std::string picture = svg(layout);
	EXPECT_NE(picture.find("[heap]"), std::string::npos);
	EXPECT_NE(picture.find("unmapped"), std::string::npos) << "gaps are labelled";
	// High addresses at the top: the marks' labels come from the highest
	// line down, the nested frame (lower) after the outer one.
	std::size_t at = 0;
	for (line i : {stack_1, stack_2, heap_2, heap_1, static_data, text}) {
		std::size_t found = picture.find(">" + line_text(i, addresses[i]) + "<", at);
		ASSERT_NE(found, std::string::npos) << labels[i] << " out of order in:\n" << picture;
		at = found;
	}
}

// The recorded map with the kernel's page above the process's part, as
// x86-64 has it, and where that part ends.
class Whole : public Recorded {
protected:
	void
	SetUp() override
	{
		Recorded::SetUp();
		layout.mappings.push_back(parse_maps("ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]\n")[0]);
		layout.user_end = std::uint64_t{1} << 47;
	}
};

TEST_F(Whole, PictureSaysWhereTheProcesssPartEnds)
{
	std::string picture = svg(layout);
	EXPECT_EQ(picture.find("EiB unmapped"), std::string::npos) << "the kernel's half drawn as the process's";
	std::size_t vsyscall = picture.find(" [vsyscall]<"), end = picture.find("ends at 0x800000000000 (128.0 TiB, 2^47)"),
		    above = picture.find("16.0 EiB not the process's to map"), stack = picture.find(" [stack]<"),
		    below = picture.find("4.0 KiB unmapped");
	ASSERT_NE(end, std::string::npos) << picture;
	// top down: the kernel's page, what is not the process's, the end,
	// the one page unmapped above the stack, the stack
	EXPECT_LT(vsyscall, above);
	EXPECT_LT(above, end);
	EXPECT_LT(end, below);
	EXPECT_LT(below, stack);
	EXPECT_NE(below, std::string::npos) << picture;
	// the kernel's page is in the process's map, though the process could
	// not have mapped it
	EXPECT_NE(picture.find("(128.0 TiB, 2^47); above it only the kernel maps, as [vsyscall]<"), std::string::npos)
	    << picture;
	EXPECT_EQ(picture.find("nothing above it is the process's"), std::string::npos);
	// and below the lowest mapping, what is left down to 0
	EXPECT_GT(picture.find("⋮ 85.3 TiB unmapped, down to 0 ⋮"), picture.find("555555554000-555555555000 r--p"));
	EXPECT_NE(picture.find("⋮ 85.3 TiB unmapped, down to 0 ⋮"), std::string::npos) << picture;

	// a map with nothing above the process's part: the end at the top
	layout.mappings.pop_back();
	picture = svg(layout);
	EXPECT_LT(picture.find("ends at 0x800000000000"), picture.find("4.0 KiB unmapped"));
	EXPECT_EQ(picture.find("not the process's to map"), std::string::npos);
	EXPECT_NE(picture.find("(128.0 TiB, 2^47); the process maps nothing above it<"), std::string::npos);
}

// The title names the program that was drawn, whichever it is.
TEST_F(Recorded, PictureTitleNamesTheProgramDrawn)
{
	EXPECT_NE(svg(layout).find(">where the six samples lie in its address space"), std::string::npos)
	    << "no program known, none named";
	layout.program = "/home/student/six_lines";
	std::string picture = svg(layout);
	EXPECT_NE(picture.find(">six_lines: where its six samples lie in its address space"), std::string::npos)
	    << picture.substr(0, 800);
	EXPECT_EQ(picture.find("address_report: where"), std::string::npos) << "another program named";
	layout.program = "/tmp/a<b";
	EXPECT_NE(svg(layout).find(">a&lt;b: where its six"), std::string::npos) << "the name written as XML";
}

// Each row of a mapping carries its whole line of the map, for a browser to
// show on hover, and every colour on the rows is one the legend names.
TEST_F(Whole, EachRowHasItsLineOfTheMapAndEachColourItsName)
{
	std::string picture = svg(layout);
	for (const Mapping &m : layout.mappings)
		EXPECT_NE(picture.find("<g><title>" + xml(m.line) + "</title>"), std::string::npos) << m.line;
	std::vector<std::string> named;
	for (std::size_t at = 0; (at = picture.find("<rect x=\"", at)) != std::string::npos; ++at) {
		std::size_t fill = picture.find("fill=\"", at) + 6;
		std::string colour = picture.substr(fill, picture.find('"', fill) - fill);
		if (picture.compare(picture.find("y=\"", at), 6, "y=\"38\"") == 0)
			named.push_back(colour);   // the legend's swatches
		else
			EXPECT_NE(std::find(named.begin(), named.end(), colour), named.end()) << colour << " not in the legend";
	}
	for (const char *what : {"code (x)", "writable (w)", "read-only (r)", "no access (---)", "[heap]", "[stack]", "folded"})
		EXPECT_NE(picture.find(std::string(">") + what + "<"), std::string::npos) << what;
}

struct BigMapCase {
	const char *name;
	std::size_t between;   // mappings that hold no line, between the heap and the stack
};

class BigMap : public testing::TestWithParam<BigMapCase> {};

// A map of any size: the mappings that hold no line fold, a run of them
// into one row, with how many and how large; those around each line stay;
// the picture stays small.
TEST_P(BigMap, PictureFoldsWhatHoldsNoLineAndStaysSmall)
{
	std::string maps = "555555554000-555555555000 r--p 00000000 fe:01 1234 /home/u/address_report\n"
			   "555555555000-555555556000 r-xp 00001000 fe:01 1234 /home/u/address_report\n"
			   "555555558000-555555559000 rw-p 00003000 fe:01 1234 /home/u/address_report\n"
			   "555555559000-55555557a000 rw-p 00000000 00:00 0    [heap]\n";
	char row[128];
	for (std::size_t i = 0; i < GetParam().between; ++i) {
		(void)std::snprintf(row, sizeof row, "%" PRIx64 "-%" PRIx64 " rw-p 00000000 fe:01 7 /usr/lib/libbig.so\n",
		    std::uint64_t{0x7f0000000000} + 0x2000 * i, std::uint64_t{0x7f0000001000} + 0x2000 * i);
		maps += row;
	}
	maps += "7ffffffde000-7ffffffff000 rw-p 00000000 00:00 0    [stack]\n";
	report::addresses addresses;
	ASSERT_EQ(parse(recorded_report, addresses), "");
	Layout layout = join(addresses, parse_maps(maps));
	std::string picture = svg(layout);

	EXPECT_LT(picture.size(), 16384u);
	std::size_t height = std::stoul(picture.substr(picture.find("height=\"") + 8));
	EXPECT_LT(height, 800u);
	for (std::size_t i = 0; i < lines; ++i)
		EXPECT_NE(picture.find(">" + line_text(static_cast<line>(i), addresses[i]) + "<"), std::string::npos)
		    << labels[i];
	// the heap's row, two kept on either side of it and the stack, the
	// rest in one row
	std::size_t folded = GetParam().between - 4;
	(void)std::snprintf(row, sizeof row, "7f0000004000-%" PRIx64 " %zu mappings, ",
	    std::uint64_t{0x7f0000001000} + 0x2000 * (GetParam().between - 3), folded);
	EXPECT_NE(picture.find(row + human_size(folded * 4096) + ": libbig.so<"), std::string::npos) << picture;
	EXPECT_NE(picture.find(" [heap]<"), std::string::npos);
	EXPECT_NE(picture.find(" [stack]<"), std::string::npos);
	// its title: the first of its lines of the map, one to a line
	std::string fold = "<g><title>" + layout.mappings[4 + GetParam().between - 3].line + "\n" +
	    layout.mappings[4 + GetParam().between - 4].line + "\n";
	EXPECT_NE(picture.find(fold), std::string::npos) << picture;
}

INSTANTIATE_TEST_SUITE_P(Layout, BigMap,
    testing::Values(BigMapCase{"a_few", 10}, BigMapCase{"as_a_browser_has", 30000},
	BigMapCase{"more_than_any", 300000}),
    CaseName());

// Between the mappings kept around the lines, a run of those that hold none
// is folded into one row; one alone is drawn as itself, as a folded row of
// one would tell less in the same room.
TEST(LoneMapping, IsDrawnAsItselfARunOfTwoIsFolded)
{
	for (std::size_t between : {5, 6}) {
		std::string maps = "555555554000-555555555000 r--p 00000000 fe:01 1234 /home/u/address_report\n"
				   "555555555000-555555556000 r-xp 00001000 fe:01 1234 /home/u/address_report\n"
				   "555555558000-555555559000 rw-p 00003000 fe:01 1234 /home/u/address_report\n"
				   "555555559000-55555557a000 rw-p 00000000 00:00 0    [heap]\n";
		char row[128];
		for (std::size_t i = 0; i < between; ++i) {
			(void)std::snprintf(row, sizeof row, "%" PRIx64 "-%" PRIx64 " rw-p 00000000 fe:01 %zu /usr/lib/libone%zu.so\n",
			    std::uint64_t{0x7f0000000000} + 0x2000 * i, std::uint64_t{0x7f0000001000} + 0x2000 * i, 10 + i, i);
			maps += row;
		}
		maps += "7ffffffde000-7ffffffff000 rw-p 00000000 00:00 0    [stack]\n";
		report::addresses addresses;
		ASSERT_EQ(parse(recorded_report, addresses), "");
		std::string picture = svg(join(addresses, parse_maps(maps)));
		std::size_t folded = 0;
		for (std::size_t at = 0; (at = picture.find("url(#folded)", at)) != std::string::npos; ++at)
			++folded;
		// the legend's swatch, and a folded row's where there is one
		EXPECT_EQ(folded, between == 5 ? 1u : 2u) << between << " between:\n" << picture;
		if (between == 5) {
			EXPECT_NE(picture.find(" /usr/lib/libone2.so<"), std::string::npos) << picture;
		}
	}
}

// Labels pushed down below the lowest row: the picture grows to hold them.
TEST(CrowdedLabels, AtTheBottomAreHeldByThePicture)
{
	std::vector<report::Line> many;
	for (std::size_t i = 0; i < report::max_lines; ++i)
		many.push_back({"L" + std::to_string(i), std::uint64_t{0x555555554000} + i, "L" + std::to_string(i) + ": 0x0"});
	std::string picture = svg(join(many, parse_maps(recorded_maps)));
	int height = std::stoi(picture.substr(picture.find(" height=\"") + 9));
	int lowest = 0;
	for (std::size_t from = picture.find("<text "); from != std::string::npos; from = picture.find("<text ", from + 1)) {
		std::size_t y = picture.find(" y=\"", from);
		if (y != std::string::npos && y < picture.find('>', from))
			lowest = std::max(lowest, std::stoi(picture.substr(y + 4)));
	}
	EXPECT_LT(lowest, height) << picture;
}

struct EndCase {
	const char *name;
	std::uint64_t highest;   // the end of the process's highest mapping
	unsigned pointer_bits, virtual_bits;
	bool kernel_64;
	std::uint64_t end;
};

class UserSpaceEnd : public testing::TestWithParam<EndCase> {};

TEST_P(UserSpaceEnd, FromTheMapAndTheMachine)
{
	const EndCase &c = GetParam();
	std::vector<Mapping> mappings = parse_maps("1000-2000 r-xp 0 0:0 0 /x\n");
	if (c.highest != 0)
		mappings.push_back({c.highest - 0x1000, c.highest, "rw-p", "[stack]", 0, ""});
	if (c.pointer_bits == 64)
		mappings.push_back({0xffffffffff600000, 0xffffffffff601000, "--xp", "[vsyscall]", 0, ""});
	EXPECT_EQ(user_space_end(mappings, c.pointer_bits, c.virtual_bits, c.kernel_64), c.end);
}

INSTANTIATE_TEST_SUITE_P(Layout, UserSpaceEnd,
    testing::Values(EndCase{"x86_64_four_levels", 0x7ffffffff000, 64, 48, true, std::uint64_t{1} << 47},
	EndCase{"x86_64_five_levels", 0x7ffffffff000, 64, 57, true, std::uint64_t{1} << 56},
	// aarch64 tells no width: its map does, the whole 48 bits the process's
	EndCase{"aarch64_48_bits", 0xfffffffff000, 64, 0, true, std::uint64_t{1} << 48},
	EndCase{"aarch64_39_bits", 0x7fffff0000, 64, 0, true, std::uint64_t{1} << 39},
	EndCase{"i686_on_a_64_bit_kernel", 0xffffe000, 32, 48, true, std::uint64_t{1} << 32},
	EndCase{"i686_on_its_own_kernel", 0xbffff000, 32, 0, false, std::uint64_t{3} << 30},
	EndCase{"a_mapping_past_what_the_machine_says", 0x1fffffffff000, 64, 48, true, std::uint64_t{1} << 49}),
    CaseName());

// A long or strange path, as any file may be named.
TEST_F(Recorded, PathsAreShownWholeAndEscapedForXml)
{
	std::string odd = "/tmp/a&b<c>\"d'\xff\xfe/" + std::string(600, 'x') + "/address_report";
	for (Mapping &m : layout.mappings)
		if (m.name == "/home/u/address_report")
			m.name = odd;
	std::string text = table(layout);
	std::vector<std::string> rows = table_rows(text);
	ASSERT_EQ(rows.size(), std::size_t{lines}) << text;
	const std::string &first = rows[report::text];
	EXPECT_EQ(first.substr(first.size() - std::min(first.size(), printable(odd).size())), printable(odd))
	    << "a row cut short";
	EXPECT_EQ(rows[static_data].rfind("STATIC DATA: 0x", 0), 0u) << "rows run into each other";
	expect_narrow(text);
	EXPECT_EQ(text.find('\xff'), std::string::npos) << "a byte that is no character reached the terminal";
	std::string picture = svg(layout);
	EXPECT_NE(picture.find("xxxxx/address_report"), std::string::npos);
	EXPECT_EQ(picture.find('\xff'), std::string::npos) << "not UTF-8";
	layout.mappings[0].name = "/a&b<c>\"d'\xff\xfe";
	picture = svg(layout);
	EXPECT_NE(picture.find(" /a&amp;b&lt;c&gt;&quot;d'\\xFF\\xFE<"), std::string::npos) << picture;
}

struct HoldCase {
	const char *name;
	std::uint64_t address;
	int holder;
};

class Holding : public testing::TestWithParam<HoldCase> {};

TEST_P(Holding, AMappingHoldsItsStartButNotItsEnd)
{
	EXPECT_EQ(holding(parse_maps(recorded_maps), GetParam().address), GetParam().holder);
}

INSTANTIATE_TEST_SUITE_P(Layout, Holding,
    testing::Values(HoldCase{"first_byte", 0x555555555000, 1}, HoldCase{"last_byte", 0x555555555FFF, 1},
	HoldCase{"end_is_the_next", 0x555555556000, -1}, HoldCase{"below_all", 0x1000, -1},
	HoldCase{"last_of_all", 0x7FFFFFFFEFFF, 5}, HoldCase{"top", UINT64_MAX, -1}),
    CaseName());

// A program's own lines: each in its row, in the program's order, and in
// the picture; the distances of the six are not made up for them.
class Own : public testing::Test {
protected:
	void
	SetUp() override
	{
		ASSERT_EQ(parse_any("THREAD STACK: 0x7ffff7dd4000\n"
				    "MAIN STACK: 0x7ffffffde100\n"
				    "NOWHERE: 0x10\n"
				    "HEAP: 0x5555555592a0\n",
			      lines),
		    "");
		layout = join(lines, parse_maps(recorded_maps));
	}

	std::vector<Line> lines;
	Layout layout;
};

TEST_F(Own, EachLineInItsRowInTheProgramsOrder)
{
	EXPECT_EQ(layout.own_holder, (std::vector<int>{4, 5, -1, 3}));
	EXPECT_EQ(layout.holder, (std::array<int, report::lines>{-1, -1, -1, -1, -1, -1})) << "the six are not set";
	std::string text = table(layout);
	std::vector<std::string> rows = table_rows(text);
	ASSERT_EQ(rows.size(), lines.size()) << text;
	EXPECT_EQ(rows[0], "THREAD STACK: 0x7ffff7dd4000  7ffff7dd3000-7ffff7df9000 r--p /usr/lib/x86_64-linux-gnu/libc.so.6");
	EXPECT_EQ(rows[1], "MAIN STACK: 0x7ffffffde100    7ffffffde000-7ffffffff000 rw-p [stack]");
	EXPECT_EQ(rows[2], "NOWHERE: 0x10                 in no mapping");
	EXPECT_EQ(rows[3], "HEAP: 0x5555555592a0          555555559000-55555557a000 rw-p [heap]");
	EXPECT_NE(text.find("    +0x820A100 (130.0 MiB) to the next line\nMAIN STACK"), std::string::npos) << text;
	EXPECT_EQ(text.find("heap to stack"), std::string::npos) << text;
	expect_narrow(text);

	layout.program = "/home/student/threads";
	EXPECT_NE(svg(layout).find(">threads: where its 4 lines lie"), std::string::npos);
	layout.program.clear();
	std::string picture = svg(layout);
	EXPECT_NE(picture.find("where the program's 4 lines lie"), std::string::npos);
	std::size_t at = 0;
	for (const char *shown : {">MAIN STACK: 0x7ffffffde100<", ">THREAD STACK: 0x7ffff7dd4000<",
		 ">HEAP: 0x5555555592a0<", "in no mapping: NOWHERE: 0x10<"}) {
		std::size_t found = picture.find(shown, at);
		ASSERT_NE(found, std::string::npos) << shown << " out of order in:\n" << picture;
		at = found;
	}
}

// Where a TEXT line is, the first one must be in the program's code; where
// none is, nothing can be checked, and the table says so.
TEST_F(Own, TextIsCheckedWhereThereIsOne)
{
	EXPECT_FALSE(has_text(layout));
	EXPECT_FALSE(text_in_program(layout, "/home/u/address_report"));
	EXPECT_NE(table(layout).find("\nNo TEXT line: nothing shows that these lines came from the process"),
	    std::string::npos);

	lines.push_back({"TEXT", 0x5555555550a0, "TEXT: 0x5555555550a0"});
	lines.push_back({"TEXT", 0x555555558040, "TEXT: 0x555555558040"});
	Layout with_text = join(lines, layout.mappings);
	EXPECT_TRUE(has_text(with_text));
	EXPECT_TRUE(text_in_program(with_text, "/home/u/address_report"));
	EXPECT_FALSE(text_in_program(with_text, "/usr/bin/dash"));
	EXPECT_EQ(table(with_text).find("No TEXT line"), std::string::npos);
	std::swap(lines[4], lines[5]);
	EXPECT_FALSE(text_in_program(join(lines, layout.mappings), "/home/u/address_report"))
	    << "the first TEXT line is the one in data";

	EXPECT_TRUE(has_text(join(report::addresses{}, layout.mappings))) << "a report always has one";
}

// Many long labels: the table keeps within 100 columns, and the labels of
// the marks are not drawn off the picture.
TEST_F(Own, PictureHoldsEveryLabel)
{
	std::vector<Line> many;
	for (std::size_t i = 0; i < max_lines; ++i)
		many.push_back({std::string(max_label, 'L'), std::uint64_t{0x7ffffffde000} + i, std::string(max_label, 'L') + ": 0xFFFFFFFFFFFFFFFF"});
	many.back().address = 0xffffffffff600010;   // in the widest range there is
	Layout all = join(many, parse_maps(std::string(recorded_maps) +
	    "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 [vsyscall]\n"));
	ASSERT_EQ(all.own_holder.back(), 6);
	expect_narrow(table(all));
	std::string picture = svg(all);
	auto attribute = [&](const char *name) {
		std::size_t at = picture.find(std::string(" ") + name + "=\"");
		return std::stoi(picture.substr(at + std::strlen(name) + 3));
	};
	int height = attribute("height"), width = attribute("width");
	int last = 0;
	for (std::size_t from = picture.find("<text x=\"760\" y=\""); from != std::string::npos;
	     from = picture.find("<text x=\"760\" y=\"", from + 1))
		last = std::max(last, std::stoi(picture.substr(from + 17)));
	EXPECT_LT(last, height) << "a label below the picture's end";
	EXPECT_GE(width, 760 + 7 * static_cast<int>(max_label + 20)) << "labels cut at the right";
}

} // namespace

namespace {

// The one run's CSV: a line that no mapping holds has its mapping's fields
// empty, and a mapping's name is quoted where a spreadsheet would split it
// or take it for a formula.
TEST(PlaceCsv, SaysWhereNoMappingHoldsALineAndQuotesWhatASpreadsheetWouldMisread)
{
	std::vector<report::Line> lines = {{"A", 0x1000, "A: 0x1000"}, {"B", 0x2010, "B: 0x2010"}, {"C", 0x3008, "C: 0x3008"},
	    {"D", 0x9000, "D: 0x9000"}};
	Layout layout = join(lines, parse_maps("1000-2000 r-xp 00000000 08:01 1 /home/u/a,b\n"
	                                       "2000-3000 rw-p 00000000 08:01 2 /home/u/=sum\n"
	                                       "3000-4000 rw-p 00000000 00:00 0 \n"));
	EXPECT_EQ(place::csv(layout), "line,address,mapping_start,mapping_end,perms,offset,mapping\r\n"
	                              "A,0x1000,0x1000,0x2000,r-xp,0x0,\"/home/u/a,b\"\r\n"
	                              "B,0x2010,0x2000,0x3000,rw-p,0x10,/home/u/=sum\r\n"
	                              "C,0x3008,0x3000,0x4000,rw-p,0x8,\r\n"
	                              "D,0x9000,,,,,\r\n");
	std::vector<report::Line> formula = {{"X", 0x1000, "X: 0x1000"}};
	Layout named = join(formula, parse_maps("1000-2000 r-xp 00000000 08:01 1 =cmd|' /c calc'!A0\n"));
	EXPECT_EQ(place::csv(named).substr(place::csv(named).find("\r\n") + 2), "X,0x1000,0x1000,0x2000,r-xp,0x0,'=cmd|' /c calc'!A0\r\n");
}

} // namespace
