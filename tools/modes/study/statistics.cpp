#include "modes/study/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace study {

namespace {

std::uint64_t
mask_of(unsigned bits)
{
	return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// A hash of a value that spreads its bits, so that any share of the hashes
// is a fair share of the values (splitmix64's finaliser).
std::uint64_t
mixed(std::uint64_t v)
{
	v ^= v >> 30;
	v *= 0xBF58476D1CE4E5B9u;
	v ^= v >> 27;
	v *= 0x94D049BB133111EBu;
	return v ^ (v >> 31);
}

// The span's entropy: the positions from lowest to highest, stepping by the
// lowest bit that changes.
double
entropy(std::uint64_t lowest, std::uint64_t highest, std::uint64_t changing, std::uint64_t mask)
{
	std::uint64_t step = changing & (~changing + 1);
	std::uint64_t span = (highest - lowest) & mask;
	return step == 0 ? 0 : std::log2(static_cast<double>(span / step) + 1.0);
}

using Kept = std::vector<std::pair<std::uint64_t, std::uint32_t>>;   // value, runs; by value

// The estimators of a spread whose bits, ends and counts are set, from the
// values kept with their runs: all of them, or a share 1 / scale of them.
void
estimate(Spread &s, const Kept &kept, std::uint64_t mask, double scale)
{
	const unsigned most_bits = bits_set(s.changing);
	std::uint64_t ones[64];
	std::copy(s.ones.begin(), s.ones.end(), ones);
	s.alignment_bits = s.changing == 0 ? 0 : lowest_set(s.changing);
	s.per_bit_min_entropy = per_bit_min_entropy(ones, s.changing, s.runs);
	s.quality = quality_bits(ones, s.changing, s.runs);
	s.min_entropy = most_common_value(s.most_common, s.runs, s.distinct, most_bits);

	std::vector<std::uint32_t> counts;
	counts.reserve(kept.size());
	for (const auto &[value, times] : kept)
		counts.push_back(times);
	s.shannon = shannon(counts, s.runs, most_bits, scale);
	if (s.collision_bits || s.collision_low)
		s.collision_runs_needed = collision_runs_needed(s.collision_bits.value_or(*s.collision_low),
		    s.sampled_bits > 0 ? s.sample_runs - s.sample_repeats : 0);

	// Evenness: the distance of each value from the lowest, in steps.
	if (s.distinct < 2 || kept.empty())
		return;
	const std::uint64_t step = s.changing & (~s.changing + 1);
	const std::uint64_t positions = ((s.highest - s.lowest) & mask) / step;   // one fewer than spanned
	if (positions == ~std::uint64_t{0})
		return;
	const double n = static_cast<double>(s.runs), spanned = static_cast<double>(positions) + 1;

	// Each bit alone, from how often it was set in every run: a bit is even
	// only where the span holds a whole number of its periods (wherever it
	// starts), or so nearly that the part left over moves its share by less
	// than a quarter of its standard error.
	const unsigned shift = lowest_set(step);
	double all_bits = 0;
	for (unsigned b = shift; b < 64 && b + 1 - shift < 64; ++b) {
		const std::uint64_t period = std::uint64_t{1} << (b + 1 - shift), left = (positions + 1) % period;
		if (positions + 1 < period)
			break;
		if (static_cast<double>(std::min(left, period - left)) / spanned >= 0.25 / std::sqrt(n))
			continue;
		const double set = static_cast<double>(s.ones[b]);
		const double chi = (2 * set - n) * (2 * set - n) / n;
		all_bits += chi;
		s.bit_p.emplace_back(b, chi_square_p(chi, 1));
	}
	for (const auto &[bit, p] : s.bit_p)
		if (p < uniformity_level / static_cast<double>(s.bit_p.size()))
			s.failing_bits.push_back(bit);

	// The values together, over equal cells of the span: from every value,
	// where every value was kept. A sample chose its values, and with them
	// how many positions of each cell it holds, so its cells would not be
	// even even where the values are; there the bits' tests are summed.
	if (scale > 1) {
		if (!s.bit_p.empty()) {
			s.uniformity.chi_square = all_bits;
			s.uniformity.degrees = static_cast<double>(s.bit_p.size());
			s.uniformity.p = chi_square_p(all_bits, s.uniformity.degrees);
		}
		return;
	}
	std::size_t cells = 1;
	while (cells < 4096 && cells * 2 <= positions + 1 && n / static_cast<double>(cells * 2) >= 5)
		cells *= 2;
	if (cells < 2)
		return;
	std::vector<double> in_cell(cells, 0.0);
	const double width = spanned / static_cast<double>(cells);
	for (const auto &[value, times] : kept) {
		const std::uint64_t d = ((value - s.lowest) & mask) / step;
		in_cell[std::min(cells - 1, static_cast<std::size_t>(static_cast<double>(d) / width))] += times;
	}
	s.uniformity_cells = cells;
	s.uniformity = uniform_fit(in_cell);
}

// A spread from its distinct values with their runs, sorted, and the count
// of all values.
Spread
spread(const Kept &kept, std::size_t runs, std::uint64_t mask, bool circular, const std::array<std::uint64_t, 64> &ones)
{
	Spread s;
	s.runs = runs;
	s.ones = ones;
	if (kept.empty())
		return s;
	std::vector<std::uint64_t> values;
	values.reserve(kept.size());
	for (const auto &[value, times] : kept) {
		values.push_back(value);
		s.most_common = std::max<std::size_t>(s.most_common, times);
	}
	std::uint64_t all_or = 0, all_and = mask;
	for (std::uint64_t v : values) {
		all_or |= v;
		all_and &= v;
	}
	s.fixed_0 = ~all_or & mask;
	s.fixed_1 = all_and;
	s.changing = all_or & ~all_and;
	s.distinct = values.size();
	s.repeats = runs - s.distinct;
	s.lowest = values.front();
	s.highest = values.back();
	if (s.distinct == 1) {
		estimate(s, kept, mask, 1);
		return s;
	}

	if (circular) {
		// The shortest arc holding them all leaves out the widest gap.
		std::uint64_t widest = (s.lowest - s.highest) & mask;
		for (std::size_t k = 0; k + 1 < values.size(); ++k) {
			if (values[k + 1] - values[k] > widest) {
				widest = values[k + 1] - values[k];
				s.lowest = values[k + 1];
				s.highest = values[k];
			}
		}
	}
	s.span_bits = entropy(s.lowest, s.highest, s.changing, mask);
	if (!circular) {
		if (s.distinct < runs)
			s.collision_bits = collision_bits(static_cast<double>(s.distinct), runs);
		auto [low, high] = collision_range(s.repeats, runs);
		s.collision_low = low;
		s.collision_high = high;
	}
	estimate(s, kept, mask, 1);
	return s;
}

Spread
spread_of(std::vector<std::uint64_t> values, unsigned pointer_bits, bool differences)
{
	Tally tally(pointer_bits, differences, std::max<std::size_t>(values.size(), 1));
	for (std::uint64_t v : values)
		tally.add(v);
	return tally.spread();
}

// P(X <= k) for X Poisson with mean mu, its terms summed in logarithms
// from the one for k down, as large as the sum comes.
double
poisson_cdf(std::size_t k, double mu)
{
	if (mu <= 0)
		return 1;
	const double log_mu = std::log(mu);
	double log_term = -mu + static_cast<double>(k) * log_mu - std::lgamma(static_cast<double>(k) + 1);
	double top = log_term, sum = 0;
	for (std::size_t j = k + 1; j-- > 0;) {
		if (log_term > top) {
			sum *= std::exp(top - log_term);
			top = log_term;
		}
		sum += std::exp(log_term - top);
		if (j > 0)
			log_term += std::log(static_cast<double>(j)) - log_mu;
	}
	return std::min(1.0, std::exp(top) * sum);
}

// The mean mu at which P(X <= k) is p, for p falling as mu grows.
double
poisson_mean(std::size_t k, double p)
{
	const double n = static_cast<double>(k);
	if (k > 1000) {
		// Wilson and Hilferty's form, close enough for so many.
		const double z = p < 0.5 ? 2.575829 : -2.575829, m = n + 1;
		return m * std::pow(1 - 1 / (9 * m) + z / (3 * std::sqrt(m)), 3);
	}
	double low = 0, high = n + 20 * std::sqrt(n + 1) + 20;
	for (int step = 0; step < 100; ++step) {
		double middle = (low + high) / 2;
		(poisson_cdf(k, middle) > p ? low : high) = middle;
	}
	return (low + high) / 2;
}

} // namespace

Spread
of_addresses(std::vector<std::uint64_t> values, unsigned pointer_bits)
{
	return spread_of(std::move(values), pointer_bits, false);
}

Spread
of_differences(std::vector<std::uint64_t> values, unsigned pointer_bits)
{
	return spread_of(std::move(values), pointer_bits, true);
}

double
collision_bits(double distinct, std::size_t runs)
{
	const double n = static_cast<double>(runs);
	if (distinct <= 1)
		return 0;
	if (distinct >= n)
		return std::numeric_limits<double>::infinity();
	// The expected number of distinct values grows with K: halve [log2 d, 128].
	double low = std::log2(distinct), high = 128;
	for (int k = 0; k < 200; ++k) {
		double middle = (low + high) / 2, K = std::exp2(middle);
		double expected = -K * std::expm1(n * std::log1p(-1 / K));
		(expected < distinct ? low : high) = middle;
	}
	return (low + high) / 2;
}

std::pair<double, std::optional<double>>
collision_range(std::size_t repeats, std::size_t runs)
{
	const double n = static_cast<double>(runs);
	if (repeats < 30) {
		// More repeats, fewer positions: the count's high end gives the low one.
		double most = poisson_mean(repeats, 0.005);
		double low = collision_bits(std::max(1.0, n - most), runs);
		if (repeats == 0)
			return {low, std::nullopt};
		double fewest = poisson_mean(repeats - 1, 0.995);
		return {low, collision_bits(n - fewest, runs)};
	}
	// The distinct values of n draws from K positions: their mean and
	// variance, written so that neither cancels for K of 2^64.
	auto distinct_at = [n](double bits, double z) {
		const double K = std::exp2(bits);
		const double a = std::exp(n * std::log1p(-1 / K));
		const double mean = -K * std::expm1(n * std::log1p(-1 / K));
		const double variance = K * K * a * a * std::expm1(n * std::log1p(-1 / ((K - 1) * (K - 1)))) -
		    K * a * std::expm1(n * std::log1p(-1 / (K - 1)));
		return mean + z * std::sqrt(std::max(0.0, variance));
	};
	const double distinct = n - static_cast<double>(repeats), z = 2.5758293035489004;
	auto solve = [&](double z_of) {
		// distinct_at grows with K: halve [1, 128] bits.
		double low = 1.01, high = 128;
		for (int k = 0; k < 200; ++k) {
			double middle = (low + high) / 2;
			(distinct_at(middle, z_of) < distinct ? low : high) = middle;
		}
		return (low + high) / 2;
	};
	return {solve(z), solve(-z)};
}

namespace {

// Each bit of a byte as a byte of its own: bit j of x is byte j.
constexpr std::array<std::uint64_t, 256> bits_as_bytes = [] {
	std::array<std::uint64_t, 256> table{};
	for (unsigned x = 0; x < 256; ++x)
		for (unsigned j = 0; j < 8; ++j)
			table[x] |= static_cast<std::uint64_t>((x >> j) & 1) << (8 * j);
	return table;
}();

} // namespace

Tally::Tally(unsigned pointer_bits, bool differences, std::size_t most_kept)
    : mask_(mask_of(pointer_bits)), differences_(differences), all_and_(mask_)
{
	most_slots_ = 16;
	while (most_slots_ / 4 * 3 < most_kept)
		most_slots_ *= 2;
}

void
Tally::add(std::uint64_t v)
{
	v &= mask_;
	if (count_++ == 0) {
		lowest_ = highest_ = v;
	} else if (!differences_) {
		lowest_ = std::min(lowest_, v);
		highest_ = std::max(highest_, v);
	} else if (((v - lowest_) & mask_) > ((highest_ - lowest_) & mask_)) {
		// Outside the arc: it grows the shorter way, which is the one way
		// where the values lie within half the circle.
		if (((v - lowest_) & mask_) <= ((highest_ - v) & mask_))
			highest_ = v;
		else
			lowest_ = v;
	}
	all_or_ |= v;
	all_and_ &= v;
	// Each byte of the value adds its bits to 8 counters of a byte each,
	// which are added to ones_ before any can pass 255.
	for (unsigned i = 0; i < 8; ++i)
		pending_[i] += bits_as_bytes[(v >> (8 * i)) & 0xFF];
	if (++pending_count_ == 255) {
		add_pending(ones_);
		pending_.fill(0);
		pending_count_ = 0;
	}
	heavy(v);
	if (in_share(v))
		keep(v, 1);
}

bool
Tally::in_share(std::uint64_t v) const
{
	return level_ == 0 || (mixed(v) >> (64 - level_)) == 0;
}

std::size_t
Tally::first_slot(std::uint64_t v) const
{
	return mixed(v) & (keys_.size() - 1);
}

void
Tally::prefetch(std::uint64_t v) const
{
	v &= mask_;
	if (keys_.empty() || !in_share(v))
		return;
	const std::size_t at = first_slot(v);
#if defined(__GNUC__)
	__builtin_prefetch(&times_[at]);
	__builtin_prefetch(&keys_[at]);
#endif
}

void
Tally::add_pending(std::array<std::uint64_t, 64> &ones) const
{
	for (unsigned i = 0; i < 8; ++i)
		for (unsigned j = 0; j < 8; ++j)
			ones[8 * i + j] += (pending_[i] >> (8 * j)) & 0xFF;
}

std::array<std::uint64_t, 64>
Tally::ones() const
{
	std::array<std::uint64_t, 64> all = ones_;
	add_pending(all);
	return all;
}

void
Tally::heavy(std::uint64_t v)
{
	// A counter holds its count above heavy_base_, so that all of them are
	// lowered at once; one at or below it is free.
	Heavy *free_one = nullptr;
	for (Heavy &counter : heavy_) {
		if (counter.second <= heavy_base_) {
			if (free_one == nullptr)
				free_one = &counter;
		} else if (counter.first == v) {
			++counter.second;
			return;
		}
	}
	if (free_one != nullptr)
		*free_one = {v, heavy_base_ + 1};
	else
		++heavy_base_;
}

void
Tally::keep(std::uint64_t v, std::uint32_t times)
{
	if (keys_.empty())
		resize(16);
	const std::size_t slots = keys_.size();
	std::size_t at = first_slot(v);
	while (times_[at] != 0 && keys_[at] != v)
		at = (at + 1) & (slots - 1);
	kept_runs_ += times;
	if (times_[at] != 0) {
		times_[at] += times;
		return;
	}
	keys_[at] = v;
	times_[at] = times;
	if (++kept_ <= slots / 4 * 3)
		return;
	if (slots < most_slots_) {
		resize(slots * 2);
		return;
	}
	// Full: keep the half of the sample whose next hash bit is 0, until
	// there is room again. The table stays where it is, so that a long
	// study does not leave the memory of old tables behind it.
	std::vector<std::pair<std::uint64_t, std::uint32_t>> kept;
	while (kept_ > slots / 4 * 3 && level_ < 64) {
		++level_;
		kept.clear();
		for (std::size_t k = 0; k < slots; ++k)
			if (times_[k] != 0 && in_share(keys_[k]))
				kept.emplace_back(keys_[k], times_[k]);
		std::fill(times_.begin(), times_.end(), 0);
		kept_ = kept_runs_ = 0;
		for (const auto &[key, times_of] : kept)
			if (in_share(key))   // level_ as it is now
				keep(key, times_of);
	}
}

void
Tally::resize(std::size_t slots)
{
	std::vector<std::uint64_t> keys = std::move(keys_);
	std::vector<std::uint32_t> times = std::move(times_);
	keys_.assign(slots, 0);
	times_.assign(slots, 0);
	kept_ = kept_runs_ = 0;
	for (std::size_t k = 0; k < keys.size(); ++k)
		if (times[k] != 0)
			keep(keys[k], times[k]);
}

Spread
Tally::spread() const
{
	Kept kept;
	kept.reserve(kept_);
	for (std::size_t k = 0; k < keys_.size(); ++k)
		if (times_[k] != 0)
			kept.emplace_back(keys_[k], times_[k]);
	std::sort(kept.begin(), kept.end());
	if (level_ == 0)
		return study::spread(kept, count_, mask_, differences_, ones());

	// A sample: what is exact from every value, the rest estimated.
	Spread s;
	s.runs = count_;
	s.ones = ones();
	s.fixed_0 = ~all_or_ & mask_;
	s.fixed_1 = all_and_;
	s.changing = all_or_ & ~all_and_;
	s.lowest = lowest_;
	s.highest = highest_;
	s.span_bits = entropy(lowest_, highest_, s.changing, mask_);
	s.sampled_bits = level_;
	s.sample_runs = kept_runs_;
	s.sample_repeats = kept_runs_ - kept_;
	for (const auto &[value, times] : kept)
		s.most_common = std::max<std::size_t>(s.most_common, times);
	for (const auto &[value, times] : heavy_)
		if (times > heavy_base_)
			s.most_common = std::max(s.most_common, times - heavy_base_);
	const double scale = std::exp2(level_);
	s.repeats = std::min(count_ - 1, static_cast<std::size_t>(std::llround(static_cast<double>(s.sample_repeats) * scale)));
	s.distinct = count_ - s.repeats;
	if (!differences_ && kept_runs_ > 0) {
		// The sample is a study of its own runs over its share of the
		// positions: its positions, scaled up by that share, are the whole's.
		const double level = static_cast<double>(level_);
		if (kept_ < kept_runs_)
			s.collision_bits = collision_bits(static_cast<double>(kept_), kept_runs_) + level;
		auto [low, high] = collision_range(s.sample_repeats, kept_runs_);
		s.collision_low = low + level;
		if (high)
			s.collision_high = *high + level;
	}
	estimate(s, kept, mask_, scale);
	return s;
}

} // namespace study
