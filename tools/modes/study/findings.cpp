/*
 * Turns the figures of a study into the sentences printed with its table. The entry point answers
 * at once when there are no runs or just one, and stops early when nothing moves. Otherwise it
 * first sorts the rows into groups that move together, and the later steps mostly speak for a
 * group through its first member, so that rows tied by a fixed distance are not reported over and
 * over. Every step appends to one vector, so the order of the calls is the order in which the
 * reader sees the sentences.
 */
#include "modes/study/words.h"

#include <algorithm>
#include <cmath>

namespace study {

namespace {

using report::line;
using report::lines;

// The lowest bits set: 32 gives 0xffffffff. Shifting a 64-bit value by 64 is undefined in C++, so
// 64 and above are answered apart.
std::uint64_t
mask_of(unsigned bits)
{
	return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

std::string
listed(const Study &s, const std::vector<std::size_t> &members)
{
	std::vector<std::string> names;
	for (std::size_t i : members)
		names.push_back(s.rows[i].name);
	// The qualification is needed: inside this unnamed namespace a plain listed would find only
	// the function being defined, which takes a Study.
	return study::listed(names);
}

std::string
own_bits(const Study &s, std::size_t i)
{
	return bits_text(s.rows[i].spread.span_bits);
}

std::string
left_bits(const Study &s, std::size_t target, std::size_t known)
{
	// A figure that bits_left cannot give reads as 0 bits left, here and in independent, so a pair
	// without one counts as tied, not as independent.
	return bits_text(bits_left(s, target, known).value_or(0));
}

// Whether knowing known leaves target about all its bits.
bool
independent(const Study &s, std::size_t target, std::size_t known)
{
	// Half a bit of slack absorbs sampling: of a row with a span of 28 bits, 27.6 left still
	// counts as all of it, 27.4 does not.
	return bits_left(s, target, known).value_or(0) >= s.rows[target].spread.span_bits - 0.5;
}

// The groups of rows that move as one: each row joins the group of the
// first row whose distance from it took one value. group[i] is the first
// member's index; rows that do not move are their own.
std::vector<std::size_t>
groups(const Study &s)
{
	std::vector<std::size_t> group(s.rows.size());
	for (std::size_t b = 0; b < s.rows.size(); ++b) {
		group[b] = b;
		// Only earlier rows are tried, and their groups are already settled, so copying group[a]
		// always gives a first member and never a chain to follow. If row 2 joined row 0, row 5
		// moving with both meets row 0 first and gets 0. A row that does not move skips the loop:
		// two still rows also have a constant distance, but that says nothing of a shared draw.
		for (std::size_t a = 0; a < b && moves(s.rows[b]); ++a) {
			if (moves(s.rows[a]) && s.pairs[a][b].distinct == 1) {
				group[b] = group[a];
				break;
			}
		}
	}
	return group;
}

// Gives one sentence for each group whose first member moves and has a collision figure. It
// compares the interval of that figure with the span, which only measures the distance from the
// lowest to the highest value and cannot see gaps between them.
void
collision_findings(const Study &s, const std::vector<std::size_t> &group, std::vector<std::string> &out)
{
	for (std::size_t i = 0; i < s.rows.size(); ++i) {
		const Row &r = s.rows[i];
		const Spread &v = r.spread;
		if (group[i] != i || !moves(r) || !v.collision_bits)
			continue;
		// collision_low is read without a test, so it must be set whenever collision_bits is. The
		// upper end may be absent, and the range then ends in "more".
		std::string range = format("%s to %s bits, 99 %%", bits_text(*v.collision_low).c_str(),
		    v.collision_high ? bits_text(*v.collision_high).c_str() : "more");
		// The two flags tell where the span lies against the interval. With a span of 28 bits, an
		// interval of 24 to 26 sets above, one of 29 to 31 sets below, and one of 27 to 29 sets
		// neither, which is agreement.
		const bool above = v.collision_high && *v.collision_high < v.span_bits;
		const bool below = *v.collision_low > v.span_bits;
		// This case must come first: with fewer repeats than a handful, neither a disagreement nor
		// an agreement is worth stating, and a span above the interval only adds a clause.
		if (counted_repeats(v) < handful)
			out.push_back(format("%s repeated a value %s in %zu runs: too few repeats to tell "
			                     "whether it has fewer positions than its span's %s bits (%s)%s.",
			    r.name.c_str(), v.repeats == 1 ? "once" : format("%zu times", v.repeats).c_str(), r.present,
			    bits_text(v.span_bits).c_str(), range.c_str(),
			    above ? ", though the span lies above that range: more runs would tell" : ""));
		else if (above)
			out.push_back(format("%s repeats values more often than its span allows: its %zu repeats "
			                     "in %zu runs put its positions at about %s bits (%s), fewer than the "
			                     "span's %s: it does not land on every position between its lowest "
			                     "and highest, or not on each as often.",
			    r.name.c_str(), v.repeats, r.present, bits_text(*v.collision_bits).c_str(),
			    range.c_str(), bits_text(v.span_bits).c_str()));
		else if (below)
			out.push_back(format("%s repeats values less often than even draws from its span's %s "
			                     "bits would: %zu repeats in %zu runs (%s).",
			    r.name.c_str(), bits_text(v.span_bits).c_str(), v.repeats, r.present, range.c_str()));
		else
			out.push_back(format("%s's %zu repeats in %zu runs agree with its span: about %s bits "
			                     "(%s), against the span's %s.",
			    r.name.c_str(), v.repeats, r.present, bits_text(*v.collision_bits).c_str(),
			    range.c_str(), bits_text(v.span_bits).c_str()));
	}
}

// No degrees of freedom means that no test could be made, and the row then passes as even.
// headline applies the same rule when it picks the figure to show first; change both together, or
// the text will contradict the table.
bool
even(const Spread &v)
{
	return v.uniformity.degrees == 0 || (v.uniformity.p >= uniformity_level && v.failing_bits.empty());
}

// Callers test for an empty list first, since it would leave the word "bits" with nothing after
// it.
std::string
bit_list(const std::vector<unsigned> &bits)
{
	std::vector<std::string> names;
	for (unsigned b : bits)
		names.push_back(std::to_string(b));
	return (bits.size() == 1 ? "bit " : "bits ") + study::listed(names);
}

// A number of runs, rounded to two figures: "73,000", "2.7 billion".
std::string
runs_text(double runs)
{
	// Written as a negation so that a NaN, for which every comparison is false, ends here along
	// with infinity instead of reaching the logarithm.
	if (!(runs < 1e12))
		return "more than a trillion";
	if (runs >= 1e9)
		return format("%.1f billion", runs / 1e9);
	if (runs >= 1e6)
		return format("%.1f million", runs / 1e6);
	// Below 100 the number is rounded up, so that 3.2 runs become 4. Above, it is divided by the
	// power of ten that leaves two figures: 72,817 has a logarithm of 4.86, so the unit is 10^3,
	// and 72.8 rounds to 73 and gives 73,000.
	const double rounded = runs < 100 ? std::ceil(runs) : std::round(runs / std::pow(10, std::floor(std::log10(runs)) - 1)) *
	    std::pow(10, std::floor(std::log10(runs)) - 1);
	std::string digits = format("%.0f", rounded);
	// Goes from right to left, so a comma put in does not shift the places still to come:
	// "1000000" gets one at 4, then one at 1.
	for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
		digits.insert(static_cast<std::size_t>(at), ",");
	return digits;
}

// What the estimators say beyond the span: rows that are not even, what
// the kernel's settings let each have against what came, the 2 MiB
// alignment that costs a library bits, and the runs that a figure needs.
void
estimator_findings(const Study &s, const std::vector<std::size_t> &group, std::vector<std::string> &out)
{
	bool any_expected = false, all_agree = true;
	std::vector<std::pair<std::string, std::vector<std::string>>> short_of_runs;   // bits, rows
	std::size_t kept = 0;   // the fewest distinct values a sampled row keeps, 0 for none sampled
	for (std::size_t i = 0; i < s.rows.size(); ++i) {
		const Row &r = s.rows[i];
		const Spread &v = r.spread;
		// One value cannot show a spread, so a row needs two runs that have it, whatever the
		// number of runs in the study.
		if (group[i] != i || r.present < 2)
			continue;
		// This is reported whether or not the kernel's settings say anything of the row, so it
		// stands before the test for an expected figure.
		if (moves(r) && !even(v))
			out.push_back(format("%s is not even over its span: a chi-square of %.1f with %.0f degrees "
			                     "over %s (p %s)%s. Its collision figure assumes equally likely "
			                     "positions and does not hold; go by its min-entropy, %s bits (Shannon %s).",
			    r.name.c_str(), v.uniformity.chi_square, v.uniformity.degrees,
			    v.uniformity_cells > 0 ? format("%zu cells", v.uniformity_cells).c_str() : "its bits, summed",
			    v.uniformity.p < 1e-4 ? "< 0.0001" : format("%.4f", v.uniformity.p).c_str(),
			    v.failing_bits.empty() ? ""
			                           : (", and " + bit_list(v.failing_bits) + " of the address " +
			                                 (v.failing_bits.size() == 1 ? "is" : "are") + " not set in half the runs")
			                                 .c_str(),
			    bits_text(v.min_entropy.bits).c_str(), bits_text(v.shannon.bits).c_str()));

		const Expected e = expected(s, i);
		// No expected figure is not the same as an expected 0: a row without one is left out of
		// the comparison, while 0 means that the row should stand still.
		if (!e.bits)
			continue;
		any_expected = true;
		// What came: the collision range where the repeats are enough and
		// the values even; otherwise what the span and the bounds allow.
		const bool resolved = moves(r) && even(v) && v.collision_high && counted_repeats(v) >= handful;
		std::string came;
		// The first case that applies supplies the sentence, from the plainest contradiction to
		// the weakest bound. A still row needs 10 runs before it counts against the settings. An
		// interval gets 0.05 bits of slack at each end: 28 expected passes against a low end of
		// 28.04, but not 28.1. The span is trusted from 100 runs on, where even draws cover about
		// 99/101 of their range, some 0.03 bits short, so a gap of over half a bit is hardly
		// chance.
		if (*e.bits == 0 && moves(r))
			came = format("it took %zu values, over %s bits", v.distinct, bits_text(v.span_bits).c_str());
		else if (*e.bits > 0 && !moves(r) && s.runs >= 10)
			came = format("it took one value in all %zu runs", r.present);
		else if (resolved && (*e.bits < *v.collision_low - 0.05 || *e.bits > *v.collision_high + 0.05))
			came = format("its repeats put it at %s bits (%s to %s, 99 %%)", bits_text(*v.collision_bits).c_str(),
			    bits_text(*v.collision_low).c_str(), bits_text(*v.collision_high).c_str());
		else if (moves(r) && r.present >= 100 && *e.bits > v.span_bits + 0.5)
			came = format("its span has %s", bits_text(v.span_bits).c_str());
		else if (moves(r) && even(v) && v.collision_low && *v.collision_low > *e.bits + 0.1)
			came = format("its repeats put it at %s bits at least", bits_text(*v.collision_low).c_str());
		if (!came.empty()) {
			all_agree = false;
			out.push_back(format("%s has not what the kernel's settings give: %s bits expected (%s), but %s.",
			    r.name.c_str(), bits_text(*e.bits).c_str(), e.from.c_str(), came.c_str()));
		}
		// A library mapped where its size is a whole number of huge pages is
		// aligned to 2 MiB on kernels that do so, and loses those bits.
		if (e.mmap && moves(r) && v.alignment_bits >= 21) {
			all_agree = false;
			std::string what = r.name;
			// A line of the program gets the value places, which is past every library, so the
			// test below cannot take it for one.
			const std::size_t place_of = i >= s.line_rows ? i - s.line_rows : places;
			if (place_of < libraries && !s.libraries_seen[place_of].path.empty()) {
				const Library &l = s.libraries_seen[place_of];
				what = format("%s (%s, %s%s%s)", r.name.c_str(), printable(l.path).c_str(), human_size(l.size).c_str(),
				    l.filesystem.empty() ? "" : " on ", l.filesystem.c_str());
			} else if (i < s.line_rows && !r.lies_in.empty()) {
				what = r.name + " (in " + lies_in_text(r) + ")";
			}
			// The source is cut at its colon: "mmap_rnd_bits 28: the mmap base" becomes
			// "mmap_rnd_bits 28".
			out.push_back(format("%s lies on a 2 MiB boundary in every run: its lowest %u bits never change, "
			                     "so it has %u bits fewer than the %s that the mmap base gives. The kernel "
			                     "aligns a large mapping to a huge page; here it costs the mapping's "
			                     "randomisation.",
			    what.c_str(), v.alignment_bits, v.alignment_bits - 12, e.from.substr(0, e.from.find(':')).c_str()));
		}
		// The runs that would read the kernel's figure.
		if (moves(r) && *e.bits > 0 && counted_repeats(v) < handful) {
			// Takes the smallest sample of any such row, so the runs needed are worked out for the
			// row that keeps least. The 0 that stands for no sample must not enter the minimum, or
			// it would win every time.
			if (v.sampled_bits > 0)
				kept = kept == 0 ? v.sample_runs - v.sample_repeats : std::min(kept, v.sample_runs - v.sample_repeats);
			// Rows are gathered by the printed figure, not by the number, so those that read alike
			// share one entry.
			auto same = std::find_if(short_of_runs.begin(), short_of_runs.end(),
			    [&](const auto &x) { return x.first == bits_text(*e.bits); });
			if (same == short_of_runs.end())
				short_of_runs.push_back({bits_text(*e.bits), {r.name}});
			else
				same->second.push_back(r.name);
		}
	}
	// Said only when at least one row had a figure to compare; a study with none must not claim
	// agreement.
	if (any_expected && all_agree)
		out.push_back("Every row's figures agree with what the kernel's settings give it, within their "
		              "intervals.");
	std::vector<std::string> needs;
	for (const auto &[bits, names] : short_of_runs) {
		// The number is read back from its text, so bits_text must go on printing something that
		// starts with a plain number: std::stod throws on anything else.
		const double b = std::stod(bits);
		// Ten times the positions means that each value comes about ten times on average. For 28
		// bits that is 10 * 2^28 = 2,684,354,560 runs, shown as 2.7 billion.
		needs.push_back(format("%s bits (%s) take about %s runs to see by collisions and %s by the most "
		                       "common value",
		    bits.c_str(), study::listed(names).c_str(), runs_text(collision_runs_needed(b, kept)).c_str(),
		    runs_text(10 * std::exp2(b)).c_str()));
	}
	if (!needs.empty())
		out.push_back(format("Too few runs for the kernel's figures: %s. These %zu runs show what the "
		                     "figures marked + say, no more.",
		    study::listed(needs, "; ").c_str(), s.runs));
}

} // namespace

// The sentences run from what could not be read, through what stands still and what moves
// together, to what one address gives away of another, and last to the estimators. The steps after
// the early returns may count on two runs or more and on at least one moving row.
std::vector<std::string>
findings(const Study &s)
{
	std::vector<std::string> out;
	if (s.runs == 0)
		return {"No run wrote a report: there is nothing to study, and there are no figures."};
	if (s.runs == 1)
		return {"One run cannot show what moves: ask for more runs."};

	// No labels means the standard six lines, whose indexes (text, heap_1, stack_1) are fixed.
	// With a program's own lines those indexes would name unrelated rows, so every step that uses
	// them tests six first.
	const bool with_places = s.rows.size() > s.line_rows, six = s.subject.labels.empty();
	if (with_places && s.mapped == 0) {
		out.push_back("No run's map was read as the program's own (each report came from another "
		              "process, or no run could be held): the places have no figures.");
	} else if (with_places) {
		std::vector<std::string> absent;
		for (std::size_t p = 0; p < places; ++p)
			if (s.rows[s.line_rows + p].present == 0)
				absent.push_back(place_meanings[p]);
		// Without both a C library and a loader, one sentence on static linking replaces the list
		// of absent places, which would otherwise name the two as if they were separate finds.
		if (s.rows[s.line_rows + c_library].present == 0 && s.rows[s.line_rows + loader].present == 0)
			out.push_back("No run's map has a C library or a dynamic loader: the program is linked "
			              "statically, and those rows have no figures.");
		else if (!absent.empty())
			out.push_back("No run's map has " + study::listed(absent, " or ") +
			    ": the program has none, and the rows have no figures.");
	}

	std::vector<std::size_t> still, moving;
	// A row that no run has goes in neither list, so it is not reported as standing still.
	for (std::size_t i = 0; i < s.rows.size(); ++i)
		if (s.rows[i].present > 0)
			(moves(s.rows[i]) ? moving : still).push_back(i);
	if (moving.empty()) {
		out.push_back(format("Every %s took one value in all %zu runs: %s.",
		    with_places ? "line and every place" : "line", s.runs,
		    s.randomisation_off ? "randomisation is off for these runs" : "nothing here is randomised"));
		// The remarks on absent places are already in out and are returned too.
		return out;
	}
	if (!still.empty())
		out.push_back(format("%s took one value in all %zu runs: %s not randomised.",
		    listed(s, still).c_str(), s.runs, still.size() == 1 ? "it is" : "they are"));

	const std::vector<std::size_t> group = groups(s);
	// Only the index of a first member collects rows; for the others members stays empty, and a
	// row that moves alone makes a group of one. Neither gets a sentence.
	for (std::size_t g = 0; g < s.rows.size(); ++g) {
		std::vector<std::size_t> members;
		for (std::size_t i = 0; i < s.rows.size(); ++i)
			if (group[i] == g)
				members.push_back(i);
		if (members.size() == 2)
			out.push_back(format("%s move as one: their distance took one value (%s) in all %zu "
			                     "runs, so knowing one address gives away the other.",
			    listed(s, members).c_str(),
			    signed_hex(difference(s, members[0], members[1]).lowest, s.pointer_bits).c_str(),
			    s.pairs[members[0]][members[1]].distinct + s.pairs[members[0]][members[1]].repeats));
		else if (members.size() > 2)
			out.push_back(format("%s move as one: each distance between them took one value in "
			                     "every run, so knowing one address gives away them all.",
			    listed(s, members).c_str()));
	}

	using report::heap_1;
	using report::stack_1;
	using report::text;
	// When the heap is in TEXT's group, the loop above has already said that one gives away the
	// other.
	if (six && moves(s.rows[heap_1]) && group[heap_1] != group[text]) {
		if (independent(s, heap_1, text))
			out.push_back(format("The heap moves on its own, apart from the code: knowing TEXT "
			                     "leaves all of HEAP 1's %s bits (HEAP 1 - TEXT spreads over %s).",
			    own_bits(s, heap_1).c_str(), bits_text(s.pairs[text][heap_1].span_bits).c_str()));
		else
			out.push_back(format("The heap is tied to the code: once TEXT is known, at most %s bits "
			                     "are left of HEAP 1's %s (HEAP 1 - TEXT spreads over %s).",
			    left_bits(s, heap_1, text).c_str(), own_bits(s, heap_1).c_str(),
			    bits_text(s.pairs[text][heap_1].span_bits).c_str()));
	}
	if (six && moves(s.rows[stack_1]) && group[stack_1] != group[text] && group[stack_1] != group[heap_1]) {
		// The stack is called independent only if neither address narrows it. If either does, both
		// sentences are given, so the reader sees which of the two matters.
		if (independent(s, stack_1, text) && independent(s, stack_1, heap_1))
			out.push_back(format("The stack moves on its own: knowing TEXT or HEAP 1 leaves all of "
			                     "STACK 1's %s bits, so neither the code's address nor the heap's "
			                     "gives the stack's away.",
			    own_bits(s, stack_1).c_str()));
		else
			for (std::size_t known : {std::size_t{text}, std::size_t{heap_1}})
				out.push_back(format("Once %s is known, at most %s bits are left of STACK 1's %s.",
				    s.rows[known].name.c_str(), left_bits(s, stack_1, known).c_str(),
				    own_bits(s, stack_1).c_str()));
	}

	// What a leak of one group's address narrows of another's: the places
	// against everything, the lines against the places.
	for (std::size_t g = 0; g < s.rows.size(); ++g) {
		// Starting at g + 1 takes each pair once. The test on t drops pairs of two lines, since t
		// is the larger index and the places come after the lines.
		for (std::size_t t = g + 1; t < s.rows.size(); ++t) {
			if (group[g] != g || group[t] != t || !moves(s.rows[g]) || !moves(s.rows[t]) || t < s.line_rows)
				continue;
			// Both directions are tested because each row is measured against its own span:
			// knowing one address may narrow the other and not the reverse.
			const bool narrows_t = !independent(s, t, g), narrows_g = !independent(s, g, t);
			const std::string &x = s.rows[g].name, &y = s.rows[t].name;
			const std::string spread = bits_text(s.pairs[g][t].span_bits);
			if (narrows_t && narrows_g)
				out.push_back(format("%s and %s are tied: their distance spreads over %s bits, so "
				                     "a leak of either leaves at most that much of the other (%s has "
				                     "%s bits alone, %s %s).",
				    x.c_str(), y.c_str(), spread.c_str(), x.c_str(), own_bits(s, g).c_str(), y.c_str(),
				    own_bits(s, t).c_str()));
			else if (narrows_t || narrows_g)
				out.push_back(format("A leak of %s leaves at most %s bits of %s's %s.",
				    (narrows_t ? x : y).c_str(), spread.c_str(), (narrows_t ? y : x).c_str(),
				    own_bits(s, narrows_t ? t : g).c_str()));
		}
	}

	// Where the allocator took the heap's blocks from.
	if (six && s.mapped > 0 && s.rows[heap_1].present > 0) {
		const Row &first = s.rows[heap_1], &second = s.rows[report::heap_2];
		std::size_t in_heap = first.lies_in.count("[heap]") ? first.lies_in.at("[heap]") : 0;
		// Says nothing when every mapped run has the block in [heap], or when the address lay in
		// no mapping in some run, as its origin is then unknown.
		if (in_heap < s.mapped && first.lies_in.count("no mapping") == 0) {
			std::string where = lies_in_text(first);
			if (where == "anonymous")
				where = "an anonymous mapping";
			// Compares the names and their counts, so the two blocks share a sentence only if they
			// lay in the same kinds of mapping equally often.
			bool same = first.lies_in == second.lies_in;
			out.push_back(format("%s %s in %s, not in the brk heap ([heap]), in %zu of the %zu runs "
			                     "with their map: the allocator took %s from mmap, not from brk.",
			    same ? "HEAP 1 and HEAP 2" : "HEAP 1", same ? "lie" : "lies", where.c_str(),
			    s.mapped - in_heap, s.mapped, same ? "them" : "it"));
			const Spread &d = s.pairs[heap_1][report::heap_2];
			// The distance is kept in two's complement at the program's pointer width, so its top
			// bit is the sign and the size is the negated value cut to that width. For 32 bits,
			// 0xfffdf000 becomes 0x21000; without the mask the upper half of the 64-bit word would
			// stay set.
			std::uint64_t size = (d.lowest >> (s.pointer_bits - 1)) & 1 ? (~d.lowest + 1) & mask_of(s.pointer_bits)
			                                                               : d.lowest;
			// A distance of 0 would pass the test for whole pages too, so it is ruled out by
			// itself.
			if (d.distinct == 1 && size != 0 && size % 0x1000 == 0)
				out.push_back(format("Their distance is a whole number of pages (%s): each block has "
				                     "pages of its own, as an mmap of its own gives. The kernel merges "
				                     "neighbouring anonymous mappings, so the map may show the two as "
				                     "one.",
				    signed_hex(d.lowest, s.pointer_bits).c_str()));
		}
	}

	collision_findings(s, group, out);
	estimator_findings(s, group, out);

	// apart is indexed like within_region, one count for each pair of lines. The loop does not run
	// for a program's own lines, which have no such pairs.
	for (std::size_t k = 0; six && k < report::within_region.size(); ++k) {
		auto [a, b] = report::within_region[k];
		if (s.apart[k] > 0)
			out.push_back(format("%s and %s lay in different mappings in %zu of %zu runs: each was "
			                     "given a mapping of its own, so their distance is that of two "
			                     "mappings, not of two neighbours in one.",
			    s.rows[a].name.c_str(), s.rows[b].name.c_str(), s.apart[k], s.mapped));
	}
	return out;
}

} // namespace study
