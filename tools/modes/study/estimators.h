// The estimators of a study's entropy figures, each a pure function of
// counts: how many runs, how often each value or each bit came. Each gives
// its estimate, the interval it claims for the truth, and the runs it needs
// to be read at that precision. They assume the runs are independent draws
// of one source; what else each assumes is said beside it. No function
// here gives NaN or infinity for any count, from 0 runs to many millions.
#ifndef STUDY_ESTIMATORS_H
#define STUDY_ESTIMATORS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace study {

// The bits of a mask: how many are set, the lowest set (64 for none), and
// how many it takes to write it.
inline unsigned
bits_set(std::uint64_t x)
{
	unsigned n = 0;
	for (; x != 0; x &= x - 1)
		++n;
	return n;
}
inline unsigned
lowest_set(std::uint64_t x)
{
	unsigned n = 0;
	if (x == 0)
		return 64;
	while (((x >> n) & 1) == 0)
		++n;
	return n;
}
inline unsigned
bit_length(std::uint64_t x)
{
	unsigned n = 0;
	for (; x != 0; x >>= 1)
		++n;
	return n;
}

// The regularised upper incomplete gamma function Q(a, x) = Γ(a, x) / Γ(a),
// for a > 0 and x >= 0: by its series below a + 1, by its continued
// fraction above (as Numerical Recipes gives them), in logarithms so that a
// and x of millions neither overflow nor underflow. Cost: O(sqrt(a)) terms.
double gamma_q(double a, double x);

// The chance of a chi-square of at least chi_square with degrees degrees
// of freedom, where the counts fit: gamma_q(degrees / 2, chi_square / 2).
double chi_square_p(double chi_square, double degrees);

// A figure in bits with the interval that it claims for the truth (at 99 %
// unless said otherwise) and the runs it needs: high is nullopt where the
// runs cannot bound it from above (the truth may be any larger), and
// too_few is set where the runs counted are fewer than runs_needed.
struct Estimate {
	double bits = 0;
	double low = 0;
	std::optional<double> high;
	double runs_needed = 0;
	bool too_few = false;
};

// Shannon entropy from the counts of the distinct values (counts[i] the runs
// that had value i; their sum is runs): the plug-in estimate with Miller
// and Madow's correction, (distinct - 1) / (2 runs ln 2) bits, capped at
// log2 runs. Its interval: 2.576 standard errors of the plug-in, the
// correction itself taken as uncertain, and, above, as much as the runs'
// unseen share (Good and Turing: the share of values seen once) could add
// if spread over every one of the 2^most_bits positions. scale: where the
// counts are those of a hash-chosen share 1 / scale of the distinct values,
// with every run that had them, the whole's estimate from that share.
// Needs: 4 runs for each of the 2^bits positions, and an unseen share
// below 10 %.
Estimate shannon(const std::vector<std::uint32_t> &counts, std::size_t runs, unsigned most_bits,
    double scale = 1);

// Min-entropy by NIST SP 800-90B's most-common-value estimate: of the most
// common value's count among runs, the upper end of its 99 % interval p_u,
// and -log2 p_u. Its interval runs from there up to -log2 of the count's
// lower end, taken at 99 % over each of the distinct values (the most
// common one is the largest of them all); none where the count is under
// 10, as it is wherever the positions outnumber the runs. At most
// most_bits. Needs: 10 runs of the most common value: 10 * 2^bits runs.
Estimate most_common_value(std::size_t most_common, std::size_t runs, std::size_t distinct, unsigned most_bits);

// The sum over the bits that changed of each one's min-entropy,
// -log2 max(p, 1 - p), with each p at its 99 % bounds over all of them.
// Assumes the bits independent of each other: it is right for bits that
// are drawn alone, and too high where they depend on each other (as an
// offset added with a carry makes them). ones[b]: the runs with bit b set.
// Needs: 100 runs.
Estimate per_bit_min_entropy(const std::uint64_t (&ones)[64], std::uint64_t changing, std::size_t runs);

// paxtest's quality bits: the bits set in more than 35 % and fewer than
// 65 % of the runs. Its interval: the bits whose 99 % interval lies wholly
// within that band, and those whose interval touches it. Needs: 100 runs.
Estimate quality_bits(const std::uint64_t (&ones)[64], std::uint64_t changing, std::size_t runs);

// The runs that see bits bits by their repeats: 10 repeats are expected
// where runs^2 / 2 reach 10 * 2^bits. Where only a sample of kept distinct
// values is kept, whatever the runs, its share falls as they grow, and its
// repeats reach 10 only where runs * kept / 2 reach 10 * 2^bits.
double collision_runs_needed(double bits, std::size_t kept = 0);

// A chi-square test of counts against equal counts in each cell.
struct Uniformity {
	double chi_square = 0;
	double degrees = 0;
	double p = 1;
};
Uniformity uniform_fit(const std::vector<double> &counts);

// The p below which a source is taken as not uniform.
constexpr double uniformity_level = 0.001;

} // namespace study

#endif
