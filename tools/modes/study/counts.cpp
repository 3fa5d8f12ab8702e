/*
 * Tallies a study's runs one at a time and turns the tallies into a finished Study. Counts::add
 * reads one value for each row, the lines first and the places after them, and feeds it to the
 * row's tally, to the tallies of its differences from other rows and to the bit-change counters;
 * only a small sample of the runs' values is kept whole. make_study copies the counters, shares
 * the making of the spreads among threads, and asks for the findings last, once the rest is filled
 * in. Row numbers mean the same thing in Counts and in Study.
 */
#include "modes/study/study.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "modes/study/words.h"

namespace study {

namespace {

using report::line;
using report::lines;

// The slots that all of a study's tallies share, and the most that one takes.
constexpr std::size_t budget = std::size_t{1} << 22, most_slots = std::size_t{1} << 14;

// Halves the slots until all tallies fit the budget, and lets each keep three quarters of its
// slots. For 1000 tallies, 16384 slots fall to 4096, as 4096 * 1000 is within 4194304, and 3072
// are kept. The floor of 64 goes before the budget, which is exceeded past 65536 tallies.
std::size_t
kept_by_each(std::size_t tallies)
{
	std::size_t slots = most_slots;
	while (slots > 64 && slots * tallies > budget)
		slots /= 2;
	return slots / 4 * 3;
}

} // namespace

Counts::Counts(std::size_t line_rows_, bool own_lines_, unsigned pointer_bits_)
    : line_rows(line_rows_), own_lines(own_lines_), pointer_bits(pointer_bits_), lies_in(line_rows_),
      last(line_rows_ + places), bit_changes(line_rows_ + places), compared(line_rows_ + places)
{
	const std::size_t n = line_rows + places, kept = kept_by_each(n + n * (n - 1) / 2);
	rows.assign(n, Tally(pointer_bits, false, kept));
	pairs.assign(n * (n - 1) / 2, Tally(pointer_bits, true, kept));
}

// Needs a < b. The pairs are packed as the upper triangle, row after row: with n = 4, (0, 1) is at
// 0, (1, 2) at 3 and (2, 3) at 5, the last of 6.
std::size_t
Counts::pair_index(std::size_t a, std::size_t b) const
{
	const std::size_t n = line_rows + places;
	return a * n - a * (a + 1) / 2 + (b - a - 1);
}

// Gives nullopt where the run lacks the value: an own line past those it gave, or a place in a run
// that was not mapped. Counts::add leaves such a row out of that run's tallies.
std::optional<std::uint64_t>
row_value(const Counts &c, const Run &run, std::size_t i)
{
	if (i < c.line_rows && !c.own_lines)
		return run.lines[i];
	if (i < c.line_rows)
		return i < run.own.size() ? std::optional(run.own[i]) : std::nullopt;
	return run.mapped ? run.places[i - c.line_rows] : std::nullopt;
}

void
Counts::add(const Run &run)
{
	const std::size_t n = rows.size();
	std::vector<std::optional<std::uint64_t>> values(n);
	for (std::size_t i = 0; i < n; ++i)
		values[i] = row_value(*this, run, i);
	// The tallies' tables are megabytes together: each one's slot is asked
	// of memory before any is read, so that the reads wait for memory once,
	// not once a tally.
	for (std::size_t a = 0; a < n; ++a) {
		if (!values[a])
			continue;
		rows[a].prefetch(*values[a]);
		// The difference is unsigned and wraps below zero. It must be formed here just as it is
		// for the add further down, or the wrong slot is fetched.
		for (std::size_t b = a + 1; b < n; ++b)
			if (values[b])
				pairs[pair_index(a, b)].prefetch(*values[b] - *values[a]);
	}
	for (std::size_t i = 0; i < n; ++i) {
		if (!values[i])
			continue;
		rows[i].add(*values[i]);
		// A row's first value has nothing to be compared with, so compared, the number of
		// comparisons behind bit_changes, ends one below the row's count of values.
		if (last[i]) {
			++compared[i];
			// Each turn clears the lowest set bit of the XOR: for 1010 in binary, bits 1 and 3 are
			// counted.
			for (std::uint64_t x = *values[i] ^ *last[i]; x != 0; x &= x - 1) {
				unsigned bit = 0;
				while (((x >> bit) & 1) == 0)
					++bit;
				++bit_changes[i][bit];
			}
		}
		// A run without the value leaves last as it was, so the next comparison reaches back to
		// the latest run that had one.
		last[i] = values[i];
	}
	for (std::size_t a = 0; a < n; ++a)
		for (std::size_t b = a + 1; b < n && values[a]; ++b)
			if (values[b])
				pairs[pair_index(a, b)].add(*values[b] - *values[a]);
	for (std::size_t i = 0; i < line_rows && run.mapped; ++i) {
		if (!own_lines)
			++lies_in[i][run.holders[i] ? std::string(run.holders[i]->name) : "no mapping"];
		else if (i < run.own_in.size())
			++lies_in[i][run.own_in[i].empty() ? "no mapping" : std::string(run.own_in[i])];
	}
	// These pairs index the report's own lines, so they mean nothing where the subject has lines
	// of its own.
	for (std::size_t k = 0; !own_lines && k < report::within_region.size(); ++k) {
		auto [a, b] = report::within_region[k];
		if (a == report::text)
			continue;   // code and data lie in mappings of their own by design
		if (run.mapped && run.holders[a] && run.holders[b] && run.holders[a]->start != run.holders[b]->start)
			++apart[k];
	}
	for (std::size_t p = 0; p < libraries && run.mapped; ++p) {
		if (run.library_path[p].empty())
			continue;
		// The string is copied only when the path differs from the one held; path and size end as
		// those of the latest mapped run that had the library.
		if (libraries_seen[p].path != run.library_path[p])
			libraries_seen[p].path = std::string(run.library_path[p]);
		libraries_seen[p].size = run.library_size[p];
	}
	mapped += run.mapped;
	++runs;
	// Moves values away, so it has to stay after their last use.
	if (sample.size() < sample_runs)
		sample.push_back(std::move(values));
}

Study
make_study(const Counts &c, const Failures &failed, const Kernel &kernel, const Subject &subject, unsigned threads)
{
	Study s;
	s.subject = subject;
	s.kernel = kernel;
	s.pointer_bits = c.pointer_bits;
	s.runs = c.runs;
	s.mapped = c.mapped;
	s.failed = failed;
	s.randomisation_off = kernel.no_randomize || kernel.randomize_va_space == 0;
	s.apart = c.apart;
	s.libraries_seen = c.libraries_seen;

	const std::size_t m = s.line_rows = c.line_rows;
	// The places are dropped from the study where no run was mapped, unless the subject was held.
	const std::size_t n = s.mapped > 0 || subject.held ? m + places : m;
	const std::vector<std::string> own_names = names(subject.labels);
	s.rows.resize(n);
	// A full square, though only the cells with a < b are filled below; difference() swaps its
	// arguments to suit.
	s.pairs.assign(n, std::vector<Spread>(n));
	for (std::size_t a = 0; a < n; ++a) {
		Row &r = s.rows[a];
		r.name = a >= m ? place_names[a - m] : !c.own_lines ? name(line(a)) : a < own_names.size() ? own_names[a] : "";
		r.present = c.rows[a].count();
		if (a < m)
			r.lies_in = c.lies_in[a];
		r.bit_changes = c.bit_changes[a];
		r.compared = c.compared[a];
	}
	// Each spread is made by one of the threads, each tally read by one.
	std::vector<std::pair<std::size_t, std::size_t>> spreads;   // (a, a): a row's; (a, b): a pair's
	for (std::size_t a = 0; a < n; ++a)
		for (std::size_t b = a; b < n; ++b)
			spreads.emplace_back(a, b);
	// Threads draw the next index from this counter, so each spread is written by one thread into
	// a slot of its own, and the vectors are not resized meanwhile.
	std::atomic<std::size_t> next{0};
	auto make = [&] {
		for (std::size_t k; (k = next++) < spreads.size();) {
			auto [a, b] = spreads[k];
			if (a == b)
				s.rows[a].spread = c.rows[a].spread();
			else
				s.pairs[a][b] = c.pairs[c.pair_index(a, b)].spread();
		}
	};
	std::vector<std::thread> helpers;
	// Starts at 1 because the calling thread works too: 4 threads mean 3 helpers, and 0 or 1 means
	// none.
	for (unsigned k = 1; k < threads; ++k)
		helpers.emplace_back(make);
	make();
	for (std::thread &t : helpers)
		t.join();
	// Each sampled run holds a value for every row of Counts; the places at the end are cut off
	// where the study has dropped them.
	for (const auto &values : c.sample)
		s.sample.emplace_back(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
	s.findings = findings(s);
	return s;
}

Study
make_study(const std::vector<Run> &runs, const Failures &failed, const Kernel &kernel,
    unsigned pointer_bits, const Subject &subject)
{
	Counts counts(subject.labels.empty() ? lines : subject.labels.size(), !subject.labels.empty(), pointer_bits);
	for (const Run &run : runs)
		counts.add(run);
	return make_study(counts, failed, kernel, subject);
}

Study
make_study(const std::vector<report::addresses> &runs, const Failures &failed, const Kernel &kernel,
    unsigned pointer_bits, const Subject &subject)
{
	Counts counts(subject.labels.empty() ? lines : subject.labels.size(), !subject.labels.empty(), pointer_bits);
	Run run;
	for (const report::addresses &lines_of_run : runs) {
		run.lines = lines_of_run;
		counts.add(run);
	}
	return make_study(counts, failed, kernel, subject);
}

// The same spread comes back for either order of a and b: always the later row minus the earlier.
// For a == b it is the unfilled diagonal.
const Spread &
difference(const Study &s, std::size_t a, std::size_t b)
{
	return a < b ? s.pairs[a][b] : s.pairs[b][a];
}

// What remains unknown of target once known is given: nothing for the row itself, nullopt where
// the pair has no differences. Knowing another row cannot make it harder, hence the smaller of the
// two: a target spanning 28 bits whose difference spans 12 leaves 12.
std::optional<double>
bits_left(const Study &s, std::size_t target, std::size_t known)
{
	const Spread &d = difference(s, target, known);
	if (target == known || d.distinct == 0)
		return target == known ? std::optional(0.0) : std::nullopt;
	return std::min(s.rows[target].spread.span_bits, d.span_bits);
}

std::string
name(line i)
{
	std::size_t same = 0, before = 0;
	for (std::size_t k = 0; k < lines; ++k) {
		if (std::string_view(report::labels[k]) == report::labels[i]) {
			++same;
			before += k < i;
		}
	}
	std::string out = report::labels[i];
	return same > 1 ? out + " " + std::to_string(before + 1) : out;
}

// Numbers only labels that repeat, in their order: heap, stack, heap become heap 1, stack, heap 2.
std::vector<std::string>
names(const std::vector<std::string> &labels)
{
	std::vector<std::string> out;
	for (auto i = labels.begin(); i != labels.end(); ++i) {
		auto same = std::count(labels.begin(), labels.end(), *i), before = std::count(labels.begin(), i, *i);
		out.push_back(same > 1 ? *i + " " + std::to_string(before + 1) : *i);
	}
	return out;
}

// Writes the highest bit first. With 4 bits, changing 0100 and fixed_1 0010, the strip is 0*10.
std::string
bit_strip(const Spread &spread, unsigned pointer_bits)
{
	std::string out;
	for (unsigned b = pointer_bits; b-- > 0;) {
		std::uint64_t m = std::uint64_t{1} << b;
		out += (spread.changing & m) ? '*' : (spread.fixed_1 & m) ? '1' : '0';
	}
	return out;
}

} // namespace study
