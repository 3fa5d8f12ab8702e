// The study of many runs, on made-up runs whose spread is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#endif

#include "case_name.h"
#include "study.h"

namespace {

using ::operator<<;
using report::heap_1;
using report::heap_2;
using report::stack_1;
using report::stack_2;
using report::static_data;
using report::text;
using study::Spread;

// A difference as the tool takes it: b - a, wrapped.
constexpr std::uint64_t
minus(std::uint64_t magnitude)
{
	// Two's complement: minus(0x20) is 0xFFFFFFFFFFFFFFE0, the same as 0 - 0x20 in unsigned
	// arithmetic.
	return ~magnitude + 1;
}

// 2^k addresses, one in each of as many neighbouring pages of 4 KiB: k = 8 ends at base + 0xFF000.
std::vector<std::uint64_t>
page_grid(std::uint64_t base, unsigned k)
{
	std::vector<std::uint64_t> values;
	for (std::uint64_t j = 0; j < (std::uint64_t{1} << k); ++j)
		values.push_back(base + (j << 12));
	std::reverse(values.begin(), values.end());   // order does not matter
	return values;
}

// One set of values and the spread expected of it. The bits are log2(span / step + 1), where the
// step is a power of two that fits the distances between the values: base and base + 0xFF000 have
// a step of 0x1000, so 255 steps, 256 positions and 8 bits, though two values were seen.
struct Case {
	const char *name;
	std::vector<std::uint64_t> values;
	// Differences lie on a circle, where just below zero is next to just above it; addresses lie
	// on a line from 0 up.
	bool differences;
	// The width at which differences wrap: with 32, -0x10 is expected back as 0xFFFFFFF0.
	unsigned pointer_bits;
	std::size_t distinct;
	double entropy_bits;
	// The ends of the range in its own order. For differences lowest may be the larger number, as
	// in -0x20 to +0x20.
	std::uint64_t lowest, highest;
};

class Estimator : public testing::TestWithParam<Case> {};

TEST_P(Estimator, CountsThePositionsTheValuesSpan)
{
	const Case &c = GetParam();
	Spread s = c.differences ? study::of_differences(c.values, c.pointer_bits)
	                         : study::of_addresses(c.values, c.pointer_bits);
	EXPECT_EQ(s.distinct, c.distinct);
	EXPECT_NEAR(s.entropy_bits, c.entropy_bits, 1e-9);
	EXPECT_EQ(s.lowest, c.lowest) << std::hex << s.lowest;
	EXPECT_EQ(s.highest, c.highest) << std::hex << s.highest;
}

// Aligned to a page, so that the values made from it differ in page steps and no lower bit
// changes.
const std::uint64_t base = 0x555555554000;

// One value off the grid refines the step for all: 0x3008 beside 0x3000 makes it 8, and the span
// of 0x2008 then has 1025 steps, so 1026 positions. Differences take the short way round wherever
// it lies: 0x7FFFFFFFFFFFFFF0 and 0x8000000000000010 are 0x20 apart, although one is positive and
// the other negative when read as signed.
INSTANTIATE_TEST_SUITE_P(Table, Estimator,
    testing::Values(
        Case{"all equal", {base, base, base}, false, 64, 1, 0, base, base},
        Case{"all equal differences", {0x2FA8, 0x2FA8}, true, 64, 1, 0, 0x2FA8, 0x2FA8},
        Case{"2 pages", page_grid(base, 1), false, 64, 2, 1, base, base + 0x1000},
        Case{"2^8 pages", page_grid(base, 8), false, 64, 256, 8, base, base + 0xFF000},
        Case{"2^16 pages", page_grid(base, 16), false, 64, 65536, 16, base, base + 0xFFFF000},
        // Only the ends are seen, but a uniform spread is assumed between them.
        Case{"ends of 2^8 pages", {base, base + 0xFF000}, false, 64, 2, 8, base, base + 0xFF000},
        Case{"one far outlier", {0x1000, 0x2000, 0x3000, 0x4000, 0x10000000}, false, 64, 5, 16,
            0x1000, 0x10000000},
        Case{"one outlier off the grid", {0x1000, 0x2000, 0x3000, 0x3008}, false, 64, 4,
            std::log2(1026.0), 0x1000, 0x3008},
        Case{"negative differences", {minus(0x3000), minus(0x1000), minus(0x2000)}, true, 64, 3,
            std::log2(3.0), minus(0x3000), minus(0x1000)},
        // Across zero: from -0x20 to +0x20 in steps of 0x10, not round the circle.
        Case{"differences across zero", {minus(0x20), 0x20, minus(0x10), 0x10}, true, 64, 4,
            std::log2(5.0), minus(0x20), 0x20},
        // The same values as addresses are far apart.
        Case{"addresses at both ends", {minus(0x20), 0x20, minus(0x10), 0x10}, false, 64, 4,
            std::log2(static_cast<double>(minus(0x20) / 0x10) + 1), 0x10, minus(0x10)},
        Case{"differences across the middle", {0x7FFFFFFFFFFFFFF0, 0x8000000000000010}, true, 64,
            2, 1, 0x7FFFFFFFFFFFFFF0, 0x8000000000000010},
        Case{"32-bit differences across zero", {minus(0x10), 0x10}, true, 32, 2, 1, 0xFFFFFFF0,
            0x10},
        Case{"32-bit addresses", {0xBF800000, 0xBFFFF000}, false, 32, 2, 11, 0xBF800000,
            0xBFFFF000}),
    CaseName());

TEST(Estimator, MasksTheBitsThatStayAndThatChange)
{
	// 0x0A is 00001010 and 0x08 is 00001000: bit 3 is set in each, bit 1 changes, and the other
	// six are clear, which gives 0xF5. The three masks share no bit and together fill the 8. The
	// strip is written from the highest bit down.
	Spread s = study::of_addresses({0x0A, 0x08, 0x0A}, 8);
	EXPECT_EQ(s.fixed_1, 0x08u);
	EXPECT_EQ(s.changing, 0x02u);
	EXPECT_EQ(s.fixed_0, 0xF5u);
	EXPECT_EQ(study::bit_strip(s, 8), "000010*0");
}

TEST(Estimator, CollisionsGiveThePositionsDrawnFrom)
{
	// 4096 draws from 2^12 positions repeat many values: the span shows the
	// 12 bits, and so do the repeats.
	std::mt19937_64 rng(12);
	std::vector<std::uint64_t> values;
	// The shift by 52 leaves 12 random bits, and the shift by 4 sets them 16 bytes apart.
	for (int k = 0; k < 4096; ++k)
		values.push_back(base + ((rng() >> 52) << 4));
	Spread s = study::of_addresses(values, 64);
	// Checked first, as an estimate exists only where values repeat; the assertion after it guards
	// the dereference.
	ASSERT_LT(s.distinct, 4096u);
	ASSERT_TRUE(s.collision_bits);
	EXPECT_NEAR(*s.collision_bits, 12, 0.1);
	EXPECT_NEAR(s.entropy_bits, 12, 0.01);

	// The inverse of the expected number of distinct values.
	double K = std::exp2(18.0), n = 2000;
	// n draws from K positions give K * (1 - (1 - 1/K)^n) distinct values on average. Here that is
	// about 1992.4 of 2000, rounded to 1992. Eight repeats instead of 7.6 move the estimate a
	// little, hence the tolerance of 0.3.
	double expected = K * (1 - std::pow(1 - 1 / K, n));
	EXPECT_NEAR(study::collision_bits(static_cast<std::size_t>(std::lround(expected)), 2000), 18, 0.3);
	// One value seen in each run means one position, which is 0 bits. With no repeat the draws set
	// no upper bound, so the answer is infinite; a Spread leaves the estimate empty instead.
	EXPECT_EQ(study::collision_bits(1, 2000), 0);
	EXPECT_TRUE(std::isinf(study::collision_bits(2000, 2000)));

	// No repeat, no estimate.
	EXPECT_FALSE(study::of_addresses(page_grid(base, 4), 64).collision_bits);
}

// Runs as x86-64 Linux gives them: the program in 2^28 random pages, its data
// a fixed distance after its code, the heap a random distance of up to 1 GiB
// in pages after its data, the stack in its own 2^22 pages with the frame up
// to 8 KiB below the top.
std::vector<report::addresses>
x86_64_runs(std::size_t n, bool randomised)
{
	// A fixed seed makes the figures the same at each call, so the tests can state them to a tenth
	// of a bit.
	std::mt19937_64 rng(64);
	std::vector<report::addresses> runs;
	for (std::size_t k = 0; k < n; ++k) {
		// rng() >> 36 leaves 28 bits, counted in pages. Without randomisation the sum is
		// 0x555555554000.
		std::uint64_t program = 0x550000000000 + (randomised ? (rng() >> 36) << 12 : 0x5555554000);
		// 18 random bits of pages are 1 GiB. The 0x2A0 is added last and stays the offset within
		// the page in each run.
		std::uint64_t heap = program + 0x5000 + (randomised ? (rng() >> 46) << 12 : 0x1000) + 0x2A0;
		std::uint64_t top = 0x7FF000000000 + (randomised ? (rng() >> 42) << 12 : 0xFFFF000);
		// 9 bits in steps of 16 bytes reach 8176, just under 8 KiB. With the 22 bits of pages
		// above, the stack covers 2^34 bytes in steps of 2^4, so 30 bits.
		std::uint64_t stack = top - (randomised ? (rng() >> 55) << 4 : 0x1B0) + 0xC;
		// In the order of the report's lines. The distances within a region, 0x2FA8, 0x20 and
		// -0x20, are the same in each run, and the tests below look for them.
		runs.push_back({program + 0x1090, program + 0x1090 + 0x2FA8, heap, heap + 0x20, stack,
		    stack - 0x20});
	}
	return runs;
}

// Fixed values in place of the running machine's, so that the expected texts hold anywhere. The
// compat figure is left empty to show how an unknown one is written: "unknown" in the text and
// null in the JSON.
study::Kernel
made_up_kernel(bool no_randomize)
{
	study::Kernel k;
	k.release = "6.1.0-made-up";
	k.randomize_va_space = 2;
	k.mmap_rnd_bits = 28;
	k.mmap_rnd_compat_bits = std::nullopt;
	k.no_randomize = no_randomize;
	return k;
}

// Makes one study of 4096 runs for the whole suite and shares it through static members. A test
// must not change either of them; one that needs other runs copies them first.
class X86_64 : public testing::Test {
protected:
	static void
	SetUpTestSuite()
	{
		runs = new std::vector<report::addresses>(x86_64_runs(4096, true));
		// Seven failures beside 4096 reports: 4103 runs in all, so the two counts can't be
		// mistaken for each other.
		made = new study::Study(study::make_study(*runs, {{"wrote no report", 7}},
		    made_up_kernel(false), 64));
	}

	static void
	TearDownTestSuite()
	{
		delete made;
		delete runs;
	}

	static std::vector<report::addresses> *runs;
	static study::Study *made;
};

std::vector<report::addresses> *X86_64::runs;
study::Study *X86_64::made;

TEST_F(X86_64, EachLineSpreadsAsMadeUp)
{
	const study::Study &s = *made;
	EXPECT_EQ(s.runs, 4096u);
	// The tolerance allows for random ends that miss the outermost positions. The heap's is wider,
	// as its own 2^18 pages come on top of the program's 2^28.
	EXPECT_NEAR(s.rows[text].spread.entropy_bits, 28, 0.01);
	EXPECT_NEAR(s.rows[static_data].spread.entropy_bits, 28, 0.01);
	EXPECT_NEAR(s.rows[heap_1].spread.entropy_bits, 28, 0.02);
	EXPECT_NEAR(s.rows[stack_1].spread.entropy_bits, 30, 0.02);
	std::uint64_t lowest = ~std::uint64_t{0};
	for (const report::addresses &run : *runs)
		lowest = std::min(lowest, run[text]);
	EXPECT_EQ(s.rows[text].spread.lowest, lowest);
}

TEST_F(X86_64, LinesAConstantApartMakeAPairOfNothing)
{
	for (const auto &[a, b] : report::within_region) {
		EXPECT_EQ(made->pairs[a][b].distinct, 1u) << a << " " << b;
		EXPECT_EQ(made->pairs[a][b].entropy_bits, 0) << a << " " << b;
	}
	EXPECT_EQ(made->pairs[text][static_data].lowest, 0x2FA8u);
	// pairs[a][b] holds b minus a, so a second line that lies lower gives a wrapped negative.
	EXPECT_EQ(made->pairs[stack_1][stack_2].lowest, minus(0x20));
	// Different lines of the same groups a constant apart too.
	EXPECT_EQ(made->pairs[static_data][heap_1].entropy_bits,
	    made->pairs[text][heap_1].entropy_bits);
}

TEST_F(X86_64, UnrelatedLinesMakeAPairAtLeastTheLargerOfTheTwo)
{
	for (report::line a : {text, heap_1})
		for (report::line b : {stack_1, stack_2}) {
			// The difference of two independent values spreads at least as widely as either of
			// them does.
			double larger = std::max(made->rows[a].spread.entropy_bits, made->rows[b].spread.entropy_bits);
			EXPECT_GE(made->pairs[a][b].entropy_bits, larger) << a << " " << b;
		}
	// Tied lines are not unrelated: the heap is the code plus 18 bits.
	EXPECT_NEAR(made->pairs[text][heap_1].entropy_bits, 18, 0.01);
}

TEST_F(X86_64, TheStripShowsWhichBitsChange)
{
	// bits 12 to 39 change; the rest are those of the lowest address
	std::string expected = std::bitset<64>(0x550000001090).to_string();
	// The string begins with bit 63, so bit 39 is at index 64 - 40 = 24, and 28 characters from
	// there end with bit 12.
	expected.replace(64 - 40, 28, 28, '*');
	// For a pair with one distance nothing changes, and the strip is simply that distance in
	// binary.
	EXPECT_EQ(study::bit_strip(made->rows[text].spread, 64), expected);
	EXPECT_EQ(study::bit_strip(made->pairs[text][static_data], 64),
	    std::bitset<64>(0x2FA8).to_string());
}

TEST_F(X86_64, TextHasEachPart)
{
	std::string out = study::text(*made);
	for (const char *part : {"kernel 6.1.0-made-up, randomize_va_space 2, mmap_rnd_bits 28 (compat unknown)",
	         "randomisation on\n", "4103 runs, 4096 with a report\n",
	         "7 of 4103 runs wrote no report\n", "TEXT to STATIC DATA           1  +0x2FA8\n",
	         "HEAP to HEAP                  1  +0x20\n", "STACK to STACK                1  -0x20\n"})
		EXPECT_NE(out.find(part), std::string::npos) << part << " in:\n" << out;
	// The text is broken into lines, perhaps inside this sentence, so newlines become blanks
	// before the search. 4096 runs can show at most log2(4096) = 12 bits as distinct values.
	std::string joined = out;
	std::replace(joined.begin(), joined.end(), '\n', ' ');
	EXPECT_NE(joined.find("4096 runs show at most 12.0 bits as distinct values"), std::string::npos) << out;
	EXPECT_EQ(out.find("not one distance"), std::string::npos) << out;
	// a row per line with its strip, and a matrix row from TEXT: what is
	// left of each column once TEXT is known, never above the column's own
	std::string strip = study::bit_strip(made->rows[stack_1].spread, 64);
	EXPECT_NE(out.find("\nSTACK 1        " + strip + "\n"), std::string::npos) << out;
	// STATIC DATA has nothing left, the heap its own 18 bits. The stack shows 30.0, not the 36
	// bits of the difference, as it has no more than 30 alone.
	EXPECT_NE(out.find("\n 1 TEXT             -  0.0 18.0 18.0 30.0 30.0\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\n 5 STACK 1       28.0 28.0 28.0 28.0    -  0.0\n"), std::string::npos) << out;
}

// What is left of an address once another is known is never more than it
// has alone, though the difference may spread over more.
TEST_F(X86_64, WhatIsLeftIsNeverAboveTheRowsOwn)
{
	// bits_left(s, b, a) is what is left of b once a is known. The result is optional, and the
	// dereference relies on a study that has reports.
	for (std::size_t a = 0; a < made->rows.size(); ++a)
		for (std::size_t b = 0; b < made->rows.size(); ++b)
			EXPECT_LE(*study::bits_left(*made, b, a), made->rows[b].spread.entropy_bits) << a << " " << b;
	// TEXT ranges over 2^40 bytes and STACK 1 moves in steps of 2^4, so their difference has about
	// 2^36 positions. What is left is then cut to the line's own bits: 30 for the stack and 28 for
	// the code, depending on which one is known.
	EXPECT_NEAR(made->pairs[text][stack_1].entropy_bits, 36, 0.05);
	EXPECT_NEAR(*study::bits_left(*made, stack_1, text), 30, 0.05);
	EXPECT_NEAR(*study::bits_left(*made, text, stack_1), 28, 0.05);
	EXPECT_NEAR(*study::bits_left(*made, heap_1, text), 18, 0.05);

	nlohmann::json j = nlohmann::json::parse(study::json(*made));
	// Without this flag the checks would pass unnoticed if no pair had these two names.
	bool seen = false;
	for (const nlohmann::json &p : j.at("pairs")) {
		if (p.at("a") != "TEXT" || p.at("b") != "STACK 1")
			continue;
		seen = true;
		EXPECT_NEAR(p.at("difference_bits").get<double>(), 36, 0.05) << p;
		EXPECT_NEAR(p.at("left_of_b_once_a_known_bits").get<double>(), 30, 0.05) << p;
		EXPECT_NEAR(p.at("left_of_a_once_b_known_bits").get<double>(), 28, 0.05) << p;
	}
	EXPECT_TRUE(seen) << j.at("pairs");
}

// Every line of the text fits a projector's 100 columns, whatever the
// program's name and the variables set for it.
TEST_F(X86_64, TextKeepsWithinAHundredColumns)
{
	// Far longer than a line of 100 columns, both as a path without blanks and as a variable's
	// value.
	study::Subject subject = {"/home/someone/" + std::string(300, 'p'),
	    {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2", "GLIBC_TUNABLES=" + std::string(150, 't')}};
	std::vector<study::Run> mapped;
	for (const report::addresses &run : *runs) {
		// Gives each run the form that also carries places and holders, so that the parts of the
		// text made from them are measured too. The places are made up, a page apart from the
		// stack upward.
		study::Run r;
		r.lines = run;
		r.mapped = true;
		for (std::size_t p = 0; p < study::places; ++p)
			r.places[p] = run[stack_1] + (p << 12);
		// The mask clears the low 12 bits, which puts the holder's start at the beginning of the
		// heap address's page.
		r.holders[heap_1] = study::Holder{run[heap_1] & ~std::uint64_t{0xFFF}, "a mapping named " +
		    std::string(120, 'm')};
		mapped.push_back(r);
	}
	std::string out = study::text(study::make_study(mapped, {{"wrote no report", 7}},
	    made_up_kernel(false), 64, subject));
	std::istringstream lines(out);
	std::size_t count = 0;
	for (std::string line; std::getline(lines, line); ++count)
		EXPECT_LE(line.size(), 100u) << line;
	// Empty or nearly empty output would pass the check of the width, so a least number of lines
	// is asked for as well.
	EXPECT_GT(count, 40u) << out;
	// Keeping within the width must not lose the library's name at the end of its long path.
	EXPECT_NE(out.find("libjemalloc.so.2"), std::string::npos) << out;
}

TEST_F(X86_64, TextMarksADistanceThatIsNotOne)
{
	// A copy, as the suite's runs are shared.
	std::vector<report::addresses> changed = *runs;
	// One run of 4096 is enough: its distance becomes 0x20 + 0x30 = 0x50, so there are two
	// distinct values and the mark appears. STACK to STACK keeps one distance and must stay
	// unmarked.
	changed[5][heap_2] += 0x30;
	std::string out = study::text(study::make_study(changed, {}, made_up_kernel(false), 64));
	EXPECT_NE(out.find("HEAP to HEAP                  2  +0x20 to +0x50   <- not one distance\n"),
	    std::string::npos)
	    << out;
	EXPECT_EQ(out.find("STACK to STACK                1  -0x20   <-"), std::string::npos) << out;
}

TEST_F(X86_64, JsonHasTheShapeScriptsRead)
{
	nlohmann::json j = nlohmann::json::parse(study::json(*made));
	// every run asked for, and of them those with a report
	EXPECT_EQ(j.at("runs"), 4103);
	EXPECT_EQ(j.at("reports"), 4096);
	EXPECT_EQ(j.at("randomisation"), "on");
	EXPECT_EQ(j.at("kernel").at("release"), "6.1.0-made-up");
	EXPECT_EQ(j.at("kernel").at("mmap_rnd_bits"), 28);
	EXPECT_TRUE(j.at("kernel").at("mmap_rnd_compat_bits").is_null());
	EXPECT_EQ(j.at("failed"), nlohmann::json({{"wrote no report", 7}}));

	const nlohmann::json &rows = j.at("rows");
	// Asserted before the loop, which indexes the rows up to report::lines.
	ASSERT_EQ(rows.size(), report::lines);
	for (std::size_t i = 0; i < report::lines; ++i) {
		const nlohmann::json &l = rows[i];
		const Spread &own = made->rows[i].spread;
		// the two HEAP and the two STACK lines told apart by name
		EXPECT_EQ(l.at("name"), study::name(report::line(i)));
		EXPECT_EQ(l.at("label"), report::labels[i]);
		EXPECT_EQ(l.at("runs"), 4096);
		EXPECT_EQ(l.at("distinct"), own.distinct);
		// Addresses and masks are strings, as a reader that holds numbers as doubles loses digits
		// beyond 2^53.
		for (const char *key : {"changing_bits", "lowest", "highest"}) {
			std::string hex = l.at(key);
			EXPECT_EQ(hex.substr(0, 2), "0x") << hex;
		}
		EXPECT_EQ(std::stoull(l.at("lowest").get<std::string>(), nullptr, 16), own.lowest);
		EXPECT_EQ(std::stoull(l.at("highest").get<std::string>(), nullptr, 16), own.highest);
		EXPECT_EQ(std::stoull(l.at("changing_bits").get<std::string>(), nullptr, 16), own.changing);
		EXPECT_DOUBLE_EQ(l.at("entropy_bits").get<double>(), own.entropy_bits);
		// the collision estimate with what it rests on
		const nlohmann::json &c = l.at("collision");
		EXPECT_EQ(c.at("repeats"), own.repeats) << c;
		// Null exactly where the study has no estimate, so a missing figure can't be read as 0
		// bits.
		EXPECT_EQ(c.at("bits").is_null(), !own.collision_bits) << c;
		EXPECT_TRUE(c.at("low_bits").is_number()) << c;
	}
	EXPECT_EQ(rows[0].at("name"), "TEXT");
	EXPECT_EQ(rows[2].at("name"), "HEAP 1");
	EXPECT_EQ(rows[3].at("name"), "HEAP 2");
	EXPECT_EQ(rows[5].at("name"), "STACK 2");
	const nlohmann::json &pairs = j.at("pairs");
	// Six lines make 6 * 5 / 2 = 15 unordered pairs; the other direction is not listed again.
	ASSERT_EQ(pairs.size(), 15u);
	// k advances with the inner loop, which fixes the order of the list: 0 with 1 to 5, then 1
	// with 2 to 5, and so on.
	std::size_t k = 0;
	for (std::size_t a = 0; a < report::lines; ++a)
		for (std::size_t b = a + 1; b < report::lines; ++b, ++k) {
			const nlohmann::json &p = pairs[k];
			EXPECT_EQ(p.at("a"), study::name(report::line(a)));
			EXPECT_EQ(p.at("b"), study::name(report::line(b)));
			EXPECT_EQ(p.at("distinct"), made->pairs[a][b].distinct);
			EXPECT_EQ(std::stoull(p.at("changing_bits").get<std::string>(), nullptr, 16),
			    made->pairs[a][b].changing);
			EXPECT_DOUBLE_EQ(p.at("difference_bits").get<double>(), made->pairs[a][b].entropy_bits);
		}
}

// A study of runs that wrote no report has no figures to show: none made up.
TEST(Empty, ShowsNoFigure)
{
	// The two forms of make_study, runs with mappings and bare addresses, are both tried; the
	// empty vectors are typed to choose between them.
	for (bool mapped : {false, true}) {
		SCOPED_TRACE(mapped);
		study::Study s = mapped ? study::make_study(std::vector<study::Run>{}, {{"wrote no report", 5}},
		                              made_up_kernel(false), 64)
		                        : study::make_study(std::vector<report::addresses>{},
		                              {{"wrote no report", 5}}, made_up_kernel(false), 64);
		std::string out = study::text(s);
		EXPECT_NE(out.find("5 runs, 0 with a report"), std::string::npos) << out;
		EXPECT_NE(out.find("there are no figures"), std::string::npos) << out;
		// What zeroed fields would look like if printed, and the headings that would stand above
		// them.
		for (const char *made_up : {"0x0", "0.0", "entropy", "lowest", "distinct"})
			EXPECT_EQ(out.find(made_up), std::string::npos) << made_up << " in:\n" << out;

		nlohmann::json j = nlohmann::json::parse(study::json(s));
		ASSERT_EQ(j.at("rows").size(), report::lines);
		for (const nlohmann::json &row : j.at("rows")) {
			EXPECT_EQ(row.at("runs"), 0) << row;
			// Null and not 0: an entropy of 0 would claim that the line does not move.
			for (const char *key : {"lowest", "highest", "changing_bits", "entropy_bits", "collision"})
				EXPECT_TRUE(row.at(key).is_null()) << key << " in " << row;
		}
		for (const nlohmann::json &pair : j.at("pairs"))
			for (const char *key : {"changing_bits", "difference_bits", "left_of_b_once_a_known_bits"})
				EXPECT_TRUE(pair.at(key).is_null()) << key << " in " << pair;
	}
}

TEST(Json, StaysValidWhateverAReasonHolds)
{
	std::vector<report::addresses> runs = x86_64_runs(3, false);
	// The reason has quotes, which JSON must escape, and the byte 0xFF, which occurs in no UTF-8
	// text. The parse below throws if either went out raw.
	std::string out = study::json(
	    study::make_study(runs, {{"wrote \"\xff\" <&>", 1}}, made_up_kernel(true), 64));
	nlohmann::json j = nlohmann::json::parse(out);
	EXPECT_EQ(j.at("randomisation"), "off");
	EXPECT_EQ(j.at("failed").size(), 1u);
}

#ifdef HAVE_LIBXML2
// Reads a picture back with libxml2 and counts its elements by XPath. The fixture owns the
// document and the context: Read replaces them, and TearDown frees them after the test.
class Svg : public testing::Test {
protected:
	void
	Read(const std::string &svg)
	{
		// Frees what an earlier Read left, as one test reads two pictures in turn. On the first
		// call both pointers are null, which libxml2's free functions accept.
		TearDown();
		doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "study.svg", nullptr,
		    XML_PARSE_NONET);
		ASSERT_NE(doc, nullptr) << "not well-formed:\n" << svg;
		// In XPath a name without a prefix matches only elements of no namespace, so SVG's
		// namespace gets the prefix s, which the expressions must use.
		xpath = xmlXPathNewContext(doc);
		(void)xmlXPathRegisterNs(xpath, BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
	}

	void
	TearDown() override
	{
		// The context refers to the document, so it goes first. The pointers are cleared because
		// TearDown runs again after Read has called it.
		xmlXPathFreeContext(xpath);
		xmlFreeDoc(doc);
		xpath = nullptr;
		doc = nullptr;
	}

	double
	Number(const char *expression)
	{
		xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression, xpath);
		// -1 when the expression can't be evaluated, a value that no count can equal.
		double n = result ? xmlXPathCastToNumber(result) : -1;
		xmlXPathFreeObject(result);
		return n;
	}

	xmlDocPtr doc = nullptr;
	xmlXPathContextPtr xpath = nullptr;
};

TEST_F(Svg, DrawsACellPerBitAndPerPair)
{
	for (unsigned bits : {64u, 32u}) {
		SCOPED_TRACE(bits);
		std::vector<report::addresses> runs = x86_64_runs(512, true);
		// Cuts the 64-bit runs to their low halves, so that no address has a bit outside the 32
		// that are drawn.
		if (bits == 32)
			for (report::addresses &run : runs)
				for (std::uint64_t &address : run)
					address &= 0xFFFFFFFF;
		study::Study s = study::make_study(runs, {}, made_up_kernel(false), bits);
		Read(study::svg(s));
		double changing = 0, fixed_1 = 0;
		for (const study::Row &row : s.rows) {
			const Spread &l = row.spread;
			// Counts the set bits of each mask: a bit that changes in a line is one cell of that
			// class.
			changing += static_cast<double>(std::bitset<64>(l.changing).count());
			fixed_1 += static_cast<double>(std::bitset<64>(l.fixed_1).count());
		}
		// a cell per bit of each line, and one of each kind in the legend
		EXPECT_EQ(Number("count(//s:rect[@class='changing'])"), changing + 1);
		EXPECT_EQ(Number("count(//s:rect[@class='fixed1'])"), fixed_1 + 1);
		// Six lines of cells and three in the legend: 387 for 64 bits and 195 for 32.
		EXPECT_EQ(Number("count(//s:rect[@class='changing' or @class='fixed0' or @class='fixed1'])"),
		    6 * bits + 3);
		// every line against every other, and the shades of the legend
		EXPECT_EQ(Number("count(//s:rect[@class='pair'])"), 30);
		// The 30 pairs are the 6 * 6 squares without the diagonal; the shades have a class of
		// their own and are not counted among them.
		EXPECT_EQ(Number("count(//s:rect[@class='shade'])"), 5);
		EXPECT_EQ(Number("count(//s:text[contains(., 'TEXT and STATIC DATA move as one')])"), 1);
	}
}

TEST_F(Svg, EscapesWhatItIsGiven)
{
	std::vector<report::addresses> runs = x86_64_runs(3, true);
	Read(study::svg(study::make_study(runs, {{"wrote \"\xff\" <&>", 2}},
	    made_up_kernel(false), 64)));
	// The markup characters come back through the parser as they went in, while the byte 0xFF,
	// which XML text can't carry, is shown as the four characters \xFF. Three reports and two
	// failures make the 5 runs.
	EXPECT_EQ(Number("count(//s:text[. = '2 of 5 runs wrote \"\\xFF\" <&>'])"), 1);
}
#else
// Stands in under the same name, so that the two tests still exist and are reported as skipped,
// not left out. The skip in SetUp keeps their empty bodies from running and counting as passed.
class Svg : public testing::Test {
protected:
	void
	SetUp() override
	{
		GTEST_SKIP() << "no XML parser for this target: the SVG is read back in the build machine's own tests";
	}
};

TEST_F(Svg, DrawsACellPerBitAndPerPair) {}
TEST_F(Svg, EscapesWhatItIsGiven) {}
#endif

struct Findings {
	const char *name;
	std::vector<report::addresses> runs;
	bool no_randomize;
	// Pieces that must occur in the findings, and pieces that must not: a sentence that is true of
	// other runs would mislead here.
	std::vector<const char *> said, not_said;
};

class Finding : public testing::TestWithParam<Findings> {};

TEST_P(Finding, SaysWhatALearnerTakesAway)
{
	const Findings &f = GetParam();
	study::Study s = study::make_study(f.runs, {}, made_up_kernel(f.no_randomize), 64);
	// One sentence per line, so a piece can't be found across the end of one and the start of the
	// next.
	std::string all;
	for (const std::string &sentence : s.findings)
		all += sentence + "\n";
	for (const char *part : f.said)
		EXPECT_NE(all.find(part), std::string::npos) << part << " in:\n" << all;
	for (const char *part : f.not_said)
		EXPECT_EQ(all.find(part), std::string::npos) << part << " in:\n" << all;
}

// Turns the runs into those of a program loaded at a fixed place, with the heap still at a random
// distance behind it.
std::vector<report::addresses>
fixed_program(std::vector<report::addresses> runs)
{
	for (report::addresses &run : runs) {
		// Both heap lines move by as much as the code does, so this must come before run[text] is
		// overwritten. The distance from the code is kept: 0x4210 plus the random pages puts the
		// heap at 0x405346 plus those pages, which leaves it 18 bits.
		run[heap_1] -= run[text] - 0x401136;
		run[heap_2] -= run[text] - 0x401136;
		run[text] = 0x401136;
		run[static_data] = 0x404028;
	}
	return runs;
}

// The second and third cases have the same runs and differ in no_randomize alone: the sentence may
// say that randomisation is off only when the kernel's record does, not because nothing moved. In
// the first case "36.0 bits" is unwanted, as the spread of the difference is not what is left of
// the stack. A single run takes one value by necessity, so nothing may be concluded from it.
INSTANTIATE_TEST_SUITE_P(Table, Finding,
    testing::Values(
        Findings{"randomised", x86_64_runs(2000, true), false,
            {"TEXT and STATIC DATA move as one: their distance took one value (+0x2FA8) in all 2000 runs",
                "HEAP 1 and HEAP 2 move as one: their distance took one value (+0x20)",
                "STACK 1 and STACK 2 move as one: their distance took one value (-0x20)",
                "The heap is tied to the code: once TEXT is known, at most 18.0 bits are left of "
                "HEAP 1's 28.0 (HEAP 1 - TEXT spreads over 18.0).",
                "The stack moves on its own: knowing TEXT or HEAP 1 leaves all of STACK 1's 30.0 bits"},
            {"took one value in all", "TEXT and HEAP", "36.0 bits", "repeat", "A leak of"}},
        Findings{"randomisation off", x86_64_runs(100, false), true,
            {"Every line took one value in all 100 runs: randomisation is off for these runs."},
            {"move as one", "bits are left", "stack moves"}},
        Findings{"nothing changes", x86_64_runs(100, false), false,
            {"Every line took one value in all 100 runs: nothing here is randomised."}, {"off"}},
        Findings{"program at a fixed place", fixed_program(x86_64_runs(1000, true)), false,
            {"TEXT and STATIC DATA took one value in all 1000 runs: they are not randomised.",
                "HEAP 1 and HEAP 2 move as one",
                "The heap moves on its own, apart from the code: knowing TEXT leaves all of HEAP 1's "
                "18.0 bits",
                "The stack moves on its own"},
            {"TEXT and STATIC DATA move as one"}},
        Findings{"one run", x86_64_runs(1, true), false,
            {"One run cannot show what moves: ask for more runs."}, {"took one value"}},
        Findings{"no run", {}, false, {"No run wrote a report"}, {"took one value"}}),
    CaseName());

} // namespace
