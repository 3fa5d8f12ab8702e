// The study's estimators on tables worked by hand, and the incomplete gamma
// function against its known values.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "modes/study/estimators.h"
#include "modes/study/places.h"
#include "modes/study/statistics.h"
#include "modes/study/study.h"

namespace {

struct Known {
	const char *name;
	double chi_square, degrees, p;
};

void
PrintTo(const Known &k, std::ostream *out)
{
	*out << k.name;
}

class ChiSquare : public testing::TestWithParam<Known> {};

// Tables of the chi-square distribution, and closed forms: for 2 degrees
// p = exp(-x/2); for 1, p = erfc(sqrt(x/2)); for a million, Wilson and
// Hilferty's normal form, exact to 7 places there.
TEST_P(ChiSquare, GivesTheTablesP)
{
	const Known &k = GetParam();
	const double p = study::chi_square_p(k.chi_square, k.degrees);
	EXPECT_TRUE(std::isfinite(p));
	EXPECT_NEAR(p, k.p, std::max(1e-9, k.p * 1e-4)) << k.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ChiSquare,
    testing::Values(Known{"one_degree_at_5_percent", 3.841459, 1, 0.05},
        Known{"one_degree_at_1_percent", 6.634897, 1, 0.01}, Known{"ten_degrees_at_5_percent", 18.307038, 10, 0.05},
        Known{"two_degrees_closed_form", 10, 2, std::exp(-5.0)}, Known{"one_degree_far_out", 20, 1, std::erfc(std::sqrt(10.0))},
        Known{"none_at_zero", 0, 5, 1}, Known{"a_hundred_degrees_at_the_median", 99.334129, 100, 0.5},
        Known{"255_degrees_at_1_percent", 310.457388, 255, 0.01},
        Known{"a_million_degrees_at_the_mean", 1e6, 1e6, 0.4998119},
        Known{"past_any_double", 1e12, 3, 0}, Known{"no_degrees", 5, 0, 1}),
    [](const testing::TestParamInfo<Known> &info) { return std::string(info.param.name); });

TEST(Gamma, IsOneMinusTheSeriesBelowAndTheFractionAbove)
{
	EXPECT_NEAR(study::gamma_q(1, 1), std::exp(-1.0), 1e-12);   // Q(1, x) = e^-x
	EXPECT_NEAR(study::gamma_q(0.5, 2), std::erfc(std::sqrt(2.0)), 1e-12);
	EXPECT_NEAR(study::gamma_q(3, 2), std::exp(-2.0) * (1 + 2 + 2), 1e-12);   // e^-x (1 + x + x^2/2)
	EXPECT_EQ(study::gamma_q(2, 0), 1);
	EXPECT_EQ(study::gamma_q(-1, 3), 1);
	EXPECT_EQ(study::gamma_q(2, INFINITY), 0);
	EXPECT_EQ(study::gamma_q(2, NAN), 1);
}

// Miller and Madow on two tables: four values once each in four runs (2
// bits, the correction 3 / (8 ln 2), capped at log2 4 = 2), and two values
// twice each (1 bit, corrected by 1 / (8 ln 2) = 0.1803).
TEST(Shannon, CorrectsThePlugInAndCapsItAtTheRuns)
{
	const double c = 1 / (8 * std::log(2.0));
	study::Estimate twice = study::shannon({2, 2}, 4, 4);
	EXPECT_NEAR(twice.bits, 1 + c, 1e-12);
	EXPECT_NEAR(twice.low, 1 - c, 1e-12);
	ASSERT_TRUE(twice.high);
	EXPECT_NEAR(*twice.high, 1 + 2 * c, 1e-12);   // no value seen once: nothing unseen
	EXPECT_NEAR(twice.runs_needed, 4 * std::exp2(1 + c), 1e-9);

	study::Estimate once = study::shannon({1, 1, 1, 1}, 4, 4);
	EXPECT_EQ(once.bits, 2);   // log2 4: four runs show no more
	EXPECT_TRUE(once.too_few);
	ASSERT_TRUE(once.high);
	EXPECT_EQ(*once.high, 4);   // all unseen: up to every position

	// 3 and 1 of 4: H(0.75) = 0.811278.
	study::Estimate three = study::shannon({3, 1}, 4, 4);
	EXPECT_NEAR(three.bits, 0.811278 + c, 1e-6);
	EXPECT_TRUE(three.too_few) << "a quarter of the runs saw a value once";

	study::Estimate none = study::shannon({}, 0, 8);
	EXPECT_EQ(none.bits, 0);
	EXPECT_TRUE(none.too_few);
}

// NIST SP 800-90B's most common value: 500 of 1000, p_u = 0.5 + 2.576
// sqrt(0.25 / 999) = 0.540748, -log2 p_u = 0.886972.
TEST(MostCommonValue, TakesTheUpperEndOfTheCount)
{
	study::Estimate e = study::most_common_value(500, 1000, 3, 8);
	EXPECT_NEAR(e.bits, 0.886972, 1e-5);
	EXPECT_EQ(e.low, e.bits);
	ASSERT_TRUE(e.high);
	EXPECT_GT(*e.high, 1.0);   // p = 0.5 lies within
	EXPECT_FALSE(e.too_few);
	EXPECT_NEAR(e.runs_needed, 20, 1e-9);

	study::Estimate one = study::most_common_value(1, 1, 1, 8);
	EXPECT_EQ(one.bits, 0);
	EXPECT_FALSE(std::signbit(one.bits));
	EXPECT_TRUE(one.too_few);

	study::Estimate few = study::most_common_value(2, 4000, 3990, 24);
	EXPECT_FALSE(few.high) << "two of 4000 say nothing of how rare the most common value is";
	EXPECT_LT(few.bits, std::log2(4000.0));
}

// A bit set in 500 of 1000 runs: at least -log2(0.540748) and at most 1
// bit. Of bits set in 500, 200, 800 and 640 runs, paxtest counts 500 and
// 640; only 500's 99 % interval (z 3.023 for four bits) lies wholly within
// 35 % to 65 %.
TEST(PerBit, SumsEachBitsMinEntropyAndCountsTheQualityBits)
{
	std::uint64_t ones[64] = {500, 200, 800, 640};
	study::Estimate one = study::per_bit_min_entropy(ones, 1, 1000);
	EXPECT_NEAR(one.bits, 0.886972, 1e-5);
	ASSERT_TRUE(one.high);
	EXPECT_NEAR(*one.high, 1, 1e-12);

	study::Estimate q = study::quality_bits(ones, 0xF, 1000);
	EXPECT_EQ(q.bits, 2);
	EXPECT_EQ(q.low, 1);
	ASSERT_TRUE(q.high);
	EXPECT_EQ(*q.high, 2);

	std::uint64_t none[64] = {};
	EXPECT_EQ(study::quality_bits(none, 0, 0).bits, 0);
	EXPECT_EQ(study::per_bit_min_entropy(none, 0, 0).bits, 0);
}

TEST(Uniformity, FitsEqualCells)
{
	study::Uniformity even = study::uniform_fit({10, 10, 10, 10});
	EXPECT_EQ(even.chi_square, 0);
	EXPECT_EQ(even.degrees, 3);
	EXPECT_EQ(even.p, 1);
	study::Uniformity all_in_one = study::uniform_fit({20, 0});
	EXPECT_EQ(all_in_one.chi_square, 20);
	EXPECT_NEAR(all_in_one.p, std::erfc(std::sqrt(10.0)), 1e-12);
	EXPECT_EQ(study::uniform_fit({}).p, 1);
	EXPECT_EQ(study::uniform_fit({0, 0}).p, 1);
}

TEST(Collision, RunsNeededForTwentyEightBits)
{
	// 10 repeats expected: runs^2 / 2 = 10 * 2^28.
	EXPECT_NEAR(study::collision_runs_needed(28), std::sqrt(20.0) * 16384, 1e-6);
	// A sample of 12,288 values sees 10 repeats where runs * 12288 / 2 = 10 * 2^28.
	EXPECT_NEAR(study::collision_runs_needed(28, 12288), 20 * std::exp2(28.0) / 12288, 1e-6);
	EXPECT_NEAR(study::collision_runs_needed(10, 12288), std::sqrt(20.0) * 32, 1e-9);
}

// The case: 16 even bits over 20,000 runs, about 2,760 repeats, which
// the birthday approximation cannot take. The range holds 16 bits 99 times
// in 100, and is narrow.
TEST(Collision, ManyRepeatsGiveARangeThatHoldsTheTruth)
{
	std::mt19937_64 rng(35);
	const int studies = 100;
	int held = 0;
	for (int k = 0; k < studies; ++k) {
		std::vector<std::uint64_t> values;
		for (int j = 0; j < 20000; ++j)
			values.push_back((std::uint64_t{1} << 44) + ((rng() >> 48) << 12));
		study::Spread s = study::of_addresses(values, 64);
		ASSERT_TRUE(s.collision_bits && s.collision_high);
		EXPECT_GT(s.repeats, 2000u);
		EXPECT_LT(*s.collision_high - *s.collision_low, 0.2);
		held += *s.collision_low <= 16 && 16 <= *s.collision_high;
	}
	EXPECT_GE(held, 95);
}

// A spread's estimators over a table: page-aligned values, each bit of
// 2^8 pages set in half the runs, every value twice.
TEST(Spread, GivesEachEstimatorOfItsValues)
{
	std::vector<std::uint64_t> values;
	for (int twice = 0; twice < 2; ++twice)
		for (std::uint64_t v = 0; v < 256; ++v)
			values.push_back(0x7F0000000000 + (v << 12));
	study::Spread s = study::of_addresses(values, 64);
	EXPECT_EQ(s.alignment_bits, 12u);
	EXPECT_EQ(s.runs, 512u);
	EXPECT_EQ(s.most_common, 2u);
	EXPECT_EQ(s.ones[12], 256u);
	EXPECT_EQ(s.quality.bits, 8);
	EXPECT_EQ(s.shannon.bits, 8);   // corrected above 8, but no more than the 8 bits that change
	EXPECT_EQ(s.uniformity.chi_square, 0);
	EXPECT_TRUE(s.failing_bits.empty());
	EXPECT_EQ(s.bit_p.size(), 8u);
	EXPECT_EQ(s.bit_p.front().first, 12u);
	EXPECT_EQ(s.uniformity_cells, 64u);   // 512 runs, at least 5 a cell

	// The same with the top bit always set: a bias named by its bit.
	std::vector<std::uint64_t> biased;
	for (std::uint64_t v = 0; v < 256; ++v)
		for (int k = 0; k < (v >= 128 ? 9 : 1); ++k)
			biased.push_back(0x7F0000000000 + (v << 12));
	study::Spread b = study::of_addresses(biased, 64);
	EXPECT_LT(b.uniformity.p, study::uniformity_level);
	EXPECT_EQ(b.failing_bits, std::vector<unsigned>{19});
}

TEST(Filesystem, IsTheLongestMountThatHoldsThePath)
{
	const char *mountinfo =
	    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
	    "30 22 0:26 / /usr rw shared:2 - xfs /dev/sda1 rw\n"
	    "31 22 0:27 / /usr/lib/x86_64-linux-gnu\\040odd rw - tmpfs tmpfs rw\n"
	    "not a mount line\n";
	EXPECT_EQ(study::filesystem_of(mountinfo, "/usr/lib/x86_64-linux-gnu/libc.so.6"), "xfs");
	EXPECT_EQ(study::filesystem_of(mountinfo, "/usr/lib/x86_64-linux-gnu odd/libc.so.6"), "tmpfs");
	EXPECT_EQ(study::filesystem_of(mountinfo, "/lib/ld-linux.so.2"), "ext4");
	EXPECT_EQ(study::filesystem_of(mountinfo, "/usrx/lib"), "ext4");
	EXPECT_EQ(study::filesystem_of("", "/lib"), "");
}

// Runs whose lines move as x86-64 Linux moves them, and whose C library is
// placed on a 2 MiB boundary: 19 bits where mmap_rnd_bits gives 28.
std::vector<study::Run>
aligned_library_runs()
{
	std::mt19937_64 rng(21);
	std::vector<study::Run> runs;
	for (int k = 0; k < 300; ++k) {
		study::Run r;
		const std::uint64_t text = 0x555555554000 + ((rng() >> 36) << 12);
		const std::uint64_t heap = text + 0x10000 + ((rng() >> 46) << 12);
		const std::uint64_t stack = 0x7FFC00000000 + ((rng() >> 34) << 4);
		r.lines = {text, text + 0x2FA8, heap + 0x2A0, heap + 0x2C0, stack, stack - 0x20};
		r.mapped = true;
		const std::uint64_t library = 0x7F0000000000 + ((rng() >> 45) << 21);
		r.places[study::c_library] = library;
		r.places[study::loader] = library + 0x400000;
		r.library_path[study::c_library] = "/usr/lib/x86_64-linux-gnu/libc.so.6";
		r.library_size[study::c_library] = 0x1E8000;
		runs.push_back(r);
	}
	return runs;
}

study::Kernel
x86_64_kernel()
{
	study::Kernel k;
	k.release = "6.12.0-made-up";
	k.machine = "x86_64";
	k.randomize_va_space = 2;
	k.mmap_rnd_bits = 28;
	k.mmap_rnd_compat_bits = 8;
	return k;
}

TEST(Expected, TheKernelsFigureIsBesideEachRowAndALostAlignmentIsNamed)
{
	study::Study s = study::make_study(aligned_library_runs(), {}, x86_64_kernel(), 64);
	std::string all;
	for (const std::string &sentence : s.findings)
		all += sentence + "\n";
	for (const char *part : {"C library (/usr/lib/x86_64-linux-gnu/libc.so.6, ",
	         "lies on a 2 MiB boundary in every run: its lowest 21 bits never change, so it has 9 bits fewer "
	         "than the mmap_rnd_bits 28 that the mmap base gives",
	         "C library has not what the kernel's settings give: 28.0 bits expected (mmap_rnd_bits 28: the "
	         "mmap base), but its span has 19.0."})
		EXPECT_NE(all.find(part), std::string::npos) << part << " in:\n" << all;
	EXPECT_EQ(all.find("TEXT has not what"), std::string::npos) << all;
	EXPECT_EQ(all.find("STACK 1 has not what"), std::string::npos) << all;

	const nlohmann::json j = nlohmann::json::parse(study::json(s));
	const nlohmann::json &text = j.at("rows").at(0), &stack = j.at("rows").at(4), &library = j.at("rows").at(6);
	EXPECT_EQ(text.at("expected_bits"), 28.0);
	EXPECT_EQ(text.at("expected_from"), "mmap_rnd_bits 28: a position-independent executable's base");
	EXPECT_NEAR(stack.at("expected_bits").get<double>(), 30.0, 0.01);   // 22 bits of pages, 8 of 16-byte steps
	EXPECT_EQ(library.at("alignment_bits"), 21);
	EXPECT_EQ(library.at("expected_bits"), 28.0);
	// brk's start, from Linux 6.9 on: 1 GiB above the data, 18 bits of pages
	EXPECT_NE(j.at("rows").at(10).at("expected_from").get<std::string>().find("1 GiB (18 bits"), std::string::npos);

	// With randomisation off, nothing is expected to move.
	study::Kernel off = x86_64_kernel();
	off.no_randomize = true;
	const nlohmann::json none = nlohmann::json::parse(study::json(study::make_study(aligned_library_runs(), {}, off, 64)));
	EXPECT_EQ(none.at("rows").at(0).at("expected_bits"), 0.0);
	EXPECT_EQ(none.at("rows").at(0).at("expected_from"), "the personality's ADDR_NO_RANDOMIZE");
}

} // namespace
