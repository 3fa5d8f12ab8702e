// --compare's comparison, on a recorded run and on the same run changed as a
// build or a setting changes it: what it says differs, and what not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modes/compare/compare.h"
#include "proc/maps.h"
#include "recorded_run.h"
#include "report/report_form.h"
#include "table_rows.h"

namespace {

compare::Side
side(const std::string &maps, const std::string &report_text)
{
	report::addresses lines{};
	EXPECT_EQ(report::parse(report_text, lines), "");
	compare::Side s;
	s.program = "/home/u/address_report";
	s.layout = join(lines, parse_maps(maps));
	s.layout.program = s.program;
	s.build = {true, true, true};
	return s;
}

compare::Side
recorded()
{
	return side(recorded_maps, recorded_report);
}

const compare::Line &
line(const compare::Comparison &c, const std::string &label)
{
	for (const compare::Line &l : c.lines)
		if (l.label == label)
			return l;
	ADD_FAILURE() << "no line " << label;
	return c.lines.front();
}

TEST(Compare, ARunAgainstItselfDiffersInNothing)
{
	compare::Comparison c = compare::compare(recorded(), recorded());
	ASSERT_EQ(c.lines.size(), 6u);
	EXPECT_EQ(c.lines[2].label, "HEAP 1");
	EXPECT_EQ(c.lines[5].label, "STACK 2");
	for (const compare::Line &l : c.lines)
		EXPECT_FALSE(l.kind || l.offset || l.distance) << l.label;
	EXPECT_TRUE(c.maps.empty());
	ASSERT_EQ(c.summary.size(), 1u);
	EXPECT_EQ(c.summary[0].rfind("Line by line, the two lie alike", 0), 0u) << c.summary[0];
	// within a mapping or file, the distance to the next line; across, none
	EXPECT_EQ(line(c, "TEXT").a.to_next, 0x555555558040u - 0x5555555550A0u);
	EXPECT_EQ(line(c, "HEAP 1").a.to_next, 0x20u);
	EXPECT_FALSE(line(c, "STATIC DATA").a.to_next);
	EXPECT_EQ(line(c, "STACK 1").a.to_next, std::uint64_t(-0x20));
	EXPECT_EQ(line(c, "HEAP 1").a.kind, "heap");
	EXPECT_EQ(line(c, "TEXT").a.in, "the program's file");
	EXPECT_EQ(line(c, "TEXT").a.offset, 0xA0u);
}

// The whole run moved, as randomisation moves it: every mapping at another
// place, and nothing else.
TEST(Compare, AMovedRunDiffersOnlyInPlace)
{
	std::string maps = recorded_maps, report_text = recorded_report;
	for (std::string *text : {&maps, &report_text})
		for (std::size_t at; (at = text->find("5555555")) != std::string::npos;)
			text->replace(at, 7, "5566666");
	compare::Comparison c = compare::compare(recorded(), side(maps, report_text));
	for (const compare::Line &l : c.lines)
		EXPECT_FALSE(l.kind || l.offset || l.distance) << l.label;
	ASSERT_EQ(c.maps.size(), 2u);   // the program's file and [heap]: the rest did not move
	for (const compare::Mapped &m : c.maps)
		EXPECT_EQ(m.what, compare::Mapped::moved) << m.name;
	EXPECT_EQ(c.maps[0].name, "the program's file");
}

// An allocator of its own for B: its blocks in an anonymous mapping, its
// library only in B's map, the [heap] only in A's.
TEST(Compare, AnotherAllocatorPutsTheHeapLinesInAnotherKind)
{
	std::string maps = recorded_maps;
	maps.replace(maps.find("555555559000-55555557a000 rw-p 00000000 00:00 0    [heap]\n"),
	    std::string("555555559000-55555557a000 rw-p 00000000 00:00 0    [heap]\n").size(),
	    "7ffff7a00000-7ffff7c00000 rw-p 00000000 00:00 0\n"
	    "7ffff7c00000-7ffff7c10000 r-xp 00000000 fe:01 77   /usr/lib/x86_64-linux-gnu/libjemalloc.so.2\n");
	std::string report_text = recorded_report;
	report_text.replace(report_text.find("HEAP: 0x5555555592A0"), 20, "HEAP: 0x7FFFF7A1D000");
	report_text.replace(report_text.find("HEAP: 0x5555555592C0"), 20, "HEAP: 0x7FFFF7A1D008");
	compare::Side a = recorded(), b = side(maps, report_text);
	a.inside.allocator = "glibc";
	b.inside.allocator = "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2";
	compare::Comparison c = compare::compare(a, b);
	EXPECT_TRUE(line(c, "HEAP 1").kind);
	EXPECT_EQ(line(c, "HEAP 1").b.kind, "writable");
	EXPECT_EQ(line(c, "HEAP 1").b.in, "anonymous");
	EXPECT_TRUE(line(c, "HEAP 1").distance) << "8 bytes apart, not 0x20";
	EXPECT_FALSE(line(c, "TEXT").kind || line(c, "TEXT").offset);
	bool heap_only_in_a = false, library_only_in_b = false;
	for (const compare::Mapped &m : c.maps) {
		heap_only_in_a = heap_only_in_a || (m.what == compare::Mapped::only_a && m.name == "[heap]");
		library_only_in_b = library_only_in_b || (m.what == compare::Mapped::only_b && m.name == "libjemalloc.so.2");
	}
	EXPECT_TRUE(heap_only_in_a);
	EXPECT_TRUE(library_only_in_b);
	std::string summary;
	for (const std::string &s : c.summary)
		summary += s + "\n";
	EXPECT_NE(summary.find("B's allocator is libjemalloc.so.2's, where A's is glibc's."), std::string::npos) << summary;
	EXPECT_NE(summary.find("B's HEAP lines lie in anonymous (writable), A's in [heap] (heap)."), std::string::npos)
	    << summary;
	for (const std::string &l : lines_of(compare::text(a, b, c)))
		EXPECT_LE(l.size(), 100u) << l;
}

// What the ELF headers say: one position-dependent, one static.
TEST(Compare, TheBuildsSentences)
{
	compare::Side a = recorded(), b = recorded();
	b.build = {true, false, false};
	compare::Comparison c = compare::compare(a, b);
	ASSERT_GE(c.summary.size(), 2u);
	EXPECT_EQ(c.summary[0].rfind("B's code is not position-independent: its TEXT is at a fixed address (ELF type EXEC)", 0), 0u)
	    << c.summary[0];
	EXPECT_EQ(c.summary[1].rfind("B is linked statically", 0), 0u) << c.summary[1];
	// nothing of the builds is said where a header could not be read
	b.build.read = false;
	for (const std::string &s : compare::compare(a, b).summary)
		EXPECT_EQ(s.find("ELF type"), std::string::npos) << s;
}

// A program's own lines: those of the same labels are compared, the second
// of a label with the second; the rest are told as one run's alone.
TEST(Compare, OwnLinesByLabel)
{
	compare::Side a = recorded(), b = recorded();
	std::vector<report::Line> la = {{"BLOCK", 0x5555555592A0, "BLOCK: 0x5555555592A0"},
	    {"BLOCK", 0x5555555592C0, "BLOCK: 0x5555555592C0"}, {"ONLY A", 0x5555555550A0, "ONLY A: 0x5555555550A0"}};
	std::vector<report::Line> lb = {{"BLOCK", 0x5555555592A0, "BLOCK: 0x5555555592A0"},
	    {"BLOCK", 0x5555555592E0, "BLOCK: 0x5555555592E0"}};
	a.layout = join(la, parse_maps(recorded_maps));
	b.layout = join(lb, parse_maps(recorded_maps));
	compare::Comparison c = compare::compare(a, b);
	ASSERT_EQ(c.lines.size(), 2u);
	EXPECT_EQ(c.lines[1].label, "BLOCK 2");
	EXPECT_TRUE(c.lines[1].offset);
	EXPECT_TRUE(c.lines[0].distance);
	EXPECT_EQ(c.only_a, std::vector<std::string>{"ONLY A"});
	EXPECT_TRUE(c.only_b.empty());
}

} // namespace
