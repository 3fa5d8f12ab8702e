/*
 * Computes entropy estimates with their intervals, and the chance of a chi-square, from plain
 * counts. The four estimators that return an Estimate follow one course: they answer early where
 * there is nothing to count, then derive a figure, widen it by a multiple of its standard error
 * and mark whether the runs suffice. Where several bounds must hold at once, upper_z gives a wider
 * multiple than z99. uniform_fit goes through chi_square_p to gamma_q, the one iterative
 * calculation among the public functions.
 */
#include "modes/study/estimators.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace study {

namespace {

constexpr double z99 = 2.5758293035489004;   // both ends of 99 %
constexpr double ln2 = 0.6931471805599453;

// The z whose upper tail is tail: 0.5 erfc(z / sqrt 2) = tail.
double
upper_z(double tail)
{
	// Bisection: the tail shrinks as z grows, so too large a tail at the middle moves the lower
	// end up. A hundred halvings of 0 to 40 exhaust a double's precision; a tail of 0.005 gives
	// 2.5758, the value of z99.
	double low = 0, high = 40;
	for (int k = 0; k < 100; ++k) {
		double middle = (low + high) / 2;
		(0.5 * std::erfc(middle / std::sqrt(2.0)) > tail ? low : high) = middle;
	}
	return (low + high) / 2;
}

double
finite_or(double v, double otherwise)
{
	return std::isfinite(v) ? v : otherwise;
}

// The binomial share's standard error.
double
standard_error(double p, double runs)
{
	// One run tells nothing of the scatter and would divide by zero, so its error is taken as 1,
	// the whole range of a share.
	return runs > 1 ? std::sqrt(std::max(0.0, p * (1 - p)) / (runs - 1)) : 1;
}

} // namespace

double
gamma_q(double a, double x)
{
	// Written as negations so that NaN, which fails every comparison, is caught here too.
	if (!(a > 0) || !(x > 0))
		return 1;
	if (!std::isfinite(x))
		return 0;
	const double eps = 1e-15, tiny = 1e-300;
	const double log_front = -x + a * std::log(x) - std::lgamma(a);
	if (x < a + 1) {
		double ap = a, sum = 1 / a, del = sum;
		for (int n = 0; n < 1000000; ++n) {
			ap += 1;
			del *= x / ap;
			sum += del;
			if (std::fabs(del) < std::fabs(sum) * eps)
				break;
		}
		// The series sums the lower function P, so Q is 1 less it; the clamp takes off rounding
		// beyond 0 or 1.
		return std::clamp(1 - sum * std::exp(log_front), 0.0, 1.0);
	}
	// Lentz's method: c and d carry the ratios of successive numerators and denominators, and h
	// gathers their product. A ratio near zero is replaced by tiny so that the next division stays
	// finite. For a = 1, x = 2, h stays 0.5 and the result is exp(-2), about 0.135.
	double b = x + 1 - a, c = 1 / tiny, d = 1 / b, h = d;
	for (int i = 1; i < 1000000; ++i) {
		const double an = -i * (i - a);
		b += 2;
		d = an * d + b;
		if (std::fabs(d) < tiny)
			d = tiny;
		c = b + an / c;
		if (std::fabs(c) < tiny)
			c = tiny;
		d = 1 / d;
		const double del = d * c;
		h *= del;
		if (std::fabs(del - 1) < eps)
			break;
	}
	return std::clamp(std::exp(log_front) * h, 0.0, 1.0);
}

double
chi_square_p(double chi_square, double degrees)
{
	return degrees > 0 ? gamma_q(degrees / 2, chi_square / 2) : 1;
}

Estimate
shannon(const std::vector<std::uint32_t> &counts, std::size_t runs, unsigned most_bits, double scale)
{
	Estimate e;
	const double n = static_cast<double>(runs);
	const double cap = runs > 0 ? std::log2(n) : 0;
	e.runs_needed = 4;
	if (runs == 0 || counts.empty()) {
		e.too_few = true;
		e.high = most_bits;
		return e;
	}
	double h = 0, squares = 0, once = 0;
	for (std::uint32_t c : counts) {
		if (c == 0)
			continue;
		const double p = c / n, surprise = -std::log2(p);
		h += p * surprise;
		squares += p * surprise * surprise;
		once += c == 1;
	}
	// The sums cover only the sampled share of the values while p is already over all runs, so
	// scaling the sums restores the whole.
	h *= scale;
	squares *= scale;
	once *= scale;
	const double distinct = static_cast<double>(counts.size()) * scale;
	const double correction = (distinct - 1) / (2 * n * ln2);
	const double se = std::sqrt(std::max(0.0, squares - h * h) / n);
	const double unseen = std::min(1.0, once / n);
	const double most = static_cast<double>(most_bits);
	// Runs cannot show more than log2 n bits, hence the cap. Counts 2, 1, 1 of 4 runs give h = 1.5
	// and a correction of 0.36, so 1.86 bits, under the cap of 2.
	e.bits = std::clamp(std::min(h + correction, cap), 0.0, most);
	e.low = std::clamp(h - z99 * se - correction, 0.0, e.bits);
	// A share u spread evenly over 2^most positions adds u * (most - log2 u) bits: with half
	// unseen and 28 bits, 14.5.
	double room = unseen > 0 ? unseen * (most - std::log2(unseen)) : 0;
	e.high = std::clamp(h + 2 * correction + z99 * se + room, e.bits, std::max(most, e.bits));
	e.runs_needed = 4 * std::exp2(std::min(e.bits, 1000.0));
	e.too_few = n < e.runs_needed || unseen > 0.1;
	return e;
}

Estimate
most_common_value(std::size_t most_common, std::size_t runs, std::size_t distinct, unsigned most_bits)
{
	Estimate e;
	const double n = static_cast<double>(runs), most = static_cast<double>(most_bits);
	if (runs == 0 || most_common == 0) {
		e.too_few = true;
		e.runs_needed = 10;
		return e;
	}
	const double p = std::min(1.0, static_cast<double>(most_common) / n);
	const double upper = std::min(1.0, p + z99 * standard_error(p, n));
	// A larger share means less entropy, so the share's upper end gives the low bound, which is
	// also the estimate. For 50 of 100 runs upper is about 0.629, so 0.67 bits.
	e.bits = e.low = std::min(most, -std::log2(upper));
	if (e.bits == 0)
		e.bits = e.low = 0;   // not -0
	// Under 10 repeats high stays nullopt: the runs do not bound it from above.
	if (most_common >= 10) {
		// The tail is split among the distinct values, so that the bound holds for whichever of
		// them came out most common.
		const double z = upper_z(0.005 / static_cast<double>(std::max<std::size_t>(distinct, 1)));
		const double lower = p - z * std::sqrt(p * (1 - p) / n);
		e.high = lower > 0 ? std::clamp(-std::log2(lower), e.bits, std::max(most, e.bits)) : most;
	}
	e.runs_needed = 10 / std::max(p, std::exp2(-1000.0));
	e.too_few = most_common < 10;
	return e;
}

Estimate
per_bit_min_entropy(const std::uint64_t (&ones)[64], std::uint64_t changing, std::size_t runs)
{
	Estimate e;
	e.runs_needed = 100;
	e.too_few = runs < 100;
	const unsigned bits = bits_set(changing);
	if (runs == 0 || bits == 0) {
		e.high = 0.0;
		return e;
	}
	const double n = static_cast<double>(runs), z = upper_z(0.005 / bits);
	double low = 0, high = 0;
	for (unsigned b = 0; b < 64; ++b) {
		if (((changing >> b) & 1) == 0)
			continue;
		const double p1 = static_cast<double>(ones[b]) / n, q = std::max(p1, 1 - p1);
		const double se = standard_error(q, n);
		// q is the larger of p and 1 - p, so its bounds are held within 0.5 and 1, and a bit adds
		// between 0 and 1.
		low += -std::log2(std::min(1.0, q + z * se));
		high += -std::log2(std::max(0.5, q - z * se));
	}
	e.bits = e.low = low;
	e.high = high;
	return e;
}

Estimate
quality_bits(const std::uint64_t (&ones)[64], std::uint64_t changing, std::size_t runs)
{
	Estimate e;
	e.runs_needed = 100;
	e.too_few = runs < 100;
	const unsigned bits = bits_set(changing);
	if (runs == 0 || bits == 0) {
		e.high = 0.0;
		return e;
	}
	const double n = static_cast<double>(runs), z = upper_z(0.005 / bits);
	int count = 0, surely = 0, maybe = 0;
	for (unsigned b = 0; b < 64; ++b) {
		if (((changing >> b) & 1) == 0)
			continue;
		// For one changing bit in 100 runs, p = 0.5 has se near 0.13 and lies surely in the band;
		// p = 0.6 is counted, but reaches 0.73 and so is only a maybe.
		const double p = static_cast<double>(ones[b]) / n, se = z * standard_error(p, n);
		count += p > 0.35 && p < 0.65;
		surely += p - se > 0.35 && p + se < 0.65;
		maybe += p + se > 0.35 && p - se < 0.65;
	}
	e.bits = count;
	e.low = surely;
	e.high = maybe;
	return e;
}

// For 20 bits, about 4580 runs are needed with every value kept, but about 6827 where 3072 are
// kept. The cap of 1000 on the exponent keeps the result finite.
double
collision_runs_needed(double bits, std::size_t kept)
{
	const double all = std::sqrt(20.0) * std::exp2(std::min(bits, 1000.0) / 2);
	return kept == 0 ? all : std::max(all, 20 * std::exp2(std::min(bits, 1000.0)) / static_cast<double>(kept));
}

Uniformity
uniform_fit(const std::vector<double> &counts)
{
	Uniformity u;
	double total = 0;
	for (double c : counts)
		total += c;
	// With fewer than two cells or nothing counted there is no test to make, and the default p of
	// 1 speaks for no departure from uniform.
	if (counts.size() < 2 || !(total > 0))
		return u;
	// Counts 10, 20, 30 expect 20 each: chi-square 10 with 2 degrees, and p about 0.0067.
	const double expected = total / static_cast<double>(counts.size());
	for (double c : counts)
		u.chi_square += (c - expected) * (c - expected) / expected;
	u.chi_square = finite_or(u.chi_square, std::numeric_limits<double>::max());
	u.degrees = static_cast<double>(counts.size() - 1);
	u.p = chi_square_p(u.chi_square, u.degrees);
	return u;
}

} // namespace study
