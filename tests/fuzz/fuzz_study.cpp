// libFuzzer target: the study's estimators over any values and counts, from
// one run to a million. The input's first byte picks how many runs each
// value stands for (1 to 2^20, so that a few values make a million runs);
// then come 8-byte values, each added that many times to a tally (as
// itself where there is one, else stepped, so that the tally fills), and
// given as counts to the estimators. Every figure of
// every estimator must be a number: no NaN, and no infinity but where a
// figure says "no bound" by being absent.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modes/study/estimators.h"
#include "modes/study/statistics.h"

namespace {

void
check_finite(double v)
{
	if (!std::isfinite(v))
		std::abort();
}

void
check_finite(const study::Estimate &e)
{
	check_finite(e.bits);
	check_finite(e.low);
	check_finite(e.runs_needed);
	if (e.high)
		check_finite(*e.high);
	if (e.low > e.bits + 1e-9 || (e.high && *e.high < e.bits - 1e-9))
		std::abort();   // the figure lies within its interval
}

void
check_finite(const study::Spread &s)
{
	check_finite(s.span_bits);
	for (const std::optional<double> &c : {s.collision_bits, s.collision_low, s.collision_high, s.collision_runs_needed})
		if (c)
			check_finite(*c);
	for (const study::Estimate *e : {&s.shannon, &s.min_entropy, &s.per_bit_min_entropy, &s.quality})
		check_finite(*e);
	check_finite(s.uniformity.chi_square);
	check_finite(s.uniformity.p);
	if (s.uniformity.p < 0 || s.uniformity.p > 1)
		std::abort();
	for (const auto &[bit, p] : s.bit_p)
		if (!(p >= 0 && p <= 1))
			std::abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 1)
		return 0;
	const std::uint32_t times = std::uint32_t{1} << (data[0] % 21);
	std::vector<std::uint64_t> values;
	for (std::size_t at = 1; at + 8 <= size && values.size() < 64; at += 8) {
		std::uint64_t v;
		std::memcpy(&v, data + at, 8);
		values.push_back(v);
	}
	// A million runs through a tally only of one value, which is quick;
	// of more, up to 3,000, past where the table of 48 fills and samples.
	const bool a_million = values.size() == 1 && times == (std::uint32_t{1} << 20);
	for (bool differences : {false, true}) {
		for (unsigned bits : {32u, 64u}) {
			study::Tally tally(bits, differences, 48);
			const std::size_t most_runs = a_million && bits == 64 && !differences ? 1000000 : 3000;
			for (std::uint32_t k = 0; k < times && tally.count() < most_runs; ++k)
				for (std::uint64_t v : values)
					tally.add(v + (values.size() > 1 ? k * values.size() : 0));
			check_finite(tally.spread());
		}
	}

	// The estimators alone, at their edges: the counts of the values as
	// given, times as many runs.
	std::vector<std::uint32_t> counts;
	std::size_t runs = 0, most = 0;
	for (std::uint64_t v : values) {
		counts.push_back(static_cast<std::uint32_t>(v % times) + 1);
		runs += counts.back();
		most = std::max<std::size_t>(most, counts.back());
	}
	for (double scale : {1.0, 1024.0})
		check_finite(study::shannon(counts, runs, data[0] % 65, scale));
	check_finite(study::most_common_value(most, runs, counts.size(), data[0] % 65));
	check_finite(study::most_common_value(1, 1000000, 1000000, 64));
	std::uint64_t ones[64] = {};
	std::uint64_t changing = values.empty() ? 0 : values[0];
	for (unsigned b = 0; b < 64; ++b)
		ones[b] = runs == 0 ? 0 : (values.empty() ? 0 : values[b % values.size()]) % (runs + 1);
	check_finite(study::per_bit_min_entropy(ones, changing, runs));
	check_finite(study::quality_bits(ones, changing, runs));
	std::vector<double> cells(counts.begin(), counts.end());
	study::Uniformity u = study::uniform_fit(cells);
	check_finite(u.chi_square);
	check_finite(u.p);
	if (values.size() >= 2)
		check_finite(study::gamma_q(static_cast<double>(values[0] % 4000000) / 2 + 0.5, static_cast<double>(values[1] % 8000000) / 2));
	return 0;
}
