// How a set of address-sized values spreads: the figures of one row of a
// study, or of the distances of one pair of rows. Pure functions, and a
// Tally that counts values one at a time in bounded memory.
#ifndef STUDY_STATISTICS_H
#define STUDY_STATISTICS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "modes/study/estimators.h"

namespace study {

struct Spread {
	std::size_t distinct = 0;
	std::uint64_t fixed_0 = 0, fixed_1 = 0, changing = 0;   // bit masks
	std::uint64_t lowest = 0, highest = 0;
	double span_bits = 0;                   // log2 of the positions spanned
	// Values seen before: runs minus distinct. For addresses, from them,
	// the number of equally likely positions that would repeat as often, as
	// log2, when 1 < distinct < runs, and its 95 % range; with no repeat,
	// only the range's low end.
	std::size_t repeats = 0;
	std::optional<double> collision_bits, collision_low, collision_high;
	// Where too many distinct values came to keep them all: 1 in
	// 2^sampled_bits of the values was kept (chosen by a hash of the value,
	// with every run that had it), and distinct, repeats and the collision
	// figures are estimated from those. 0: every value was kept, and every
	// figure is exact.
	unsigned sampled_bits = 0;
	std::size_t sample_runs = 0, sample_repeats = 0;   // of the sample, where sampled

	// The estimators (estimators.h), each with its interval and the runs it
	// needs. runs: the values counted. ones[b]: how many had bit b set.
	std::size_t runs = 0;
	std::array<std::uint64_t, 64> ones{};
	// The most common value's runs: exact where nothing was sampled; where
	// it was, the larger of the sample's and of the heavy hitters' count
	// (Misra and Gries, 16 counters: any value in more than 1 in 17 runs).
	std::size_t most_common = 0;
	Estimate shannon, min_entropy, per_bit_min_entropy, quality;
	std::optional<double> collision_runs_needed;
	// The changing bits' positions: the low bits that never change.
	unsigned alignment_bits = 0;
	// Whether the values fill their span evenly: each bit alone, from how
	// often it was set (bit_p, bit and p, for the bits whose period the
	// span holds a whole number of times), with the bits whose p is under
	// uniformity_level over their number named in failing_bits; and the
	// values together, over uniformity_cells equal cells of the span (as
	// many as give 5 values a cell, 4,096 at most), where every value was
	// kept; where a sample was, the bits' chi-squares summed instead, and
	// uniformity_cells 0. uniformity.degrees 0: no test could be made.
	Uniformity uniformity;
	std::size_t uniformity_cells = 0;
	std::vector<std::pair<unsigned, double>> bit_p;
	std::vector<unsigned> failing_bits;
};

// An address of a line: lowest and highest as unsigned numbers.
Spread of_addresses(std::vector<std::uint64_t> values, unsigned pointer_bits);

// Differences b - a, taken modulo 2^pointer_bits as the machine does. They
// lie on a circle, so lowest and highest bound the shortest arc that holds
// them all: a set around zero spans from its most negative to its most
// positive member, not across the whole range.
Spread of_differences(std::vector<std::uint64_t> values, unsigned pointer_bits);

// The number of equally likely positions that drawing runs times would leave
// distinct of them, as log2: solves distinct = K (1 - (1 - 1/K)^runs) for K.
double collision_bits(double distinct, std::size_t runs);

// The 99 % range of collision_bits(runs - repeats, runs). Up to 30 repeats,
// the repeats taken as a Poisson count; from there, the distinct values as
// a normal count with the exact variance of drawing runs times from K
// positions, which holds however many the repeats are. The high end is
// nullopt where no repeat bounds it.
std::pair<double, std::optional<double>> collision_range(std::size_t repeats, std::size_t runs);

// The repeats that a spread's collision figures rest on: its own, or its
// sample's where it was sampled.
inline std::size_t
counted_repeats(const Spread &s)
{
	return s.sampled_bits > 0 ? s.sample_repeats : s.repeats;
}

// Values counted one at a time, as a study counts its runs: the bits that
// stay and change, the lowest and highest (for differences, the ends of the
// shortest arc), and the distinct values with how often each came, up to
// most_kept of them. Past that, the values kept are those whose hash falls
// in a share of the hashes that halves each time the table fills, with
// every run that had them: a distinct sample (Gibbons), from which the
// distinct values and repeats are estimated (see docs/study.md).
//
// Beside them, how often each bit was set, and 16 counters of the most
// common values (Misra and Gries), for the estimators.
//
// Memory: 12 bytes for each slot of a table that grows to the power of two
// above most_kept * 4 / 3, and 848 bytes more. Time: constant per value, and
// the spread sorts the values kept.
class Tally {
public:
	Tally(unsigned pointer_bits, bool differences, std::size_t most_kept);

	void add(std::uint64_t value);
	// Asks memory for the slot that add(value) will read, and returns at
	// once: a study adds a run's values to many tallies, each a cache miss.
	void prefetch(std::uint64_t value) const;
	std::size_t count() const { return count_; }
	std::size_t kept() const { return kept_; }   // distinct values held now
	Spread spread() const;

private:
	bool in_share(std::uint64_t value) const;          // of the 1 in 2^level_ kept
	std::size_t first_slot(std::uint64_t value) const; // where its probe starts
	void keep(std::uint64_t value, std::uint32_t times);
	void heavy(std::uint64_t value);
	void add_pending(std::array<std::uint64_t, 64> &ones) const;   // adds pending_ to ones
	std::array<std::uint64_t, 64> ones() const;                    // ones_ with what is pending
	void resize(std::size_t slots);

	std::uint64_t mask_;
	bool differences_;
	std::size_t most_slots_;
	std::size_t count_ = 0;
	std::uint64_t all_or_ = 0, all_and_;
	std::uint64_t lowest_ = 0, highest_ = 0;   // for differences, the arc's ends
	unsigned level_ = 0;                      // the share kept: 1 in 2^level_
	std::vector<std::uint64_t> keys_;
	std::vector<std::uint32_t> times_;        // 0: the slot is free
	std::size_t kept_ = 0, kept_runs_ = 0;
	std::array<std::uint64_t, 64> ones_{};
	// Bits not yet in ones_: bit 8i+j in byte j of pending_[i], for at most
	// 254 values.
	std::array<std::uint64_t, 8> pending_{};
	unsigned pending_count_ = 0;
	using Heavy = std::pair<std::uint64_t, std::size_t>;
	std::array<Heavy, 16> heavy_{};   // Misra and Gries: counts above heavy_base_
	std::size_t heavy_base_ = 0;
};

} // namespace study

#endif
