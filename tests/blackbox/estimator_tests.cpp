// The study's estimators on ground truth: random_bits writes K bits drawn at
// a known shift, even or each set with a known probability, so that each
// figure's truth is known, and each must lie within the interval that the
// study states for it. The draws come from a seed and each run's number,
// so that the figures are the same on every run of the tests.
#include "blackbox.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace {

struct Source {
	const char *name;
	int bits;
	double p;           // each bit's chance of being set
	int runs;
	const char *seed;
};

void
PrintTo(const Source &s, std::ostream *out)
{
	*out << s.name;
}

double
binary_entropy(double p)
{
	return -p * std::log2(p) - (1 - p) * std::log2(1 - p);
}

class Estimators : public LayoutToolTest, public testing::WithParamInterface<Source> {
protected:
	// The study's row for the source's line, from --json.
	const Ended &
	studied(const Source &s, const std::vector<std::string> &more = {})
	{
		char self[PATH_MAX];
		ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
		std::string tests(self, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
		std::vector<std::string> args = {"--runs", std::to_string(s.runs), "--any-lines",
		    "-e", "RANDOM_BITS=" + std::to_string(s.bits), "-e", "RANDOM_SHIFT=12",
		    "-e", "RANDOM_P=" + std::to_string(s.p), "-e", std::string("RANDOM_SEED=") + s.seed,
		    "-e", "RANDOM_COUNTER=" + scratch + "/counter." + std::to_string(++studies)};
		args.insert(args.end(), more.begin(), more.end());
		args.push_back(tests.substr(0, tests.rfind('/') + 1) + "random_bits");
		last = tool(args);
		return last;
	}

	int studies = 0;
	Ended last;
};

// Whether truth lies in the estimate's interval; a null high end is no
// bound above.
testing::AssertionResult
within(const nlohmann::json &estimate, double truth)
{
	const double low = estimate.at("low_bits"), eps = 1e-9;
	const double high = estimate.at("high_bits").is_null() ? std::numeric_limits<double>::infinity()
	                                                        : estimate.at("high_bits").get<double>();
	if (low - eps <= truth && truth <= high + eps)
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << truth << " lies outside [" << low << ", " << high << "] of " << estimate;
}

TEST_P(Estimators, EachFigureHoldsTheTruthWithinItsInterval)
{
	if (options.sanitized)
		GTEST_SKIP() << "a study of thousands of runs from a sanitized tool, whose every fork copies the map of "
		                "its shadow, outlasts any bound here; the other builds hold the figures to the truth";
	const Source &s = GetParam();
	const nlohmann::json out = nlohmann::json::parse(studied(s, {"--json"}).out, nullptr, false);
	ASSERT_TRUE(last.exited_with(0)) << last.describe() << "\n" << last.err;
	ASSERT_TRUE(out.is_object()) << last.out;
	EXPECT_EQ(out.at("format"), 3);
	const nlohmann::json &r = out.at("rows").at(0);
	ASSERT_EQ(r.at("name"), "R");
	ASSERT_EQ(r.at("runs"), s.runs);

	const double k = s.bits, q = std::max(s.p, 1 - s.p);
	const double shannon = k * binary_entropy(s.p), min_entropy = -k * std::log2(q);
	EXPECT_TRUE(within(r.at("shannon"), shannon));
	EXPECT_EQ(r.at("shannon_bits"), r.at("shannon").at("bits"));
	EXPECT_LE(r.at("shannon_bits").get<double>(), std::log2(s.runs) + 1e-9);   // capped at log2 N
	EXPECT_TRUE(within(r.at("min_entropy"), min_entropy));
	EXPECT_EQ(r.at("min_entropy_bits"), r.at("min_entropy").at("bits"));
	EXPECT_TRUE(within(r.at("min_entropy").at("per_bit"), min_entropy));
	EXPECT_TRUE(within(r.at("quality"), s.p > 0.35 && s.p < 0.65 ? k : 0));
	EXPECT_EQ(r.at("alignment_bits"), 12);
	EXPECT_LE(r.at("span_bits").get<double>(), k + 1e-9);
	// The headline is never more than the figures that hold for the source.
	EXPECT_LE(r.at("headline_bits").get<double>(), min_entropy + 0.5) << r.at("headline_from");

	const nlohmann::json &u = r.at("uniformity");
	ASSERT_TRUE(u.is_object()) << r;
	if (s.p == 0.5) {
		const nlohmann::json &c = r.at("collision");
		ASSERT_TRUE(c.is_object());
		EXPECT_LE(c.at("low_bits").get<double>(), k);
		if (!c.at("high_bits").is_null()) {
			EXPECT_GE(c.at("high_bits").get<double>(), k);
		}
		EXPECT_GE(u.at("p").get<double>(), 0.001) << u;
		EXPECT_TRUE(u.at("failing_bits").empty()) << u;
		EXPECT_TRUE(u.at("uniform").get<bool>());
		EXPECT_NEAR(r.at("span_bits").get<double>(), k, 0.05);
	} else {
		EXPECT_LT(u.at("p").get<double>(), 0.001) << u;
		EXPECT_FALSE(u.at("failing_bits").empty()) << u;
		EXPECT_FALSE(u.at("uniform").get<bool>());
	}
}

// The table's first figure is the conservative one, and says so; for the
// biased source it is far below the span.
TEST_P(Estimators, TheTableLeadsWithTheConservativeFigure)
{
	if (options.sanitized)
		GTEST_SKIP() << "a study of thousands of runs from a sanitized tool, whose every fork copies the map of "
		                "its shadow, outlasts any bound here; the other builds hold the figures to the truth";
	const Source &s = GetParam();
	const std::string table = studied(s).out;
	ASSERT_TRUE(last.exited_with(0)) << last.describe() << "\n" << last.err;
	EXPECT_NE(table.find("at least"), std::string::npos) << table;
	EXPECT_NE(table.find("min-entropy"), std::string::npos) << table;
	EXPECT_NE(table.find("shannon"), std::string::npos) << table;
	if (s.p != 0.5) {
		EXPECT_NE(table.find("not even"), std::string::npos) << table;
	}
}

INSTANTIATE_TEST_SUITE_P(GroundTruth, Estimators,
    testing::Values(Source{"even_8", 8, 0.5, 3000, "1"}, Source{"even_16", 16, 0.5, 4000, "2"},
        Source{"even_24", 24, 0.5, 4000, "13"}, Source{"biased_16", 16, 0.9, 4000, "4"},
        Source{"biased_8", 8, 0.9, 3000, "5"}),
    [](const testing::TestParamInfo<Source> &info) { return std::string(info.param.name); });

// The kernel's own figure beside the study's, for address_report as it is
// built: the vDSO is placed from the mmap base, whose randomisation is
// mmap_rnd_bits as /proc/sys/vm says; and whatever the build (PIE or not,
// static or not), every row's figures agree with what the settings give.
TEST_F(LayoutToolTest, TheKernelsFigureIsBesideTheStudys)
{
	if (options.sanitized)
		GTEST_SKIP() << "AddressSanitizer's allocator and shadow place the heap and the libraries its own way, "
		                "not as the kernel's settings say (the study says so)";
	// a 32-bit program is placed by the compat setting
	const std::string name = options.pointer_bytes == 4 ? "mmap_rnd_compat_bits" : "mmap_rnd_bits";
	std::ifstream setting("/proc/sys/vm/" + name);
	int rnd = 0;
	if (!(setting >> rnd))
		GTEST_SKIP() << "/proc/sys/vm/" << name << " cannot be read here";
	Ended ended = tool({"--runs", "200", "--json", options.program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	const nlohmann::json out = nlohmann::json::parse(ended.out, nullptr, false);
	ASSERT_TRUE(out.is_object()) << ended.out;
	if (out.at("randomisation") != "on" || out.at("kernel").at(name).is_null())
		GTEST_SKIP() << "randomisation is off, or the tool cannot read the setting";
	bool found = false;
	for (const nlohmann::json &r : out.at("rows")) {
		if (r.at("name") != "vDSO" || r.at("runs") == 0)
			continue;
		found = true;
		EXPECT_EQ(r.at("expected_bits"), static_cast<double>(rnd)) << r;
		EXPECT_NE(r.at("expected_from").get<std::string>().find(name + " " + std::to_string(rnd)),
		    std::string::npos) << r;
	}
	EXPECT_TRUE(found) << ended.out;
	for (const nlohmann::json &f : out.at("findings"))
		EXPECT_EQ(f.get<std::string>().find("has not what the kernel's settings give"), std::string::npos) << f;
}

} // namespace
