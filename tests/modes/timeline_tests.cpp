// The timeline's reading of what changed between two maps, and its picture,
// on maps made for each kind of change and on maps made to break it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "modes/place/layout.h"
#include "modes/steps/steps.h"
#include "proc/proc_files.h"
#include "render/text.h"

namespace {

using ::operator<<;

const char *const program =
    "555555554000-555555555000 r--p 00000000 fe:01 1234 /home/u/address_report\n"
    "555555555000-555555556000 r-xp 00001000 fe:01 1234 /home/u/address_report\n"
    "555555558000-555555559000 rw-p 00003000 fe:01 1234 /home/u/address_report\n";
const char *const stack = "7ffffffde000-7ffffffff000 rw-p 00000000 00:00 0 [stack]\n";

struct DiffCase {
	const char *name;
	std::string before, after;        // the maps, as the kernel writes them
	std::vector<std::string> said;    // each change in words, in address order
	// the map rebuilt from the changes, where it is not after's: alike
	// neighbours that came at once are one mapping
	std::string rebuilt = "";
};

class Diff : public testing::TestWithParam<DiffCase> {};

TEST_P(Diff, SaysWhatChangedInAddressOrder)
{
	const DiffCase &c = GetParam();
	std::vector<std::string> said;
	for (const steps::Change &change : steps::diff(parse_maps(c.before), parse_maps(c.after)))
		said.push_back(steps::describe(change));
	EXPECT_EQ(said, c.said);
	// from the texts, where only what differs is read, the same
	said.clear();
	for (const steps::Change &change : steps::diff(std::string_view(c.before), std::string_view(c.after)))
		said.push_back(steps::describe(change));
	EXPECT_EQ(said, c.said) << "from the texts";
}

// A mapping as a rebuilt map is compared: all but the kernel's line.
std::string
shown(const std::vector<Mapping> &map)
{
	std::string text;
	for (const Mapping &m : map)
		text += hex_range(m.start, m.end) + " " + m.perms + " " + std::to_string(m.inode) + " " + m.name + "\n";
	return text;
}

// What the timeline keeps is the changes: the map after them is the map
// before with them applied, mapping for mapping.
TEST_P(Diff, TheMapAfterIsRebuiltFromTheChanges)
{
	const DiffCase &c = GetParam();
	std::vector<Mapping> before = parse_maps(c.before), after = parse_maps(c.after);
	EXPECT_EQ(shown(steps::apply(before, steps::diff(before, after))),
	    shown(c.rebuilt.empty() ? after : parse_maps(c.rebuilt)));
}

const std::string heap_132k = "555555559000-55555557a000 rw-p 00000000 00:00 0 [heap]\n";
const std::string heap_264k = "555555559000-55555559b000 rw-p 00000000 00:00 0 [heap]\n";
const std::string libc_reserved = "7ffff7dd0000-7ffff7e00000 r--p 00000000 fe:01 99 /lib/libc.so.6\n";
const std::string anon_192k = "7ffff7f00000-7ffff7f30000 rw-p 00000000 00:00 0\n";

INSTANTIATE_TEST_SUITE_P(Timeline, Diff,
    testing::Values(
	DiffCase{"nothing", std::string(program) + stack, std::string(program) + stack, {}},
	DiffCase{"heap_born", std::string(program) + stack, program + heap_132k + stack,
	    {"[heap] appeared at 0x555555559000, 132.0 KiB, rw-p"}},
	DiffCase{"heap_grew", program + heap_132k + stack, program + heap_264k + stack,
	    {"[heap] grew by 132.0 KiB to 264.0 KiB, at 0x55555557a000"}},
	DiffCase{"heap_shrank", program + heap_264k + stack, program + heap_132k + stack,
	    {"[heap] shrank by 132.0 KiB to 132.0 KiB, at 0x55555557a000"}},
	DiffCase{"went", program + heap_132k + stack, std::string(program) + stack,
	    {"[heap] went from 0x555555559000, 132.0 KiB, rw-p"}},
	// mprotect of the middle of a mapping splits it in three
	DiffCase{"permissions_of_a_middle", anon_192k,
	    "7ffff7f00000-7ffff7f10000 rw-p 00000000 00:00 0\n"
	    "7ffff7f10000-7ffff7f20000 r--p 00000000 00:00 0\n"
	    "7ffff7f20000-7ffff7f30000 rw-p 00000000 00:00 0\n",
	    {"(anonymous) at 0x7ffff7f10000, 64.0 KiB, changed permissions from rw-p to r--p"}},
	// the loader maps a library over the room it reserved, in parts: what is
	// left of the reservation as it was has shrunk
	DiffCase{"library_mapped_over_its_reservation", libc_reserved,
	    "7ffff7dd0000-7ffff7de0000 r--p 00000000 fe:01 99 /lib/libc.so.6\n"
	    "7ffff7de0000-7ffff7df0000 r-xp 00010000 fe:01 99 /lib/libc.so.6\n"
	    "7ffff7df0000-7ffff7e00000 rw-p 00000000 00:00 0\n",
	    {"/lib/libc.so.6 at 0x7ffff7de0000, 64.0 KiB, changed permissions from r--p to r-xp",
		"/lib/libc.so.6 shrank by 64.0 KiB to 64.0 KiB, at 0x7ffff7df0000",
		"(anonymous) appeared at 0x7ffff7df0000, 64.0 KiB, rw-p"}},
	// another file at the same place is another mapping, not a change of one
	DiffCase{"another_file_in_its_place", libc_reserved,
	    "7ffff7dd0000-7ffff7e00000 r--p 00000000 fe:01 100 /lib/libc.so.6\n",
	    {"/lib/libc.so.6 went from 0x7ffff7dd0000, 192.0 KiB, r--p",
		"/lib/libc.so.6 appeared at 0x7ffff7dd0000, 192.0 KiB, r--p"}},
	// a new anonymous mapping next to one alike is merged into it by the kernel
	DiffCase{"merged_into_its_neighbour", anon_192k, "7ffff7ef0000-7ffff7f30000 rw-p 00000000 00:00 0\n",
	    {"(anonymous) grew by 64.0 KiB to 256.0 KiB, at 0x7ffff7ef0000"}},
	DiffCase{"sizes_that_would_look_alike", "7ffff7f00000-7ffff7f03000 rw-p 00000000 00:00 0\n",
	    "7ffff7e00000-7ffff7f03000 rw-p 00000000 00:00 0\n",
	    {"(anonymous) grew by 1024.0 KiB to 1036.0 KiB, at 0x7ffff7e00000"}},
	// alike neighbours that change together are told as one change
	DiffCase{"alike_neighbours_went_together", program + heap_132k + anon_192k +
	    "7ffff7f30000-7ffff7f40000 rw-p 00000000 00:00 0\n" + stack, program + heap_132k + stack,
	    {"(anonymous) went from 0x7ffff7f00000, 256.0 KiB, rw-p"}},
	DiffCase{"alike_neighbours_came_together", std::string(program) + stack, program + anon_192k +
	    "7ffff7f30000-7ffff7f40000 rw-p 00000000 00:00 0\n" + stack,
	    {"(anonymous) appeared at 0x7ffff7f00000, 256.0 KiB, rw-p"},
	    program + std::string("7ffff7f00000-7ffff7f40000 rw-p 00000000 00:00 0\n") + stack},
	DiffCase{"unlike_neighbours_apart", std::string(program) + stack, program + anon_192k +
	    "7ffff7f30000-7ffff7f40000 r--p 00000000 00:00 0\n" + stack,
	    {"(anonymous) appeared at 0x7ffff7f00000, 192.0 KiB, rw-p",
		"(anonymous) appeared at 0x7ffff7f30000, 64.0 KiB, r--p"}},
	DiffCase{"several_at_once", program + heap_132k + anon_192k + stack, program + heap_264k + stack,
	    {"[heap] grew by 132.0 KiB to 264.0 KiB, at 0x55555557a000",
		"(anonymous) went from 0x7ffff7f00000, 192.0 KiB, rw-p"}},
	DiffCase{"from_nothing", "", heap_132k, {"[heap] appeared at 0x555555559000, 132.0 KiB, rw-p"}},
	DiffCase{"to_nothing", heap_132k, "not a map\n", {"[heap] went from 0x555555559000, 132.0 KiB, rw-p"}},
	DiffCase{"control_characters_in_a_name", "",
	    "7ffff7dd0000-7ffff7e00000 r--p 00000000 fe:01 99 /tmp/\x1b[2J\n",
	    {"/tmp/\\x1B[2J appeared at 0x7ffff7dd0000, 192.0 KiB, r--p"}}),
    CaseName());

// Maps no kernel writes (out of order, overlapping, empty ranges) are read
// without a fault, and each stretch is told once.
TEST(Timeline, DiffHoldsOnMapsNoKernelWrites)
{
	std::string odd = "7ffff7f00000-7ffff7f30000 rw-p 00000000 00:00 0\n"
	                  "555555559000-55555557a000 rw-p 00000000 00:00 0 [heap]\n"
	                  "555555560000-555555590000 r--p 00000000 00:00 0 over\n"
	                  "555555600000-555555600000 r--p 00000000 00:00 0 empty\n";
	for (const auto &[before, after] : {std::pair{odd, std::string()}, std::pair{std::string(), odd},
		 std::pair{odd, odd}}) {
		std::vector<steps::Change> changes = steps::diff(parse_maps(before), parse_maps(after));
		for (std::size_t i = 0; i < changes.size(); ++i) {
			EXPECT_LT(changes[i].start, changes[i].end);
			if (i > 0) {
				EXPECT_LE(changes[i - 1].end, changes[i].start);
			}
		}
	}
}

// A map as large as the kernel allows, half of it gone at once.
TEST(Timeline, DiffOfTheLargestMaps)
{
	std::vector<Mapping> before, after;
	for (std::uint64_t i = 0; i < 65530; ++i) {
		Mapping m{0x10000000 + i * 0x2000, 0x10001000 + i * 0x2000, "rw-p", "", 0, ""};
		before.push_back(m);
		if (i % 2 == 0)
			after.push_back(m);
	}
	std::vector<steps::Change> changes = steps::diff(before, after);
	ASSERT_EQ(changes.size(), 65530u / 2);
	for (const steps::Change &c : changes)
		EXPECT_EQ(c.kind, steps::Kind::went);
}

// However many steps and mappings, the picture has at most so many columns
// and rows.
TEST(Timeline, PictureIsBoundedHoweverLongTheRun)
{
	steps::Timeline t;
	std::vector<Mapping> map;
	for (std::size_t i = 0; i < 3 * steps::max_columns; ++i) {
		steps::Step s;
		s.shown = "mmap(4.0 KiB)";
		std::vector<Mapping> now = map;
		now.push_back({0x10000000 + i * 0x2000, 0x10001000 + i * 0x2000, "rw-p", "", 0, ""});
		s.changes = steps::diff(map, now);
		map = now;
		t.steps.push_back(s);
	}
	std::string svg = steps::svg(t);
	std::size_t columns = 0, rows = 0;
	for (std::size_t at = 0; (at = svg.find("rotate(-90)", at)) != std::string::npos; ++at)
		++columns;
	for (std::size_t at = 0; (at = svg.find("\">0x", at)) != std::string::npos; ++at)
		++rows;
	EXPECT_EQ(columns, steps::max_columns);
	EXPECT_GT(rows, 0u);
	EXPECT_LE(rows, steps::max_rows);
	// the last step is always drawn
	EXPECT_NE(svg.find(">" + std::to_string(t.steps.size()) + " mmap"), std::string::npos);
	EXPECT_NE(svg.find(std::to_string(steps::max_columns) + " of its " + std::to_string(t.steps.size()) + " steps"),
	    std::string::npos);
}

// A column's heading too long to show is cut between characters, never
// inside one (which would show as a stray escaped byte).
TEST(Timeline, HeadingsAreCutBetweenCharacters)
{
	steps::Timeline t;
	steps::Step s;
	s.what = steps::Step::line;
	s.shown = s.name = "write";
	for (int i = 0; i < 20; ++i)
		s.text += "\xc3\xa9";   // é
	s.text += ": 0x1\n";
	t.steps.push_back(s);
	std::string svg = steps::svg(t);
	std::size_t at = svg.find(">1 \xc3\xa9");
	ASSERT_NE(at, std::string::npos) << svg;
	std::string heading = svg.substr(at, svg.find('<', at) - at);
	EXPECT_EQ(heading.find("\\x"), std::string::npos) << heading;
}

// Whatever a program names its files and writes, every "&" of the picture
// starts an entity: the program's path, a mapping's name, a line.
TEST(Timeline, PictureEscapesAnAmpersandWhereverItComesFrom)
{
	steps::Timeline t;
	t.program = "/home/u/a&b";
	steps::Step exec;
	exec.what = steps::Step::exec;
	exec.shown = exec.name = "execve";
	exec.changes = steps::diff(std::vector<Mapping>{},
	    parse_maps("555555554000-555555555000 r-xp 00000000 fe:01 7 /home/u/a&b\n"
	               "7ffff7dd3000-7ffff7df9000 r--p 00000000 fe:01 9 /lib/x&lt;y.so\n" + std::string(stack)));
	t.steps.push_back(exec);
	steps::Step line;
	line.what = steps::Step::line;
	line.shown = line.name = "write";
	line.text = "R&D: 0x1\n";
	t.steps.push_back(line);
	t.final_map = steps::map_at(t, 1);
	std::string svg = steps::svg(t);
	std::size_t ampersands = 0;
	for (std::size_t at = svg.find('&'); at != std::string::npos; at = svg.find('&', at + 1)) {
		++ampersands;
		bool entity = false;
		for (const char *e : {"&amp;", "&lt;", "&gt;", "&quot;", "&#"})
			entity = entity || svg.compare(at, std::strlen(e), e) == 0;
		EXPECT_TRUE(entity) << svg.substr(at, 40);
	}
	EXPECT_GE(ampersands, 2u) << svg;
	EXPECT_NE(svg.find("x&amp;lt;y.so"), std::string::npos) << svg;
}

struct WrapCase {
	const char *name;
	std::string text;
	std::size_t width;
	std::string indent;
	std::vector<std::string> lines;
};

class Wrap : public testing::TestWithParam<WrapCase> {};

// How the timeline's and the study's lines are filled.
TEST_P(Wrap, FillsWordsIntoLines)
{
	const WrapCase &c = GetParam();
	EXPECT_EQ(wrapped(c.text, c.width, c.indent), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Timeline, Wrap,
    testing::Values(
	WrapCase{"fits", "   6  mmap: a  b", 100, "    ", {"   6  mmap: a  b"}},
	WrapCase{"at_blanks", "one two three", 8, "  ", {"one two", "  three"}},
	WrapCase{"kept_together", "size 8.0\x1f" "KiB, perms", 12, "", {"size", "8.0 KiB,", "perms"}},
	WrapCase{"cut_between_characters", "\xc3\xa9\xc3\xa9\xc3\xa9", 5, "", {"\xc3\xa9\xc3\xa9", "\xc3\xa9"}},
	// no room after the indent: a character a line, and an end
	WrapCase{"indent_wider_than_the_line", "ab cd", 2, "   ", {"ab", "   c", "   d"}}),
    CaseName());

// No step at all: a picture all the same, and a timeline that says so.
TEST(Timeline, NothingSeen)
{
	steps::Timeline t;
	t.main_note = "its file has no symbol table";
	EXPECT_NE(steps::svg(t).find("</svg>"), std::string::npos);
	std::string text = steps::text(t);
	EXPECT_NE(text.find("main's start: not marked: its file has no symbol table"), std::string::npos) << text;
	EXPECT_NE(text.find("(it was not seen)"), std::string::npos) << text;
}

} // namespace

namespace {

// Every line of the timeline in words fits in line_columns, however long
// the names and the lines the program wrote.
TEST(Timeline, TextWithinTheWidthOfALine)
{
	steps::Timeline t;
	std::string path = "/" + std::string(300, 'd') + "/lib.so";
	std::vector<Mapping> one = {{0x7ffff7dd0000, 0x7ffff7e00000, "r--p", path, 99, ""}};
	steps::Step exec;
	exec.what = steps::Step::exec;
	exec.shown = exec.name = "execve";
	exec.changes = steps::diff({}, one);
	steps::Step line;
	line.what = steps::Step::line;
	line.shown = "write(1, 301 bytes)";
	line.name = "write";
	line.text = "LONG: " + std::string(294, 'x') + "\n";
	t.steps = {exec, line};
	t.final_map = one;
	t.children = 3;
	t.first_child_step = 2;
	t.main_note = "its file has no symbol table, " + std::string(200, 'n');
	std::istringstream text(steps::text(t));
	std::size_t lines = 0;
	for (std::string l; std::getline(text, l); ++lines) {
		std::size_t columns = 0;
		for (char c : l)
			columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
		EXPECT_LE(columns, line_columns) << l;
	}
	EXPECT_GT(lines, 8u);
}

} // namespace

// A process's words read as pairs, as its auxiliary vector and an iovec
// array are: in either width, and a piece too short for a pair left out.
TEST(WordPairs, InEitherWidth)
{
	std::uint32_t narrow[] = {9, 0x1000, 0, 7, 5};
	std::uint64_t wide[] = {9, 0x7FFF12345000, 0, 7};
	using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
	EXPECT_EQ(word_pairs(std::string_view(reinterpret_cast<const char *>(narrow), sizeof narrow), 4),
	    (Pairs{{9, 0x1000}, {0, 7}}));
	EXPECT_EQ(word_pairs(std::string_view(reinterpret_cast<const char *>(wide), sizeof wide), 8),
	    (Pairs{{9, 0x7FFF12345000}, {0, 7}}));
	EXPECT_EQ(word_pairs(std::string_view(reinterpret_cast<const char *>(wide), 15), 8), Pairs{});
}
