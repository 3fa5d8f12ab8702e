// The study of many runs, on made-up runs whose spread is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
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
#include "modes/place/layout.h"
#include "modes/study/study.h"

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
	// Two's complement negation in unsigned arithmetic, so nothing overflows: minus(0x20) is
	// 0xFFFFFFFFFFFFFFE0. The result has 64 bits whatever pointer width a case uses, so the 32-bit
	// case below writes its expected end out as 0xFFFFFFF0.
	return ~magnitude + 1;
}

// Makes 2^k addresses one 4 KiB page apart: with k = 8 there are 256 of them, from base to base +
// 0xFF000. Since no page in between is left out, the span must come out as exactly k bits. k has
// to stay below 64 for the shift to be defined.
std::vector<std::uint64_t>
page_grid(std::uint64_t base, unsigned k)
{
	std::vector<std::uint64_t> values;
	for (std::uint64_t j = 0; j < (std::uint64_t{1} << k); ++j)
		values.push_back(base + (j << 12));
	// From here on the highest page comes first, so a caller that shortens the result with resize
	// drops the lowest pages.
	std::reverse(values.begin(), values.end());   // order does not matter
	return values;
}

// One row of the table: the input values, how to read them, and the figures expected back. For
// differences the two ends are those of an arc, so lowest may be the larger number when compared
// as unsigned: from minus(0x20) to 0x20.
struct Case {
	const char *name;
	std::vector<std::uint64_t> values;
	bool differences;
	unsigned pointer_bits;
	std::size_t distinct;
	// The base-2 logarithm of the positions between the two ends, both counted, in steps of the
	// largest power of two that divides all the gaps. For 0x1000 to 0x3008 that step is 8, giving
	// 0x2008 / 8 + 1 = 1026 positions.
	double span_bits;
	std::uint64_t lowest, highest;
};

// Serves the parameterised test alone. The plain TESTs below that also say Estimator derive from
// testing::Test, and do not clash with it because the table's suite is registered as
// Table/Estimator.
class Estimator : public testing::TestWithParam<Case> {};

TEST_P(Estimator, CountsThePositionsTheValuesSpan)
{
	const Case &c = GetParam();
	// The same numbers give different spreads through the two functions. For -0x20, -0x10, 0x10
	// and 0x20, differences take the short way across zero and span 5 positions, while addresses
	// run from 0x10 up to minus(0x10) and span nearly the whole 64 bits.
	Spread s = c.differences ? study::of_differences(c.values, c.pointer_bits)
	                         : study::of_addresses(c.values, c.pointer_bits);
	EXPECT_EQ(s.distinct, c.distinct);
	EXPECT_NEAR(s.span_bits, c.span_bits, 1e-9);
	EXPECT_EQ(s.lowest, c.lowest) << std::hex << s.lowest;
	EXPECT_EQ(s.highest, c.highest) << std::hex << s.highest;
}

// The low 12 bits are zero, so the values of page_grid fall on page boundaries and the page is the
// step the estimator should find.
const std::uint64_t base = 0x555555554000;

// Each row checks the span by hand-made numbers. The far outlier has five values only, yet
// (0x10000000 - 0x1000) / 0x1000 + 1 = 65536 positions, so 16 bits. The 32-bit row is given
// minus(0x10) with all 64 bits set and expects 0xFFFFFFF0, so values have to be reduced to the
// pointer width first.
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

// The three masks split the pointer's bits between them without overlap. 0x0A is 1010 and 0x08 is
// 1000: bit 3 is set in both, bit 1 differs, and the remaining six of the 8 bits are zero
// throughout, which is 0xF5. The strip writes the highest bit first and a star for a bit that
// changes.
TEST(Estimator, MasksTheBitsThatStayAndThatChange)
{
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
	// The shift by 52 leaves 12 random bits, and the shift by 4 spaces the positions 16 bytes
	// apart. Drawing 4096 times from 4096 positions hits about 63 % of them, some 2590, so there
	// are plenty of repeats to estimate from.
	for (int k = 0; k < 4096; ++k)
		values.push_back(base + ((rng() >> 52) << 4));
	Spread s = study::of_addresses(values, 64);
	ASSERT_LT(s.distinct, 4096u);
	// Stops the test here if there is no estimate, because the next line dereferences it.
	ASSERT_TRUE(s.collision_bits);
	EXPECT_NEAR(*s.collision_bits, 12, 0.1);
	EXPECT_NEAR(s.span_bits, 12, 0.01);

	// The inverse of the expected number of distinct values.
	double K = std::exp2(18.0), n = 2000;
	// The mean number of different values in n even draws from K positions. For 2^18 positions and
	// 2000 draws it is about 1992.4, that is 7.6 repeats. Rounding to a whole count makes it 8,
	// which moves the answer by less than a tenth of a bit and is well inside the tolerance.
	double expected = K * (1 - std::pow(1 - 1 / K, n));
	EXPECT_NEAR(study::collision_bits(static_cast<std::size_t>(std::lround(expected)), 2000), 18, 0.3);
	// The two extremes: one value throughout means a single position, 0 bits, and no repeat at all
	// puts no limit on the positions, so the function returns infinity. A Spread leaves its
	// collision_bits empty in that second case instead.
	EXPECT_EQ(study::collision_bits(1, 2000), 0);
	EXPECT_TRUE(std::isinf(study::collision_bits(2000, 2000)));

	// No repeat, no estimate.
	EXPECT_FALSE(study::of_addresses(page_grid(base, 4), 64).collision_bits);
}

// Past what it keeps, a tally keeps a sample of the values, and what it
// estimates from it agrees with what every value gives: the bits, the ends
// and the span exactly, the repeats and the positions within their error.
TEST(Estimator, ASampleOfTheValuesGivesWhatAllOfThemWould)
{
	std::mt19937_64 rng(20);
	std::vector<std::uint64_t> values;
	// The top 20 bits of each draw pick the page. Of 200000 draws from 2^20 pages about 182000 are
	// different, far more than the 3000 the tally below is told to keep, and about 18000 are
	// repeats.
	for (int k = 0; k < 200000; ++k)
		values.push_back(base + ((rng() >> 44) << 12));   // 2^20 pages
	study::Tally tally(64, false, 3000);
	for (std::uint64_t v : values)
		tally.add(v);
	const Spread sampled = tally.spread(), all = study::of_addresses(values, 64);
	ASSERT_EQ(all.sampled_bits, 0u);
	// One value in 2^sampled_bits is kept. Keeping one in 16 of some 182000 different values would
	// still leave over 11000, so more than 4 bits of sampling are needed to get down to 3000.
	ASSERT_GT(sampled.sampled_bits, 4u) << "200000 values in 3000 kept";
	EXPECT_LT(tally.kept(), 4096u) << "a tally that keeps every value, past its table of 4096 slots";
	EXPECT_EQ(sampled.changing, all.changing);
	EXPECT_EQ(sampled.lowest, all.lowest);
	EXPECT_EQ(sampled.highest, all.highest);
	EXPECT_DOUBLE_EQ(sampled.span_bits, all.span_bits);
	// Each value added counts either as new or as a repeat, so the two must add up to the number
	// of runs even where both are estimates. Scaling one without adjusting the other would break
	// this.
	EXPECT_EQ(sampled.distinct + sampled.repeats, values.size());
	EXPECT_NEAR(static_cast<double>(sampled.repeats), static_cast<double>(all.repeats), 0.15 * all.repeats);
	ASSERT_TRUE(sampled.collision_bits && sampled.collision_high);
	EXPECT_NEAR(*sampled.collision_bits, 20, 0.3);
	EXPECT_LE(*sampled.collision_low, 20);
	EXPECT_GE(*sampled.collision_high, 20);
	EXPECT_GE(sampled.sample_repeats, 10u) << "too few for the range to say anything";
	// The estimators: what every value gives exactly (the bits' counts),
	// the same; Shannon from the sample scaled up by its share, and its
	// evenness and most common value from the sample, each holding the
	// truth of 20 even bits.
	EXPECT_EQ(sampled.ones, all.ones);
	EXPECT_EQ(sampled.quality.bits, all.quality.bits);
	EXPECT_DOUBLE_EQ(sampled.per_bit_min_entropy.bits, all.per_bit_min_entropy.bits);
	// Both the sampled and the complete estimates must have the true 20 bits between their ends.
	// The upper end is optional, and an estimate without one passes, since it excludes nothing
	// above.
	for (const study::Estimate *e : {&sampled.shannon, &all.shannon, &sampled.min_entropy, &all.min_entropy}) {
		EXPECT_LE(e->low, 20);
		EXPECT_TRUE(!e->high || *e->high >= 20);
	}
	EXPECT_NEAR(sampled.shannon.bits, all.shannon.bits, 0.3);
	EXPECT_GE(sampled.uniformity.p, study::uniformity_level);
	EXPECT_TRUE(sampled.failing_bits.empty());
	// A sample can miss the most common value of all the runs, but it cannot see a value more
	// often than the runs hold it.
	EXPECT_LE(sampled.most_common, all.most_common);

	// Differences around zero: the shortest arc, counted one at a time.
	study::Tally around(32, true, 100);
	std::vector<std::uint64_t> differences;
	// Gives multiples of 16 between -160000 and 160000, wrapped to 32 bits: the draw -1 becomes
	// 0xFFFFFFFF and, shifted, 0xFFFFFFF0. The cast comes before the shift so that the shift is
	// done on an unsigned 32-bit value and drops the bits above it, as a 32-bit difference would.
	for (int k = 0; k < 5000; ++k)
		differences.push_back(static_cast<std::uint32_t>(static_cast<int>(rng() % 20001) - 10000) << 4);
	for (std::uint64_t d : differences)
		around.add(d);
	const Spread arc = around.spread(), whole = study::of_differences(differences, 32);
	ASSERT_GT(arc.sampled_bits, 0u);
	// The ends must match those from all the values, although the arc crosses zero and this tally
	// keeps a sample. An arc taken from the kept values alone would usually fall short of the true
	// ends.
	EXPECT_EQ(arc.lowest, whole.lowest);
	EXPECT_EQ(arc.highest, whole.highest);
	EXPECT_DOUBLE_EQ(arc.span_bits, whole.span_bits);

}

// The range of the positions from a count of repeats: the repeats taken as
// a Poisson count, whose 99 % bounds for 0 and 2 are known (5.2983; 0.1035
// and 9.2747), and the positions as n(n-1)/2 over the repeats expected.
TEST(Estimator, TheRepeatsGiveARange)
{
	// There are 1999000 pairs among 2000 runs, and each pair is equal with a chance of one in the
	// number of positions. Two repeats thus point at 999500 positions, 19.9 bits, with a range
	// from 17.7 to 24.2 bits. More repeats mean fewer positions, so the upper Poisson bound gives
	// the low end.
	const double n = 2000, pairs = n * (n - 1) / 2;
	auto [low, high] = study::collision_range(2, 2000);
	EXPECT_NEAR(low, std::log2(pairs / 9.2747), 0.02);
	ASSERT_TRUE(high);
	EXPECT_NEAR(*high, std::log2(pairs / 0.1035), 0.02);
	// Mind the first argument: collision_bits takes the number of distinct values, while
	// collision_range takes the number of repeats. The 1998 here and the 2 above describe the same
	// 2000 runs.
	EXPECT_NEAR(study::collision_bits(1998, 2000), std::log2(pairs / 2), 0.02);

	// Without a repeat there is still a lower end, log2(1999000 / 5.2983) or about 18.5 bits: with
	// fewer positions than that, a repeat would have been likely to show.
	auto [at_least, no_end] = study::collision_range(0, 2000);
	EXPECT_NEAR(at_least, std::log2(pairs / 5.2983), 0.02);
	EXPECT_FALSE(no_end) << "no repeat bounds the positions from above";

	// Many repeats: a narrow range round the truth.
	auto [many_low, many_high] = study::collision_range(4000, 20000);
	ASSERT_TRUE(many_high);
	// A Poisson count of 4000 is known to about 4 % either way at 99 %, which is roughly 0.12 bits
	// from end to end.
	EXPECT_LT(*many_high - many_low, 0.2);
	EXPECT_NEAR(study::collision_bits(16000, 20000), (many_low + *many_high) / 2, 0.05);
}

// Over many studies, the range holds the true number of positions about as
// often as it says: 99 times in 100.
TEST(Estimator, TheRangeHoldsTheTruthAsOftenAsItSays)
{
	// The seed is fixed, so the 200 studies are the same each time and the test cannot fail by
	// chance from one run to the next.
	std::mt19937_64 rng(17);
	const int studies = 200;
	int held = 0;
	for (int k = 0; k < studies; ++k) {
		std::vector<std::uint64_t> values;
		// 2000 draws from 2^17 pages give about 15 repeats on average, enough for most of the
		// studies to have a range with two ends.
		for (int j = 0; j < 2000; ++j)
			values.push_back(base + ((rng() >> 47) << 12));   // 2^17 pages
		Spread s = study::of_addresses(values, 64);
		ASSERT_TRUE(s.collision_low);
		// A missing upper end counts as holding the truth. The lower end is an optional compared
		// directly with a number, and an empty one would compare as smaller and pass, which is why
		// it is asserted first.
		held += s.collision_low <= 17.0 && (!s.collision_high || 17.0 <= *s.collision_high);
	}
	// At 99 % about 198 of the 200 ranges should hold 17 bits. The test asks for 190, which leaves
	// room for the spread of the count itself and still catches ranges that are much too narrow.
	EXPECT_GE(held, studies * 95 / 100);
}

// Runs as x86-64 Linux gives them: the program in 2^28 random pages, its data
// a fixed distance after its code, the heap a random distance of up to 1 GiB
// in pages after its data, the stack in its own 2^22 pages with the frame up
// to 8 KiB below the top.
std::vector<report::addresses>
x86_64_runs(std::size_t n, bool randomised)
{
	// The seed is the same for each call, so a shorter list is the beginning of a longer one: the
	// 3 runs made in one test are the first 3 of the 4096 in another. Adding or reordering a draw
	// in the loop changes the runs of all the tests that use them.
	std::mt19937_64 rng(64);
	std::vector<report::addresses> runs;
	for (std::size_t k = 0; k < n; ++k) {
		// 28 random bits of page number. Without randomisation the fixed part makes the program
		// start at 0x555555554000, the same address in each run.
		std::uint64_t program = 0x550000000000 + (randomised ? (rng() >> 36) << 12 : 0x5555554000);
		// 18 random bits of page number are added to the program's own address, so the heap moves
		// with the code and its distance from it spreads over 18 bits. The 0x2A0 keeps the first
		// block at a constant offset in its page.
		std::uint64_t heap = program + 0x5000 + (randomised ? (rng() >> 46) << 12 : 0x1000) + 0x2A0;
		std::uint64_t top = 0x7FF000000000 + (randomised ? (rng() >> 42) << 12 : 0xFFFF000);
		// Nine random bits times 16 put the frame up to 0x1FF0 bytes below the top. Together with
		// the 22 bits of pages this gives 2^22 * 256 positions of 16 bytes, the 30 bits expected
		// of the stack lines.
		std::uint64_t stack = top - (randomised ? (rng() >> 55) << 4 : 0x1B0) + 0xC;
		// In the order of the report's lines: code, static data, two heap blocks, two stack
		// variables. The constant gaps, +0x2FA8, +0x20 and -0x20, are what the tests of pairs look
		// for.
		runs.push_back({program + 0x1090, program + 0x1090 + 0x2FA8, heap, heap + 0x20, stack,
		    stack - 0x20});
	}
	return runs;
}

// The settings the texts and the JSON are compared with. The absent compat value has to show as
// "unknown" in the text and as null in the JSON. randomize_va_space stays 2 even with no_randomize
// set, so a study that says "off" must have taken it from that flag.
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

// Makes the 4096 runs and their study once for the whole suite. The tests share both through the
// static pointers, so they must leave them as they are: a test that needs other runs copies the
// list first.
class X86_64 : public testing::Test {
protected:
	static void
	SetUpTestSuite()
	{
		runs = new std::vector<report::addresses>(x86_64_runs(4096, true));
		// Built from the runs just made, so it has to come second. The 7 failures are not among
		// the runs, and the study adds them: 4096 reports of 4103 runs asked for.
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

// What the page of --html sets side by side: the first runs as they came,
// and for each bit how often it changed from one run to the next.
TEST_F(X86_64, TheFirstRunsAndHowOftenEachBitChanged)
{
	ASSERT_EQ(made->sample.size(), study::sample_runs);
	for (std::size_t k = 0; k < study::sample_runs; ++k)
		for (std::size_t i = 0; i < report::lines; ++i)
			EXPECT_EQ(made->sample[k][i], (*runs)[k][i]) << "run " << k << ", line " << i;
	// Counts the changes again from the runs themselves, bit by bit, and compares. A row compares
	// each run with the one before it, so 4096 runs give 4095 comparisons.
	for (std::size_t i = 0; i < report::lines; ++i) {
		const study::Row &r = made->rows[i];
		EXPECT_EQ(r.compared, runs->size() - 1);
		for (unsigned b = 0; b < 64; ++b) {
			std::size_t changed = 0;
			// Starts at 1 because run 0 has no predecessor. The exclusive or leaves a 1 where the
			// two addresses differ, and the shift brings bit b down to be added.
			for (std::size_t k = 1; k < runs->size(); ++k)
				changed += (((*runs)[k][i] ^ (*runs)[k - 1][i]) >> b) & 1;
			EXPECT_EQ(r.bit_changes[b], changed) << r.name << ", bit " << b;
		}
	}
	// The code's offset in its page never changes.
	for (unsigned b = 0; b < 12; ++b)
		EXPECT_EQ(made->rows[report::text].bit_changes[b], 0u) << "bit " << b;
	nlohmann::json page = study::json_with_sample(*made);
	EXPECT_EQ(page["sample"]["runs"].size(), study::sample_runs);
	EXPECT_EQ(page["sample"]["runs"][3][report::heap_2], hex((*runs)[3][report::heap_2]));
	EXPECT_EQ(page["sample"]["bits"][report::text]["changed"].size(), 64u);
	// The page's JSON and the plain one must agree on the rows, so that a reader of either sees
	// the same figures.
	EXPECT_EQ(page["rows"], nlohmann::json::parse(study::json(*made))["rows"]);
}

TEST_F(X86_64, EachLineSpreadsAsMadeUp)
{
	const study::Study &s = *made;
	EXPECT_EQ(s.runs, 4096u);
	EXPECT_NEAR(s.rows[text].spread.span_bits, 28, 0.01);
	EXPECT_NEAR(s.rows[static_data].spread.span_bits, 28, 0.01);
	EXPECT_NEAR(s.rows[heap_1].spread.span_bits, 28, 0.02);
	// 22 bits of pages and 8 bits for the 256 steps of 16 bytes in a page. The frame's offset
	// below the top reaches over two pages, which widens the span by next to nothing.
	EXPECT_NEAR(s.rows[stack_1].spread.span_bits, 30, 0.02);
	std::uint64_t lowest = ~std::uint64_t{0};
	for (const report::addresses &run : *runs)
		lowest = std::min(lowest, run[text]);
	EXPECT_EQ(s.rows[text].spread.lowest, lowest);
}

// A constant distance is one distinct value, and one position is log2(1) = 0 bits, however far the
// two addresses themselves move.
TEST_F(X86_64, LinesAConstantApartMakeAPairOfNothing)
{
	for (const auto &[a, b] : report::within_region) {
		EXPECT_EQ(made->pairs[a][b].distinct, 1u) << a << " " << b;
		EXPECT_EQ(made->pairs[a][b].span_bits, 0) << a << " " << b;
	}
	EXPECT_EQ(made->pairs[text][static_data].lowest, 0x2FA8u);
	// A pair holds the second line minus the first, so the order of the indices decides the sign:
	// the second stack line lies 0x20 below the first and the difference wraps to minus(0x20).
	EXPECT_EQ(made->pairs[stack_1][stack_2].lowest, minus(0x20));
	// Different lines of the same groups a constant apart too.
	EXPECT_EQ(made->pairs[static_data][heap_1].span_bits,
	    made->pairs[text][heap_1].span_bits);
}

TEST_F(X86_64, UnrelatedLinesMakeAPairAtLeastTheLargerOfTheTwo)
{
	for (report::line a : {text, heap_1})
		for (report::line b : {stack_1, stack_2}) {
			// When two addresses move independently, their difference takes at least as many
			// positions as the one that moves more, since each value of the other merely shifts
			// the whole range.
			double larger = std::max(made->rows[a].spread.span_bits, made->rows[b].spread.span_bits);
			EXPECT_GE(made->pairs[a][b].span_bits, larger) << a << " " << b;
		}
	// Tied lines are not unrelated: the heap is the code plus 18 bits.
	EXPECT_NEAR(made->pairs[text][heap_1].span_bits, 18, 0.01);
}

TEST_F(X86_64, TheStripShowsWhichBitsChange)
{
	// bits 12 to 39 change; the rest are those of the lowest address
	std::string expected = std::bitset<64>(0x550000001090).to_string();
	// The string begins with bit 63, so bit 39 is at index 24 and the 28 stars reach down to bit
	// 12 at index 51. The bits above keep the 0x55 of the base and those below the 0x090 of the
	// page offset.
	expected.replace(64 - 40, 28, 28, '*');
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
	// The text wraps its sentences, so a phrase may have a line end inside it. Turning the line
	// ends into blanks lets the search find it wherever it was broken.
	std::string joined = out;
	std::replace(joined.begin(), joined.end(), '\n', ' ');
	// Even if each run gave a different address, 4096 runs could not show more than log2(4096) =
	// 12 bits, however wide the span.
	EXPECT_NE(joined.find("4096 runs show at most 12.0 bits of min-entropy"), std::string::npos) << out;
	EXPECT_EQ(out.find("not one distance"), std::string::npos) << out;
	// a row per line with its strip, and a matrix row from TEXT: what is
	// left of each column once TEXT is known, never above the column's own
	std::string strip = study::bit_strip(made->rows[stack_1].spread, 64);
	EXPECT_NE(out.find("\nSTACK 1        " + strip + "\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\n 1 TEXT             -  0.0 18.0 18.0 30.0 30.0\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\n 5 STACK 1       28.0 28.0 28.0 28.0    -  0.0\n"), std::string::npos) << out;
}

// What is left of an address once another is known is never more than it
// has alone, though the difference may spread over more.
TEST_F(X86_64, WhatIsLeftIsNeverAboveTheRowsOwn)
{
	// The order of the arguments matters: bits_left takes the study, then the line looked for,
	// then the line already known.
	for (std::size_t a = 0; a < made->rows.size(); ++a)
		for (std::size_t b = 0; b < made->rows.size(); ++b)
			EXPECT_LE(*study::bits_left(*made, b, a), made->rows[b].spread.span_bits) << a << " " << b;
	// The code moves over 2^28 pages, 2^40 bytes, and the stack in steps of 16, so their
	// difference has about 2^40 / 16 = 2^36 positions. Knowing the code still leaves no more than
	// the stack's own 30 bits, hence the smaller of the two is what counts.
	EXPECT_NEAR(made->pairs[text][stack_1].span_bits, 36, 0.05);
	EXPECT_NEAR(*study::bits_left(*made, stack_1, text), 30, 0.05);
	EXPECT_NEAR(*study::bits_left(*made, text, stack_1), 28, 0.05);
	EXPECT_NEAR(*study::bits_left(*made, heap_1, text), 18, 0.05);

	nlohmann::json j = nlohmann::json::parse(study::json(*made));
	// Without this flag the loop would pass in silence if the pair were missing from the JSON or
	// its names were spelt otherwise.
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
	// A program name of 300 letters without a blank, and a variable nearly as awkward, cannot be
	// wrapped at a word's end, so the header has to find another way to keep within the width.
	study::Subject subject = {"/home/someone/" + std::string(300, 'p'),
	    {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2", "GLIBC_TUNABLES=" + std::string(150, 't')}};
	std::vector<study::Run> mapped;
	for (const report::addresses &run : *runs) {
		study::Run r;
		r.lines = run;
		r.mapped = true;
		// Gives each place a value of its own, a page apart, so that no row of the places is left
		// out of the text being measured.
		for (std::size_t p = 0; p < study::places; ++p)
			r.places[p] = run[stack_1] + (p << 12);
		// The mapping's start is the heap address rounded down to its page. kept_name stands
		// between the long name and the Holder, and the tables then have to fit whatever it
		// returns.
		r.holders[heap_1] = study::Holder{run[heap_1] & ~std::uint64_t{0xFFF},
		    study::kept_name("a mapping named " + std::string(120, 'm'))};
		mapped.push_back(r);
	}
	std::string out = study::text(study::make_study(mapped, {{"wrote no report", 7}},
	    made_up_kernel(false), 64, subject));
	std::istringstream lines(out);
	std::size_t count = 0;
	for (std::string line; std::getline(lines, line); ++count)
		EXPECT_LE(line.size(), 100u) << line;
	// Shows that the loop above measured a full report; an empty text would have no line over 100
	// columns either.
	EXPECT_GT(count, 40u) << out;
	EXPECT_NE(out.find("libjemalloc.so.2"), std::string::npos) << out;

	// and no name is cut in two at a line's end
	for (const study::Study &s : {*made, study::make_study(mapped, {}, made_up_kernel(false), 64)}) {
		std::string text = study::text(s);
		for (const char *cut : {"HEAP\n1", "HEAP\n2", "STACK\n1", "STACK\n2", "STATIC\nDATA", "C\nlibrary",
		         "stack\ntop"})
			EXPECT_EQ(text.find(cut), std::string::npos) << cut << " in:\n" << text;
	}
}

TEST_F(X86_64, TextMarksADistanceThatIsNotOne)
{
	// Works on a copy, as the suite shares the original. Moving the second heap block of one run
	// by 0x30 makes two distances, 0x20 and 0x50, and a single run out of 4096 must be enough to
	// mark the row. The stack's row has to stay unmarked.
	std::vector<report::addresses> changed = *runs;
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
	// The two counts differ by the failures: 4103 runs were asked for and 4096 of them gave a
	// report.
	EXPECT_EQ(j.at("reports"), 4096);
	EXPECT_EQ(j.at("randomisation"), "on");
	EXPECT_EQ(j.at("kernel").at("release"), "6.1.0-made-up");
	EXPECT_EQ(j.at("kernel").at("mmap_rnd_bits"), 28);
	EXPECT_TRUE(j.at("kernel").at("mmap_rnd_compat_bits").is_null());
	EXPECT_EQ(j.at("failed"), nlohmann::json({{"wrote no report", 7}}));

	const nlohmann::json &rows = j.at("rows");
	ASSERT_EQ(rows.size(), report::lines);
	for (std::size_t i = 0; i < report::lines; ++i) {
		const nlohmann::json &l = rows[i];
		const Spread &own = made->rows[i].spread;
		// the two HEAP and the two STACK lines told apart by name
		EXPECT_EQ(l.at("name"), study::name(report::line(i)));
		EXPECT_EQ(l.at("label"), report::labels[i]);
		EXPECT_EQ(l.at("runs"), 4096);
		EXPECT_EQ(l.at("distinct"), own.distinct);
		for (const char *key : {"changing_bits", "lowest", "highest"}) {
			std::string hex = l.at(key);
			EXPECT_EQ(hex.substr(0, 2), "0x") << hex;
		}
		// Addresses are written as hexadecimal strings and read back here at their full 64 bits.
		// As JSON numbers they could lose low bits in readers that hold numbers as doubles, which
		// are exact up to 2^53.
		EXPECT_EQ(std::stoull(l.at("lowest").get<std::string>(), nullptr, 16), own.lowest);
		EXPECT_EQ(std::stoull(l.at("highest").get<std::string>(), nullptr, 16), own.highest);
		EXPECT_EQ(std::stoull(l.at("changing_bits").get<std::string>(), nullptr, 16), own.changing);
		EXPECT_DOUBLE_EQ(l.at("span_bits").get<double>(), own.span_bits);
		// the collision estimate with what it rests on
		const nlohmann::json &c = l.at("collision");
		EXPECT_EQ(c.at("repeats"), own.repeats) << c;
		EXPECT_EQ(c.at("bits").is_null(), !own.collision_bits) << c;
		EXPECT_TRUE(c.at("low_bits").is_number()) << c;
	}
	EXPECT_EQ(rows[0].at("name"), "TEXT");
	EXPECT_EQ(rows[2].at("name"), "HEAP 1");
	EXPECT_EQ(rows[3].at("name"), "HEAP 2");
	EXPECT_EQ(rows[5].at("name"), "STACK 2");
	const nlohmann::json &pairs = j.at("pairs");
	// Six lines make 6 * 5 / 2 = 15 pairs, each given once with the earlier line as a.
	ASSERT_EQ(pairs.size(), 15u);
	// Walks the list in step with the two loops, so the order is checked as well: 0 to 4 are TEXT
	// with the lines after it, and 5 is STATIC DATA with HEAP 1.
	std::size_t k = 0;
	for (std::size_t a = 0; a < report::lines; ++a)
		for (std::size_t b = a + 1; b < report::lines; ++b, ++k) {
			const nlohmann::json &p = pairs[k];
			EXPECT_EQ(p.at("a"), study::name(report::line(a)));
			EXPECT_EQ(p.at("b"), study::name(report::line(b)));
			EXPECT_EQ(p.at("distinct"), made->pairs[a][b].distinct);
			EXPECT_EQ(std::stoull(p.at("changing_bits").get<std::string>(), nullptr, 16),
			    made->pairs[a][b].changing);
			EXPECT_DOUBLE_EQ(p.at("difference_bits").get<double>(), made->pairs[a][b].span_bits);
		}

	// the first runs as they were, row by row, for a reader to compare two
	EXPECT_EQ(j.at("format"), 3);
	EXPECT_EQ(j.at("kind"), "study");
	const nlohmann::json &sample = j.at("sample").at("runs");
	ASSERT_EQ(sample.size(), 20u);
	for (std::size_t r = 0; r < sample.size(); ++r) {
		ASSERT_EQ(sample[r].size(), report::lines);
		for (std::size_t i = 0; i < report::lines; ++i)
			EXPECT_EQ(std::stoull(sample[r][i].get<std::string>(), nullptr, 16), (*runs)[r][i]) << r << " " << i;
	}
	// With fewer runs than the sample holds, all of them are given and nothing is filled in.
	EXPECT_EQ(nlohmann::json::parse(study::json(study::make_study(x86_64_runs(3, true), {},
	    made_up_kernel(false), 64))).at("sample").at("runs").size(), 3u);
}

// A study of more distinct values than it keeps says which of its figures
// are estimates, and only those.
TEST(Sampled, SaysWhichFiguresAreEstimates)
{
	// 20000 runs over 2^28 pages hardly repeat an address, so the moving rows hold more different
	// values than a study keeps. The distance from TEXT to STATIC DATA takes one value, so its
	// figures stay exact and carry no mark.
	const study::Study many = study::make_study(x86_64_runs(20000, true), {}, made_up_kernel(false), 64);
	const std::string text = study::text(many);
	EXPECT_NE(text.find("\nTEXT            ~"), std::string::npos) << text;
	EXPECT_NE(text.find("the figures marked ~ are estimated from a sample"), std::string::npos) << text;
	EXPECT_NE(text.find("TEXT to STATIC DATA           1  +0x2FA8"), std::string::npos) << text;
	nlohmann::json j = nlohmann::json::parse(study::json(many));
	EXPECT_GT(j["rows"][0]["sampled_bits"], 0) << j["rows"][0];
	// A sampled row's repeats are counted in the runs its sample kept, one
	// in 2^sampled_bits of them, and the JSON says how many those were.
	const nlohmann::json &collision = j["rows"][0]["collision"];
	ASSERT_TRUE(collision.is_object()) << j["rows"][0];
	std::size_t kept = collision["sample_runs"], kept_repeats = collision["sample_repeats"];
	// The runs a sample is expected to keep: 20000 halved once for each sampled bit, so 2500 for 3
	// bits. Which values are kept is a matter of chance, so the test allows 20 % either way.
	double share = std::ldexp(20000.0, -j["rows"][0]["sampled_bits"].get<int>());
	EXPECT_GT(kept, share * 0.8) << collision;
	EXPECT_LT(kept, share * 1.2) << collision;
	EXPECT_LE(kept_repeats, kept) << collision;
	// An exact pair leaves the key out altogether instead of giving 0, so a reader has to test for
	// its presence.
	EXPECT_FALSE(j["pairs"][0].contains("sampled_bits")) << j["pairs"][0];
	EXPECT_EQ(study::text(study::make_study(x86_64_runs(2000, true), {}, made_up_kernel(false), 64)).find('~'),
	    std::string::npos);
}

// A study of runs that wrote no report has no figures to show: none made up.
TEST(Empty, ShowsNoFigure)
{
	// make_study takes either whole runs with their maps or the bare six addresses. Both ways in
	// have to cope with an empty list.
	for (bool mapped : {false, true}) {
		SCOPED_TRACE(mapped);
		study::Study s = mapped ? study::make_study(std::vector<study::Run>{}, {{"wrote no report", 5}},
		                              made_up_kernel(false), 64)
		                        : study::make_study(std::vector<report::addresses>{},
		                              {{"wrote no report", 5}}, made_up_kernel(false), 64);
		std::string out = study::text(s);
		EXPECT_NE(out.find("5 runs, 0 with a report"), std::string::npos) << out;
		EXPECT_NE(out.find("there are no figures"), std::string::npos) << out;
		// None of these may appear anywhere in the text, the header included. Changing the made-up
		// kernel's release to one that contains "0.0", for instance, would make this fail for no
		// good reason.
		for (const char *made_up : {"0x0", "0.0", "entropy", "lowest", "distinct"})
			EXPECT_EQ(out.find(made_up), std::string::npos) << made_up << " in:\n" << out;

		nlohmann::json j = nlohmann::json::parse(study::json(s));
		ASSERT_EQ(j.at("rows").size(), report::lines);
		// The rows are still there, one for each line, with 0 runs and null figures. A script can
		// go through them as usual but must expect the nulls.
		for (const nlohmann::json &row : j.at("rows")) {
			EXPECT_EQ(row.at("runs"), 0) << row;
			for (const char *key : {"lowest", "highest", "changing_bits", "span_bits", "collision"})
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
	// The byte 0xFF cannot occur in UTF-8, and the JSON library refuses to write such a string by
	// default. The quotation marks and angle brackets try the ordinary escaping. Parsing the
	// result back is the proof that it is valid.
	std::string out = study::json(
	    study::make_study(runs, {{"wrote \"\xff\" <&>", 1}}, made_up_kernel(true), 64));
	nlohmann::json j = nlohmann::json::parse(out);
	EXPECT_EQ(j.at("randomisation"), "off");
	EXPECT_EQ(j.at("failed").size(), 1u);
	// No Subject was given: the program is then null, while the environment is an empty list and
	// not null.
	EXPECT_TRUE(j.at("program").is_null());
	EXPECT_EQ(j.at("environment"), nlohmann::json::array());
}

// The header and the JSON say what was studied, and with which variables.
TEST(Json, SaysWhatWasStudied)
{
	// The quotation marks in the name are treated differently in the two outputs: the JSON gives
	// the name back exactly, and the text, which puts quotes of its own round it, writes each one
	// as \x22.
	study::Subject subject = {"/opt/bin/report \"odd\"", {"LD_PRELOAD=/lib/libjemalloc.so.2", "A=b c"}};
	study::Study s = study::make_study(x86_64_runs(5, true), {}, made_up_kernel(false), 64, subject);
	nlohmann::json j = nlohmann::json::parse(study::json(s));
	EXPECT_EQ(j.at("program"), subject.program);
	EXPECT_EQ(j.at("environment"), nlohmann::json(subject.environment));
	std::string out = study::text(s);
	// Searching backwards from position 0 can match at the beginning alone, so this says that the
	// text starts with the program's line.
	EXPECT_EQ(out.rfind("program: \"/opt/bin/report \\x22odd\\x22\"\n", 0), 0u) << out;
	EXPECT_NE(out.find("\nenvironment: the tool's own, and \"LD_PRELOAD=/lib/libjemalloc.so.2\" and \"A=b c\"\n"),
	    std::string::npos) << out;
	EXPECT_NE(study::text(study::make_study(x86_64_runs(5, true), {}, made_up_kernel(false), 64))
	              .find("environment: as the tool's own, nothing added\n"),
	    std::string::npos);
}

#ifdef HAVE_LIBXML2
// Reads a drawing back with an XML parser and counts its elements by XPath, so the tests depend on
// the classes and the words in the drawing and not on its layout. The fixture owns the document
// and the context made from it.
class Svg : public testing::Test {
protected:
	void
	Read(const std::string &svg)
	{
		// A test may read several drawings in turn; this frees the one before. It works on the
		// first call too, because libxml2's free functions accept null.
		TearDown();
		doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "study.svg", nullptr,
		    XML_PARSE_NONET);
		ASSERT_NE(doc, nullptr) << "not well-formed:\n" << svg;
		xpath = xmlXPathNewContext(doc);
		(void)xmlXPathRegisterNs(xpath, BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
	}

	void
	TearDown() override
	{
		// The context refers to the document, so it goes first. Both pointers are then cleared
		// because googletest calls TearDown once more after the test, and without that a second
		// call would free them twice.
		xmlXPathFreeContext(xpath);
		xmlFreeDoc(doc);
		xpath = nullptr;
		doc = nullptr;
	}

	double
	Number(const char *expression)
	{
		xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression, xpath);
		// An expression that cannot be evaluated gives -1, which no count can equal, so a mistake
		// in it fails the test instead of passing for zero.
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
		// The made-up runs have 48-bit addresses. Keeping the low 32 bits makes them fit the
		// narrower study without changing which of those bits move.
		if (bits == 32)
			for (report::addresses &run : runs)
				for (std::uint64_t &address : run)
					address &= 0xFFFFFFFF;
		study::Study s = study::make_study(runs, {}, made_up_kernel(false), bits);
		Read(study::svg(s));
		double changing = 0, fixed_1 = 0;
		for (const study::Row &row : s.rows) {
			const Spread &l = row.spread;
			changing += static_cast<double>(std::bitset<64>(l.changing).count());
			fixed_1 += static_cast<double>(std::bitset<64>(l.fixed_1).count());
		}
		// a cell per bit of each line, and one of each kind in the legend
		EXPECT_EQ(Number("count(//s:rect[@class='changing'])"), changing + 1);
		EXPECT_EQ(Number("count(//s:rect[@class='fixed1'])"), fixed_1 + 1);
		// With six lines this is 387 cells at 64 bits and 195 at 32, the 3 being the legend's. The
		// 30 pairs are 6 * 5: the drawing shows each pair both ways round, unlike the JSON's 15.
		EXPECT_EQ(Number("count(//s:rect[@class='changing' or @class='fixed0' or @class='fixed1'])"),
		    6 * bits + 3);
		// every line against every other, and the shades of the legend
		EXPECT_EQ(Number("count(//s:rect[@class='pair'])"), 30);
		EXPECT_EQ(Number("count(//s:rect[@class='shade'])"), 5);
		EXPECT_EQ(Number("count(//s:text[contains(., 'TEXT and STATIC DATA move as one')])"), 1);
	}
}

TEST_F(Svg, AnEmptyStudyDrawsNoFigure)
{
	Read(study::svg(study::make_study(std::vector<report::addresses>{}, {{"wrote no report", 4}},
	    made_up_kernel(false), 64)));
	// With no report even the legend's cells must be absent, so the count is 0 and not 3.
	EXPECT_EQ(Number("count(//s:rect[@class='pair' or @class='changing' or @class='fixed0' or @class='fixed1'])"), 0);
	EXPECT_EQ(Number("count(//s:text[contains(., 'bits')])"), 1) << "the kernel's mmap_rnd_bits alone";
	EXPECT_EQ(Number("count(//s:text[contains(., 'there are no figures')])"), 1);
}

TEST_F(Svg, EscapesWhatItIsGiven)
{
	std::vector<report::addresses> runs = x86_64_runs(3, true);
	Read(study::svg(study::make_study(runs, {{"wrote \"\xff\" <&>", 2}},
	    made_up_kernel(false), 64)));
	// The parser has already turned the entities back into characters, so an exact match shows
	// that they were escaped once and not twice. The bad byte appears as the four characters \xFF.
	// Three reports and two failures make the 5 runs.
	EXPECT_EQ(Number("count(//s:text[. = '2 of 5 runs wrote \"\\xFF\" <&>'])"), 1);
}
#else
// Stands in for the fixture above when libxml2 is missing. The test names below must match those
// above, so that both builds list the same tests and this one reports them as skipped.
class Svg : public testing::Test {
protected:
	void
	SetUp() override
	{
		// A skip in SetUp keeps googletest from running the body of the test.
		GTEST_SKIP() << "no XML parser for this target: the SVG is read back in the build machine's own tests";
	}
};

TEST_F(Svg, DrawsACellPerBitAndPerPair) {}
TEST_F(Svg, AnEmptyStudyDrawsNoFigure) {}
TEST_F(Svg, EscapesWhatItIsGiven) {}
#endif

// A set of runs with the phrases its findings must contain and those they must not. The second
// list matters as much as the first: it catches a study that draws a conclusion its runs do not
// support.
struct Findings {
	const char *name;
	std::vector<report::addresses> runs;
	bool no_randomize;
	std::vector<const char *> said, not_said;
	std::vector<const char *> text_said{}, text_not_said{};   // of the text beside them
};

class Finding : public testing::TestWithParam<Findings> {};

TEST_P(Finding, SaysWhatALearnerTakesAway)
{
	const Findings &f = GetParam();
	study::Study s = study::make_study(f.runs, {}, made_up_kernel(f.no_randomize), 64);
	std::string all;
	// The line end keeps the sentences apart, so a phrase cannot be found across the end of one
	// and the start of the next.
	for (const std::string &sentence : s.findings)
		all += sentence + "\n";
	for (const char *part : f.said)
		EXPECT_NE(all.find(part), std::string::npos) << part << " in:\n" << all;
	for (const char *part : f.not_said)
		EXPECT_EQ(all.find(part), std::string::npos) << part << " in:\n" << all;
	const std::string text = study::text(s);
	for (const char *part : f.text_said)
		EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
	for (const char *part : f.text_not_said)
		EXPECT_EQ(text.find(part), std::string::npos) << part << " in:\n" << text;
}


// Turns the runs into those of a program loaded at a fixed address. The list is taken by value, so
// the caller's runs stay as they were.
std::vector<report::addresses>
fixed_program(std::vector<report::addresses> runs)
{
	for (report::addresses &run : runs) {
		// The heap is moved by as much as the code will be, which keeps its distance from the code
		// and leaves it 18 bits of its own. Both heap lines have to be moved before the code's
		// address is overwritten two lines down, since the amount is computed from it.
		run[heap_1] -= run[text] - 0x401136;
		run[heap_2] -= run[text] - 0x401136;
		run[text] = 0x401136;
		run[static_data] = 0x404028;
	}
	return runs;
}

// Runs whose heap lands on the positions given, the rest as x86_64_runs.
std::vector<report::addresses>
with_heap(const std::vector<std::uint64_t> &heaps)
{
	// The heap no longer depends on the code here, as it comes from the list and the other lines
	// keep their random places. The second block follows at +0x20, so the two heap lines still
	// move as one.
	std::vector<report::addresses> runs = x86_64_runs(heaps.size(), true);
	for (std::size_t k = 0; k < runs.size(); ++k) {
		runs[k][heap_1] = heaps[k];
		runs[k][heap_2] = heaps[k] + 0x20;
	}
	return runs;
}

// Runs whose heap repeats n values of 500 once each.
std::vector<report::addresses>
heap_repeating(std::size_t n)
{
	// Starts from 512 different pages, cuts them to 500 - n and adds the first n again, so there
	// are 500 values with exactly n repeats. n may be 250 at most, or there would not be n values
	// to copy. With n = 10 the span is 490 pages, 8.9 bits, from which even draws would repeat far
	// more than ten times.
	std::vector<std::uint64_t> v = page_grid(base, 9);
	v.resize(500 - n);
	for (std::size_t k = 0; k < n; ++k)
		v.push_back(v[k]);
	return with_heap(v);
}

// n draws, from positions pages apart: all 2^bits of them, or 2^used of
// them scattered over the 2^bits.
std::vector<std::uint64_t>
drawn(std::size_t n, unsigned bits, unsigned used, std::uint64_t seed)
{
	std::mt19937_64 rng(seed);
	std::vector<std::uint64_t> positions;
	// With used equal to bits the positions are all the pages from 0 to 2^bits - 1. Otherwise they
	// are 2^used random page numbers below 2^bits, so the values spread as wide but come from far
	// fewer places and repeat more often.
	for (std::uint64_t j = 0; j < (std::uint64_t{1} << used); ++j)
		positions.push_back(used == bits ? j : rng() >> (64 - bits));
	positions.push_back(0);
	positions.push_back((std::uint64_t{1} << bits) - 1);   // the span's ends seen
	// The two ends are always the first two values, so the span is exactly the bits asked for
	// whatever the random draws give. The caller must ask for at least two values.
	std::vector<std::uint64_t> out = {base + (positions[positions.size() - 2] << 12),
	    base + (positions.back() << 12)};
	// The draws leave out the last two entries, the ends added above, which would otherwise be
	// drawn in addition to the positions meant.
	while (out.size() < n)
		out.push_back(base + (positions[rng() % (positions.size() - 2)] << 12));
	return out;
}

// Each row is a situation with a conclusion of its own. In the randomised one the heap's distance
// from the code spreads over 18 bits against the 28 of the heap itself, so the two are tied; the
// stack's distance spreads over more than its own 30 bits, so nothing is gained by knowing the
// code, and the 36.0 must not be quoted.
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
        Findings{"no run", {}, false, {"No run wrote a report"}, {"took one value"}},
        // Two repeats in 500 runs say nothing of the positions.
        Findings{"a handful of repeats", with_heap([] {
            std::vector<std::uint64_t> v = page_grid(base, 9);
            v.resize(498);
            // With the entry after it, this adds two values already in the list, so 498 different
            // pages give 500 runs and 2 repeats.
            v.push_back(v[3]);
            v.push_back(v[7]);
            return v;
        }()), false,
            {"HEAP 1 repeated a value 2 times in 500 runs: too few repeats to tell"},
            {"more often than its span", "agree with its span"}},
        // Nine repeats are still too few; ten are enough to judge by.
        Findings{"nine repeats", heap_repeating(9), false,
            {"HEAP 1 repeated a value 9 times in 500 runs: too few repeats to tell"},
            {"HEAP 1 repeats values", "HEAP 1's 9 repeats"},
            {"HEAP 1               9  13.7 (12.6 to 15.3): too few repeats to tell"}, {}},
        Findings{"ten repeats", heap_repeating(10), false, {"HEAP 1 repeats values less often than even draws from its span's 8.9 bits would: 10 repeats in 500 runs"},
            {"too few repeats"}, {"HEAP 1              10  "}, {"too few repeats to tell"}},
        // Three repeats in 500 runs over 2^20 pages are unlikely, but still
        // a handful: the study says so, and concludes nothing.
        Findings{"a handful, the span above their range", with_heap([] {
            // 500 even draws from 2^20 pages would repeat about 0.12 times on average, so three
            // repeats are more than the span suggests. The copies are taken from entries 10, 20
            // and 30, clear of the two ends at the front.
            std::vector<std::uint64_t> v = drawn(497, 20, 20, 9);
            v.push_back(v[10]);
            v.push_back(v[20]);
            v.push_back(v[30]);
            return v;
        }()), false,
            {"HEAP 1 repeated a value 3 times in 500 runs: too few repeats to tell",
                "though the span lies above that range: more runs would tell"},
            {"more often than its span", "agree with its span"}},
        // 2^12 positions scattered over a span of 2^20 pages: the repeats
        // show that the span overstates them.
        Findings{"fewer positions than the span", with_heap(drawn(4000, 20, 12, 5)), false,
            {"HEAP 1 repeats values more often than its span allows", "fewer than the span's 20.0"},
            {"too few repeats", "agree with its span"}},
        Findings{"as many positions as the span", with_heap(drawn(4000, 12, 12, 6)), false,
            {"HEAP 1's ", "repeats in 4000 runs agree with its span", "against the span's 12.0"},
            {"too few repeats", "more often than"}}),
    CaseName());

// A run's map and stat as the kernel writes them, the program's name
// holding a parenthesis and blanks.
const char *const dynamic_maps =
    "55d8a4965000-55d8a4966000 r--p 00000000 fe:01 1234 /home/u/address_report\n"
    "55d8a4966000-55d8a4967000 r-xp 00001000 fe:01 1234 /home/u/address_report\n"
    "55d8a4969000-55d8a496a000 rw-p 00003000 fe:01 1234 /home/u/address_report\n"
    "55d8a498a000-55d8a49ab000 rw-p 00000000 00:00 0 [heap]\n"
    "7f467fc1a000-7f467fc1d000 rw-p 00000000 00:00 0 \n"
    "7f467fc1d000-7f467fc43000 r--p 00000000 fe:01 99 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "7f467fc43000-7f467fd99000 r-xp 00026000 fe:01 99 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "7f467fdf2000-7f467fdff000 rw-p 00000000 00:00 0 \n"
    "7f467fe0c000-7f467fe10000 r--p 00000000 00:00 0 [vvar]\n"
    "7f467fe12000-7f467fe14000 r-xp 00000000 00:00 0 [vdso]\n"
    "7f467fe14000-7f467fe15000 r--p 00000000 fe:01 98 /usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2\n"
    "7f467fe15000-7f467fe3b000 r-xp 00001000 fe:01 98 /usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2\n"
    "7ffc67058000-7ffc67079000 rw-p 00000000 00:00 0 [stack]\n";

// Fields 1 to 52; start_brk is 47, arg_start 48, env_start 50.
std::string
stat_line(const std::string &name, std::uint64_t brk, std::uint64_t arg, std::uint64_t env)
{
	// The state letter after the name is field 3, so the numbers begin with 4. A name such as "a)
	// b (c" has a closing parenthesis of its own, and a reader that stops at the first one
	// miscounts the fields from there.
	std::string out = "4242 (" + name + ") t";
	// Each field not asked for holds its own number. A reader that is one field off gets 49 for
	// arg_start, say, instead of something that looks like an address.
	for (int field = 4; field <= 52; ++field)
		out += " " + std::to_string(field == 47 ? brk : field == 48 ? arg : field == 50 ? env : field);
	return out + "\n";
}

// Each address lies in a mapping of the map above: the code in the r-xp one of the program, the
// data in its rw-p one, the blocks in [heap] and the variables in [stack].
const report::addresses dynamic_lines = {0x55d8a4966139, 0x55d8a4969010, 0x55d8a498a2a0,
    0x55d8a498a2c0, 0x7ffc6707707c, 0x7ffc6707704c};

TEST(Places, ReadFromTheMapAndTheStat)
{
	study::Run run = study::mapped_run(dynamic_lines, parse_maps(dynamic_maps),
	    stat_line("a) b (c", 0x55d8a498a000, 0x7ffc67078f1d, 0x7ffc67078f3f));
	ASSERT_TRUE(run.mapped);
	// In the order of the places. A library's place is the start of its first mapping, not of its
	// executable one; the stack's is the end of its mapping. Of the two unnamed mappings above the
	// heap the lower one, 0x7f467fc1a000, is wanted.
	const study::Places want = {0x7f467fc1d000, 0x7f467fe14000, 0x7f467fe12000, 0x7f467fc1a000,
	    0x55d8a498a000, 0x7ffc67079000, 0x7ffc67078f1d, 0x7ffc67078f3f};
	for (std::size_t p = 0; p < study::places; ++p) {
		ASSERT_TRUE(run.places[p]) << study::place_names[p];
		EXPECT_EQ(*run.places[p], *want[p]) << study::place_names[p] << std::hex << " " << *run.places[p];
	}
	// the same from the map's text, read a line at a time; and the C
	// library's and the loader's files, with the bytes their mappings span
	std::vector<Mapping> held;
	study::Run by_line = study::mapped_run(dynamic_lines, dynamic_maps,
	    stat_line("a) b (c", 0x55d8a498a000, 0x7ffc67078f1d, 0x7ffc67078f3f), held);
	for (std::size_t p = 0; p < study::places; ++p) {
		ASSERT_TRUE(by_line.places[p]) << study::place_names[p];
		EXPECT_EQ(*by_line.places[p], *want[p]) << study::place_names[p];
	}
	for (const study::Run *r : {&run, &by_line}) {
		EXPECT_EQ(r->library_path[study::c_library], "/usr/lib/x86_64-linux-gnu/libc.so.6");
		// From the start of the file's first mapping to the end of its last: 0x17C000 bytes here,
		// and 0x27000 for the loader below.
		EXPECT_EQ(r->library_size[study::c_library], 0x7f467fd99000u - 0x7f467fc1d000u);
		EXPECT_EQ(r->library_path[study::loader], "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2");
		EXPECT_EQ(r->library_size[study::loader], 0x7f467fe3b000u - 0x7f467fe14000u);
	}
	EXPECT_EQ(run.holders[text]->name, "address_report");
	EXPECT_EQ(run.holders[heap_1]->name, "[heap]");
	// Two blocks share a mapping when their holders start at the same address. The names alone
	// would not tell, since two different anonymous mappings have the same one.
	EXPECT_EQ(run.holders[heap_1]->start, run.holders[heap_2]->start);
	EXPECT_EQ(run.holders[stack_2]->name, "[stack]");

	// a name as long as a file's may be is kept short, and once
	std::string long_name = "/tmp/" + std::string(255, 'n');
	std::string maps = "55d8a4966000-55d8a4967000 r-xp 00001000 fe:01 1234 " + long_name + "\n";
	study::Run first = study::mapped_run(dynamic_lines, parse_maps(maps), "");
	study::Run second = study::mapped_run(dynamic_lines, parse_maps(maps), "");
	EXPECT_EQ(first.holders[text]->name, std::string(64, 'n'));
	// The pointers are compared, not just the letters: both runs must refer to the same stored
	// name, so that a study of many runs does not hold a copy for each.
	EXPECT_EQ(first.holders[text]->name.data(), second.holders[text]->name.data());
}

TEST(Places, AProgramWithoutThemHasNone)
{
	// linked statically, brk not used, and a kernel that will not say
	const char *static_maps =
	    "400000-401000 r--p 00000000 fe:01 7 /home/u/static_report\n"
	    "401000-47f000 r-xp 00001000 fe:01 7 /home/u/static_report\n"
	    "4c5000-4cb000 rw-p 000c4000 fe:01 7 /home/u/static_report\n"
	    "7ffe1d1a8000-7ffe1d1ac000 r--p 00000000 00:00 0 [vvar]\n"
	    "7ffe1d1ac000-7ffe1d1ae000 r-xp 00000000 00:00 0 [vdso]\n"
	    "7ffe1d1b0000-7ffe1d1d1000 rw-p 00000000 00:00 0 [stack]\n";
	// The six lines belong to the other program, so the heap addresses are in none of these
	// mappings. The zeros in the stat have to be read as no answer, not as places at address 0.
	study::Run run = study::mapped_run(dynamic_lines, parse_maps(static_maps), stat_line("s", 0, 0, 0));
	for (study::place p : {study::c_library, study::loader, study::first_anonymous, study::start_brk,
	         study::arg_start, study::env_start})
		EXPECT_FALSE(run.places[p]) << study::place_names[p];
	EXPECT_EQ(run.places[study::vdso], 0x7ffe1d1ac000u);
	EXPECT_EQ(run.places[study::stack_top], 0x7ffe1d1d1000u);
	EXPECT_FALSE(run.holders[heap_1]) << "in no mapping";
	// An empty map and a stat that cannot be read give a run without places, not an error.
	EXPECT_FALSE(study::mapped_run(dynamic_lines, {}, "no stat").places[study::start_brk]);
}

// Made-up mapped runs: the libraries one block at a random place, the
// heap past the data as x86_64_runs has it, or else in two mappings.
std::vector<study::Run>
mapped_runs(std::size_t n, bool static_program, bool heaps_apart)
{
	// A seed other than that of x86_64_runs, and a generator of its own, so the libraries move
	// independently of the six lines.
	std::mt19937_64 rng(21);
	std::vector<study::Run> out;
	for (const report::addresses &lines : x86_64_runs(n, true)) {
		study::Run run;
		run.lines = lines;
		run.mapped = true;
		std::uint64_t libraries = 0x7F0000000000 + ((rng() >> 36) << 12);
		if (!static_program) {
			// The loader and the vDSO stay at constant distances from the C library, so the three
			// must be found to move as one. The first anonymous mapping is not set for any run,
			// which makes its row an empty one.
			run.places[study::c_library] = libraries;
			run.places[study::loader] = libraries + 0x1F7000;
		}
		run.places[study::vdso] = libraries + 0x1F5000;
		// Rounds up to the next page boundary above the first stack line. The two starts below
		// hang at fixed distances from it, so these three places move as one while the stack line
		// itself still varies within its page.
		run.places[study::stack_top] = (lines[stack_1] | 0xFFF) + 1;
		run.places[study::arg_start] = *run.places[study::stack_top] - 0x6E3;
		run.places[study::env_start] = *run.places[study::stack_top] - 0x6C1;
		run.places[study::start_brk] = lines[heap_1] & ~std::uint64_t{0xFFF};
		std::uint64_t heap = lines[heap_1] & ~std::uint64_t{0xFFF};
		run.holders[heap_1] = study::Holder{heap, heaps_apart ? "anonymous" : "[heap]"};
		// When the heaps are to be apart, the holders' starts differ by a page but the addresses
		// keep their distance of 0x20. What the study says of two mappings must therefore come
		// from the holders and not from the addresses.
		run.holders[heap_2] = study::Holder{heaps_apart ? heap + 0x1000 : heap, heaps_apart ? "anonymous" : "[heap]"};
		out.push_back(run);
	}
	return out;
}

TEST(Places, RowsFollowTheSixLines)
{
	study::Study s = study::make_study(mapped_runs(500, false, false), {}, made_up_kernel(false), 64);
	ASSERT_EQ(s.rows.size(), report::lines + study::places);
	EXPECT_EQ(s.mapped, 500u);
	for (std::size_t i = 0; i < report::lines; ++i)
		EXPECT_EQ(s.rows[i].name, study::name(report::line(i)));
	EXPECT_EQ(s.rows[report::lines + study::c_library].name, "C library");
	// A place that no run has keeps its row, with nothing present, so the places after it keep
	// their indices.
	EXPECT_EQ(s.rows[report::lines + study::first_anonymous].present, 0u);

	std::string all;
	for (const std::string &sentence : s.findings)
		all += sentence + "\n";
	for (const char *part : {"C library, loader and vDSO move as one",
	         "HEAP 1, HEAP 2 and start_brk move as one", "stack top, arg_start and env_start move as one",
	         "No run's map has the lowest anonymous mapping above the heap: the program has none"})
		EXPECT_NE(all.find(part), std::string::npos) << part << " in:\n" << all;
	EXPECT_EQ(all.find("different mappings"), std::string::npos) << all;

	std::string out = study::text(s);
	EXPECT_NE(out.find("\nanonymous      none: in no run's map\n"), std::string::npos) << out;
	EXPECT_NE(out.find("HEAP 1             500"), std::string::npos) << out;
	EXPECT_NE(out.find("[heap]\n"), std::string::npos) << out;
	nlohmann::json j = nlohmann::json::parse(study::json(s));
	EXPECT_EQ(j.at("mapped"), 500);
	const nlohmann::json &none = j.at("rows").at(report::lines + study::first_anonymous);
	EXPECT_EQ(none.at("name"), "anonymous");
	EXPECT_EQ(none.at("runs"), 0);
	EXPECT_TRUE(none.at("span_bits").is_null()) << none;
	// Counts the runs by the name of the mapping the address lay in.
	EXPECT_EQ(j.at("rows").at(heap_1).at("lies_in"), nlohmann::json({{"[heap]", 500}}));
}

TEST(Places, AStaticProgramHasNoLibraryRowAndSaysSo)
{
	study::Study s = study::make_study(mapped_runs(300, true, false), {}, made_up_kernel(false), 64);
	std::string all;
	for (const std::string &sentence : s.findings)
		all += sentence + "\n";
	EXPECT_NE(all.find("No run's map has a C library or a dynamic loader: the program is linked statically"),
	    std::string::npos) << all;
	std::string out = study::text(s);
	EXPECT_NE(out.find("\nC library      none: in no run's map\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\nloader         none: in no run's map\n"), std::string::npos) << out;
	std::istringstream lines(out);
	for (std::string line; std::getline(lines, line);)
		if (line.find("C library ") != std::string::npos && line.find("The places") == std::string::npos) {
			EXPECT_EQ(line.find(".0"), std::string::npos) << "no figures for it: " << line;
			EXPECT_EQ(line.find("0x"), std::string::npos) << "no figures for it: " << line;
		}
}

TEST(Places, HeapBlocksInTwoMappingsAreShown)
{
	study::Study s = study::make_study(mapped_runs(200, false, true), {}, made_up_kernel(false), 64);
	// The entries follow the pairs within a region: 0 for code and data, 1 for the two heap
	// blocks.
	EXPECT_EQ(s.apart[1], 200u);
	EXPECT_EQ(s.apart[0], 0u) << "code and data have mappings of their own by design";
	std::string out = study::text(s);
	EXPECT_NE(out.find("HEAP to HEAP                  1  +0x20   <- in two mappings\n"), std::string::npos)
	    << out;
	std::string all;
	for (const std::string &sentence : s.findings)
		all += sentence + "\n";
	EXPECT_NE(all.find("HEAP 1 and HEAP 2 lay in different mappings in 200 of 200 runs"), std::string::npos)
	    << all;
	nlohmann::json j = nlohmann::json::parse(study::json(s));
	bool seen = false;
	for (const nlohmann::json &p : j.at("pairs"))
		if (p.at("a") == "HEAP 1" && p.at("b") == "HEAP 2")
			seen = p.at("in_two_mappings") == 200;
	EXPECT_TRUE(seen);
#ifdef HAVE_LIBXML2
	xmlDocPtr doc = xmlReadMemory(study::svg(s).c_str(), static_cast<int>(study::svg(s).size()), "s.svg",
	    nullptr, XML_PARSE_NONET);
	ASSERT_NE(doc, nullptr);
	xmlXPathContextPtr xpath = xmlXPathNewContext(doc);
	(void)xmlXPathRegisterNs(xpath, BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
	xmlXPathObjectPtr found = xmlXPathEvalExpression(
	    BAD_CAST "count(//s:text[contains(., 'HEAP 1 and HEAP 2 lie in two mappings in 200 of 200 runs')])",
	    xpath);
	EXPECT_EQ(xmlXPathCastToNumber(found), 1);
	xmlXPathFreeObject(found);
	xmlXPathFreeContext(xpath);
	xmlFreeDoc(doc);
#endif
}

// An allocator that maps each block apart, as glibc does with
// mmap_threshold=0: the blocks a page apart, in what the kernel shows as
// one anonymous mapping.
TEST(Places, BlocksOfAMappingEachAreShownSo)
{
	std::vector<study::Run> runs = mapped_runs(300, false, false);
	for (study::Run &run : runs) {
		// Puts the second block one page below the first and gives both the same holder, starting
		// at the lower block. They are then in one mapping, so the study must not call them apart,
		// and the distance of -0x1000 is what shows that each has its own pages.
		run.lines[heap_2] = run.lines[heap_1] - 0x1000;
		run.holders[heap_1] = run.holders[heap_2] = study::Holder{run.lines[heap_2] & ~std::uint64_t{0xFFF},
		    "anonymous"};
	}
	study::Study s = study::make_study(runs, {}, made_up_kernel(false), 64);
	std::string all;
	for (const std::string &sentence : s.findings)
		all += sentence + "\n";
	for (const char *part : {"HEAP 1 and HEAP 2 lie in an anonymous mapping, not in the brk heap ([heap]), "
	                         "in 300 of the 300 runs",
	         "Their distance is a whole number of pages (-0x1000): each block has pages of its own"})
		EXPECT_NE(all.find(part), std::string::npos) << part << " in:\n" << all;
	EXPECT_EQ(all.find("different mappings"), std::string::npos) << all;
	std::string out = study::text(s);
	EXPECT_NE(out.find("HEAP 2             300"), std::string::npos) << out;
	EXPECT_NE(out.find("  anonymous\n"), std::string::npos) << out;

	// The brk heap's blocks are said nothing of.
	study::Study brk = study::make_study(mapped_runs(300, false, false), {}, made_up_kernel(false), 64);
	for (const std::string &sentence : brk.findings)
		EXPECT_EQ(sentence.find("brk heap"), std::string::npos) << sentence;
}

// A program's own lines, as --any-lines studies them: each a row by its
// label, a repeated label numbered, the places after them, and nothing
// said of the regions the six lines sample.
TEST(OwnLines, EachLineIsARowByItsLabel)
{
	// Builds the same study with label_size dots after each label, so one set of runs serves short
	// and long labels. The longest, THREAD LOCAL, has 12 letters with its blank, hence max_label -
	// 12 below brings it to exactly the longest allowed.
	auto runs_of = [](std::size_t label_size) {
		std::mt19937_64 rng(7);
		study::Subject subject;
		subject.held = true;
		for (const char *label : {"STACK", "THREAD", "THREAD LOCAL", "BLOCK", "BLOCK"})
			subject.labels.push_back(std::string(label) + std::string(label_size, '.'));
		std::vector<study::Run> runs;
		for (std::size_t k = 0; k < 400; ++k) {
			std::uint64_t libraries = 0x7F0000000000 + ((rng() >> 36) << 12);
			std::uint64_t thread = libraries - 0x800000;
			study::Run run;
			run.mapped = true;
			// One address for each label, in the same order. The two thread lines follow the
			// libraries at constant distances, so they move as one with the C library. The last
			// address is the same in all the runs and lies in no mapping.
			run.own = {0x7FF000000000 + ((rng() >> 34) << 4), thread + 0xE0C, thread + 0x16BC,
			    0x7E0000000000 + ((rng() >> 36) << 12), 0x10};
			run.own_in = {"[stack]", "anonymous", "anonymous", "anonymous", ""};
			run.places[study::c_library] = libraries;
			runs.push_back(run);
		}
		return study::make_study(runs, {}, made_up_kernel(false), 64, subject);
	};
	study::Study s = runs_of(0);
	ASSERT_EQ(s.line_rows, 5u);
	ASSERT_EQ(s.rows.size(), 5 + study::places);
	std::vector<std::string> names;
	for (const study::Row &r : s.rows)
		names.push_back(r.name);
	// Only the repeated label gets numbers, and the places begin straight after the five lines. In
	// the JSON the label stays plain BLOCK while the name says which of the two it is.
	EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
	    (std::vector<std::string>{"STACK", "THREAD", "THREAD LOCAL", "BLOCK 1", "BLOCK 2", "C library"}));
	EXPECT_EQ(s.rows[1].lies_in, (std::map<std::string, std::size_t>{{"anonymous", 400}}));
	EXPECT_EQ(s.rows[4].lies_in, (std::map<std::string, std::size_t>{{"no mapping", 400}}));

	std::string all;
	for (const std::string &sentence : s.findings)
		all += sentence + "\n";
	EXPECT_NE(all.find("THREAD, THREAD LOCAL and C library move as one"), std::string::npos) << all;
	EXPECT_NE(all.find("BLOCK 2 took one value in all 400 runs"), std::string::npos) << all;
	for (const char *six : {"HEAP", "TEXT", "allocator", "different mappings"})
		EXPECT_EQ(all.find(six), std::string::npos) << six << " in:\n" << all;

	std::string out = study::text(s);
	EXPECT_EQ(out.find("within a region"), std::string::npos) << out;
	// The first column is what is left of STACK once THREAD LOCAL is known: all of its 30 bits,
	// since the two are drawn separately.
	EXPECT_NE(out.find("\n 3 THREAD LOCAL  30.0"), std::string::npos) << out;
	nlohmann::json j = nlohmann::json::parse(study::json(s));
	EXPECT_EQ(j.at("rows").at(2).at("label"), "THREAD LOCAL");
	EXPECT_EQ(j.at("rows").at(3).at("label"), "BLOCK");
	EXPECT_EQ(j.at("rows").at(3).at("name"), "BLOCK 1");
	EXPECT_EQ(j.at("rows").at(3).at("meaning"), "a line of the program's own");
	for (const nlohmann::json &pair : j.at("pairs"))
		EXPECT_FALSE(pair.contains("in_two_mappings")) << pair;

	// Labels as long as they may be: the text keeps within 100 columns.
	std::string wide = study::text(runs_of(report::max_label - 12));
	std::istringstream in(wide);
	for (std::string line; std::getline(in, line);)
		EXPECT_LE(line.size(), 100u) << line;
	// In the tables a long label is shortened to fit its column, but the number of a repeated
	// label has to survive the cut, or the two BLOCK rows could not be told apart.
	for (const char *cut : {"\nTHREAD LOCAL............  ", "\nBLOCK................. 1  ", "\nBLOCK................. 2  "})
		EXPECT_NE(wide.find(cut), std::string::npos) << "a long label cut to its column:\n" << wide;
	EXPECT_NE(wide.find("\nTHREAD............................, THREAD"), std::string::npos)
	    << "a finding cuts no label:\n" << wide;
}

} // namespace
