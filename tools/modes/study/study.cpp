/*
 * Reduces the addresses that many runs of one program reported to figures on what moves between
 * runs, and renders those figures as text, JSON and SVG. mapped_run joins one run's report with
 * its memory map and stat line; make_study then lays the runs out as rows, puts each row and the
 * differences of each pair of rows through spread, and calls findings last, because that reads all
 * the other figures. Pairs are stored only for a < b, so difference and bits_left are the way to
 * ask for them in either order. The renderers take a finished Study and change nothing in it. The
 * one piece of state that outlives a call is the set of names in kept_name, which a mutex guards.
 */
#include "modes/study/study.h"
#include "render/text.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <numeric>
#include <sstream>

#include <nlohmann/json.hpp>

#ifdef __linux__
#include <sys/personality.h>
#include <sys/utsname.h>
#endif

namespace study {

// Indexed by the place enumerators, as is place_meanings: row line_rows + p of a study takes its
// name from entry p. The order here, in place_meanings and in the enumerators has to stay the
// same.
const std::array<const char *, places> place_names = {"C library", "loader", "vDSO", "anonymous",
    "start_brk", "stack top", "arg_start", "env_start"};

const std::array<const char *, places> place_meanings = {"the first mapping of the C library",
    "the first mapping of the dynamic loader", "the vDSO", "the lowest anonymous mapping above the heap",
    "where the brk heap starts, from /proc/PID/stat", "the top of the stack mapping",
    "where the arguments start, from /proc/PID/stat", "where the environment starts, from /proc/PID/stat"};

namespace {

using report::line;
using report::lines;

// The width of the study's text: a projector's, or a terminal's of 100.
constexpr std::size_t columns = line_columns;

// Fewer repeats than this say nothing about the positions.
constexpr std::size_t handful = 10;

// The low bits set, for example 0xFFFFFFFF for 32. A width of 64 is handled apart, because
// shifting a 64-bit number by 64 is undefined.
std::uint64_t
mask_of(unsigned bits)
{
	return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// Runs snprintf twice, first to learn the length and then to write. The arguments go through C
// varargs, so a std::string must be passed as c_str(); temporaries made in the call live long
// enough.
template <typename... T>
std::string
format(const char *form, T... args)
{
	// A negative result means the form could not be converted, and the text then comes out empty.
	// The second call is told size() + 1, so that its terminating zero lands on the string's own.
	int n = std::snprintf(nullptr, 0, form, args...);
	std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
	(void)std::snprintf(out.data(), out.size() + 1, form, args...);
	return out;
}

// At least eight digits, more where the value needs them: 0x1000 gives 0x00001000, while a 48-bit
// address comes out wider. The columns in text are therefore measured, not fixed.
std::string
hex(std::uint64_t value)
{
	return format("0x%08" PRIX64, value);
}

// A difference as a signed number: the top bit of its width is the sign.
std::string
signed_hex(std::uint64_t value, unsigned bits)
{
	// bits has to be from 1 to 64 for this shift to be defined.
	std::uint64_t top = std::uint64_t{1} << (bits - 1);
	if ((value & top) == 0)
		return format("+0x%" PRIX64, value);
	// The negation works on 64 bits, so the result is cut back to the width. At 32 bits 0xFFFFF000
	// negates to 0xFFFFFFFF00001000, is masked to 0x1000 and printed as -0x1000.
	return format("-0x%" PRIX64, (~value + 1) & mask_of(bits));
}

std::string
bits_text(double bits)
{
	return format("%.1f", bits);
}

// Words filled into lines of at most width columns, the lines after the
// first starting with indent.
std::vector<std::string>
wrapped(std::string text, std::size_t width = columns, const std::string &indent = "")
{
	// The study's names of more than one word are kept on one line.
	const char keep = '\x1f';
	// The text is searched for every place name and line name, and the spaces inside each one
	// found are swapped for the 0x1F character before ::wrapped looks for places to break.
	std::vector<std::string> names(place_names.begin(), place_names.end());
	for (std::size_t i = 0; i < lines; ++i)
		names.push_back(name(line(i)));
	for (std::string n : names) {
		std::string kept = n;
		std::replace(kept.begin(), kept.end(), ' ', keep);
		// One character replaces one, so a name and its kept form have the same length and the
		// search can step on by n.size(). Names without a space equal their kept form and skip the
		// loop.
		for (std::size_t at = 0; n != kept && (at = text.find(n, at)) != std::string::npos; at += n.size())
			text.replace(at, n.size(), kept);
	}
	return ::wrapped(text, width, indent);
}

void
put_wrapped(std::ostream &out, const std::string &text, const std::string &indent = "")
{
	for (const std::string &l : wrapped(text, columns, indent))
		out << l << "\n";
}

// The figures behind both of_addresses and of_differences; circular chooses the second. The vector
// is a copy of its own because it is masked, sorted and shortened in place. No values give a
// default Spread, whose distinct of 0 is what bits_left takes as "never compared".
Spread
spread(std::vector<std::uint64_t> values, unsigned pointer_bits, bool circular)
{
	Spread s;
	if (values.empty())
		return s;
	const std::uint64_t mask = mask_of(pointer_bits);
	std::uint64_t all_or = 0, all_and = mask;
	// A bit set in all_and was 1 in every value, and a bit clear in all_or was 0 in every value;
	// the rest changed. For 0x1000 and 0x3000 the OR is 0x3000 and the AND 0x1000, so only 0x2000
	// is changing. The three masks never overlap and together fill the pointer's width.
	for (std::uint64_t &v : values) {
		v &= mask;
		all_or |= v;
		all_and &= v;
	}
	s.fixed_0 = ~all_or & mask;
	s.fixed_1 = all_and;
	s.changing = all_or & ~all_and;

	std::sort(values.begin(), values.end());
	// std::unique only moves the distinct values to the front and leaves the size alone, so the
	// number of runs can still be read from values.size() until the resize below.
	s.distinct = static_cast<std::size_t>(std::unique(values.begin(), values.end()) - values.begin());
	const std::size_t runs = values.size();
	s.repeats = runs - s.distinct;
	values.resize(s.distinct);
	s.lowest = values.front();
	s.highest = values.back();
	// A single value keeps an entropy of 0 and no collision figures. Leaving here also protects
	// the division below: with one value all offsets are 0, and so would step be.
	if (s.distinct == 1)
		return s;

	if (circular) {
		// The shortest arc holding them all leaves out the widest gap.
		std::uint64_t widest = (s.lowest - s.highest) & mask;
		// The gap that wraps from highest round to lowest is the one to beat, and an equal gap
		// does not replace it. At 32 bits, 0x10, 0x20 and 0xFFFFFFF0 have a wrapping gap of 0x20
		// and an inner one of 0xFFFFFFD0, so the arc runs from 0xFFFFFFF0 to 0x20 and spans 0x30.
		// After this lowest may be the larger number, so later distances are masked.
		for (std::size_t k = 0; k + 1 < values.size(); ++k) {
			if (values[k + 1] - values[k] > widest) {
				widest = values[k + 1] - values[k];
				s.lowest = values[k + 1];
				s.highest = values[k];
			}
		}
	}
	// The lowest bit set in any offset is the largest power of two that divides them all, taken as
	// the spacing of the positions. Offsets 0x2000 and 0x5000 OR to 0x7000, so step is 0x1000,
	// span / step is 5, and log2 of 6 positions is about 2.6 bits. Measuring from lowest keeps a
	// constant low part, such as a final 0x8, from hiding the spacing.
	std::uint64_t offsets = 0;
	for (std::uint64_t v : values)
		offsets |= (v - s.lowest) & mask;
	std::uint64_t step = offsets & (~offsets + 1);
	std::uint64_t span = (s.highest - s.lowest) & mask;
	s.entropy_bits = std::log2(static_cast<double>(span / step) + 1.0);
	// Differences get no collision figures, but distinct and repeats are set by now. Their sum is
	// the number of runs in which both rows had a value, and findings and json read it that way.
	if (circular)
		return s;
	// With no repeat there is no estimate, only the low end of the range, since collision_range
	// then returns no high end. Where collision_bits is set, collision_low is set too, and the
	// callers dereference it on that ground.
	if (s.distinct < runs)
		s.collision_bits = collision_bits(static_cast<double>(s.distinct), runs);
	auto [low, high] = collision_range(s.repeats, runs);
	s.collision_low = low;
	s.collision_high = high;
	return s;
}

// P(X <= k) for X Poisson with mean mu, its terms summed in logarithms
// from the one for k down, as large as the sum comes.
double
poisson_cdf(std::size_t k, double mu)
{
	// The logarithm below needs a positive mean. At mean 0 the count is certain to be 0, so the
	// probability is 1.
	if (mu <= 0)
		return 1;
	const double log_mu = std::log(mu);
	double log_term = -mu + static_cast<double>(k) * log_mu - std::lgamma(static_cast<double>(k) + 1);
	// sum holds the terms as multiples of exp(top), top being the largest logarithm so far, so
	// that a large mu does not make each term underflow to 0 before it is added. For k = 1 and mu
	// = 2 the first term gives 1 and the second 0.5; exp(top) is 0.271, and the result 0.406.
	double top = log_term, sum = 0;
	for (std::size_t j = k + 1; j-- > 0;) {
		if (log_term > top) {
			sum *= std::exp(top - log_term);
			top = log_term;
		}
		sum += std::exp(log_term - top);
		// Term j - 1 is term j times j / mu. The guard stops before the logarithm of 0.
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
	// The exact way adds k + 1 terms for each of 100 halvings, which is why large counts take a
	// closed form.
	if (k > 1000) {
		// Wilson and Hilferty's form, close enough for so many.
		const double z = p < 0.5 ? 1.959964 : -1.959964, m = n + 1;
		// z is the normal quantile for 2.5 % in either tail, so this branch serves p = 0.025 and p
		// = 0.975 only, the two values collision_range passes. Another p would need its own z.
		return m * std::pow(1 - 1 / (9 * m) + z / (3 * std::sqrt(m)), 3);
	}
	// The bracket reaches 20 standard deviations and more above k, where the probability is far
	// below either p used. For k = 0 it is [0, 40], and p = 0.025 gives a mean of about 3.69.
	double low = 0, high = n + 20 * std::sqrt(n + 1) + 20;
	// A probability still above p means the mean is too small, so the low end moves up. A hundred
	// halvings go past the precision of a double.
	for (int step = 0; step < 100; ++step) {
		double middle = (low + high) / 2;
		(poisson_cdf(k, middle) > p ? low : high) = middle;
	}
	return (low + high) / 2;
}

std::string lies_in_text(const Row &r);

// False for a row that no run had as well as for one that stood still, so a row that is not moving
// is not thereby known to be fixed: findings checks present first.
bool
moves(const Row &r)
{
	return r.present > 0 && r.spread.distinct > 1;
}

// last stands before the final name only: three names give "a, b and c", two give "a and b", one
// gives itself and none an empty text. Passing ", " makes a plain list.
std::string
listed(const std::vector<std::string> &names, const char *last = " and ")
{
	std::string out;
	for (std::size_t k = 0; k < names.size(); ++k) {
		if (k > 0)
			out += k + 1 == names.size() ? last : ", ";
		out += names[k];
	}
	return out;
}

std::string
listed(const Study &s, const std::vector<std::size_t> &members)
{
	std::vector<std::string> names;
	for (std::size_t i : members)
		names.push_back(s.rows[i].name);
	return listed(names);
}

std::string
own_bits(const Study &s, std::size_t i)
{
	return bits_text(s.rows[i].spread.entropy_bits);
}

// Prints 0.0 where no run had both rows.
std::string
left_bits(const Study &s, std::size_t target, std::size_t known)
{
	return bits_text(bits_left(s, target, known).value_or(0));
}

// Whether knowing known leaves target about all its bits.
bool
independent(const Study &s, std::size_t target, std::size_t known)
{
	// Half a bit of slack absorbs the chance in what a finite number of runs happened to span.
	// With 28.0 bits of its own, a target whose distance spreads over 27.6 counts as independent,
	// and one at 27.4 does not.
	return bits_left(s, target, known).value_or(0) >= s.rows[target].spread.entropy_bits - 0.5;
}

// The groups of rows that move as one: each row joins the group of the
// first row whose distance from it took one value. group[i] is the first
// member's index; rows that do not move are their own.
std::vector<std::size_t>
groups(const Study &s)
{
	// Rows are taken in order, so group[a] is final when b looks at it, and a group's number is
	// the index of its first row. group[i] == i therefore picks one row for each group, which
	// collision_findings and the leak findings use to say a thing once.
	std::vector<std::size_t> group(s.rows.size());
	for (std::size_t b = 0; b < s.rows.size(); ++b) {
		group[b] = b;
		for (std::size_t a = 0; a < b && moves(s.rows[b]); ++a) {
			if (moves(s.rows[a]) && s.pairs[a][b].distinct == 1) {
				group[b] = group[a];
				break;
			}
		}
	}
	return group;
}

// Adds one sentence for the first row of each group whose values repeated, weighing the range from
// the repeats against the bits of the span. The rest of a group moves with its first row and would
// repeat the same sentence.
void
collision_findings(const Study &s, const std::vector<std::size_t> &group, std::vector<std::string> &out)
{
	for (std::size_t i = 0; i < s.rows.size(); ++i) {
		const Row &r = s.rows[i];
		const Spread &v = r.spread;
		if (group[i] != i || !moves(r) || !v.collision_bits)
			continue;
		std::string range = format("%s to %s bits, 95 %%", bits_text(*v.collision_low).c_str(),
		    v.collision_high ? bits_text(*v.collision_high).c_str() : "more");
		// The span contradicts the repeats only where it lies outside the whole 95 % range; inside
		// it the two agree. An open high end can never put the span above the range.
		const bool above = v.collision_high && *v.collision_high < v.entropy_bits;
		const bool below = *v.collision_low > v.entropy_bits;
		// This test comes first, so a range that rests on a few repeats is reported as undecided
		// even when the span lies outside it.
		if (v.repeats < handful)
			out.push_back(format("%s repeated a value %s in %zu runs: too few repeats to tell "
			                     "whether it has fewer positions than its span's %s bits (%s)%s.",
			    r.name.c_str(), v.repeats == 1 ? "once" : format("%zu times", v.repeats).c_str(), r.present,
			    bits_text(v.entropy_bits).c_str(), range.c_str(),
			    above ? ", though the span lies above that range: more runs would tell" : ""));
		else if (above)
			out.push_back(format("%s repeats values more often than its span allows: its %zu repeats "
			                     "in %zu runs put its positions at about %s bits (%s), fewer than the "
			                     "span's %s: it does not land on every position between its lowest "
			                     "and highest, or not on each as often.",
			    r.name.c_str(), v.repeats, r.present, bits_text(*v.collision_bits).c_str(),
			    range.c_str(), bits_text(v.entropy_bits).c_str()));
		else if (below)
			out.push_back(format("%s repeats values less often than even draws from its span's %s "
			                     "bits would: %zu repeats in %zu runs (%s).",
			    r.name.c_str(), bits_text(v.entropy_bits).c_str(), v.repeats, r.present, range.c_str()));
		else
			out.push_back(format("%s's %zu repeats in %zu runs agree with its span: about %s bits "
			                     "(%s), against the span's %s.",
			    r.name.c_str(), v.repeats, r.present, bits_text(*v.collision_bits).c_str(),
			    range.c_str(), bits_text(v.entropy_bits).c_str()));
	}
}

// Builds the sentences in the order they are shown. It reads rows, pairs, apart, mapped and the
// kernel's figures, so make_study has to fill all of those before calling it. The early returns
// leave out whatever needs a second run or a moving row.
std::vector<std::string>
findings(const Study &s)
{
	std::vector<std::string> out;
	if (s.runs == 0)
		return {"No run wrote a report: there is nothing to study, and there are no figures."};
	if (s.runs == 1)
		return {"One run cannot show what moves: ask for more runs."};

	// six is true when the subject brings no labels of its own. Only then do the indices heap_1,
	// stack_1 and text name rows of the study, so each finding about them tests it first.
	const bool with_places = s.rows.size() > s.line_rows, six = s.subject.labels.empty();
	if (with_places && s.mapped == 0) {
		out.push_back("No run's map was read as the program's own (each report came from another "
		              "process, or no run could be held): the places have no figures.");
	} else if (with_places) {
		std::vector<std::string> absent;
		for (std::size_t p = 0; p < places; ++p)
			if (s.rows[s.line_rows + p].present == 0)
				absent.push_back(place_meanings[p]);
		// Lacking both is taken as the mark of a static program and told in place of the list of
		// absent places. Lacking just one of them falls through to that list.
		if (s.rows[s.line_rows + c_library].present == 0 && s.rows[s.line_rows + loader].present == 0)
			out.push_back("No run's map has a C library or a dynamic loader: the program is linked "
			              "statically, and those rows have no figures.");
		else if (!absent.empty())
			out.push_back("No run's map has " + listed(absent, " or ") +
			    ": the program has none, and the rows have no figures.");
	}

	// A row present in no run goes into neither list, so it is not called fixed.
	std::vector<std::size_t> still, moving;
	for (std::size_t i = 0; i < s.rows.size(); ++i)
		if (s.rows[i].present > 0)
			(moves(s.rows[i]) ? moving : still).push_back(i);
	// The findings below compare moving rows, so there is nothing more to say once this one has
	// given the reason.
	if (moving.empty()) {
		out.push_back(format("Every %s took one value in all %zu runs: %s.",
		    with_places ? "line and every place" : "line", s.runs,
		    s.randomisation_off ? "randomisation is off for these runs" : "nothing here is randomised"));
		return out;
	}
	if (!still.empty())
		out.push_back(format("%s took one value in all %zu runs: %s not randomised.",
		    listed(s, still).c_str(), s.runs, still.size() == 1 ? "it is" : "they are"));

	const std::vector<std::size_t> group = groups(s);
	// g runs over every row, but only the first row of a group collects members. A group of one,
	// still rows included, gets no sentence.
	for (std::size_t g = 0; g < s.rows.size(); ++g) {
		std::vector<std::size_t> members;
		for (std::size_t i = 0; i < s.rows.size(); ++i)
			if (group[i] == g)
				members.push_back(i);
		// For two rows the distance can be named: it is the later row minus the earlier. The count
		// of runs is that of the pair, which may be below s.runs when a place was missing from
		// some maps.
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
	// Where heap and code share a group, the "move as one" finding above has said so. Otherwise
	// the heap is either independent of TEXT or narrowed by it, and each case has its own
	// sentence.
	if (six && moves(s.rows[heap_1]) && group[heap_1] != group[text]) {
		if (independent(s, heap_1, text))
			out.push_back(format("The heap moves on its own, apart from the code: knowing TEXT "
			                     "leaves all of HEAP 1's %s bits (HEAP 1 - TEXT spreads over %s).",
			    own_bits(s, heap_1).c_str(), bits_text(s.pairs[text][heap_1].entropy_bits).c_str()));
		else
			out.push_back(format("The heap is tied to the code: once TEXT is known, at most %s bits "
			                     "are left of HEAP 1's %s (HEAP 1 - TEXT spreads over %s).",
			    left_bits(s, heap_1, text).c_str(), own_bits(s, heap_1).c_str(),
			    bits_text(s.pairs[text][heap_1].entropy_bits).c_str()));
	}
	// Needs independence from both TEXT and HEAP 1 to say that the stack stands alone; if either
	// narrows it, a sentence for each gives what is left.
	if (six && moves(s.rows[stack_1]) && group[stack_1] != group[text] && group[stack_1] != group[heap_1]) {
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
		// Lines come before places in the rows and t is above g, so skipping t < line_rows leaves
		// out line against line and keeps each pair that has a place in it.
		for (std::size_t t = g + 1; t < s.rows.size(); ++t) {
			if (group[g] != g || group[t] != t || !moves(s.rows[g]) || !moves(s.rows[t]) || t < s.line_rows)
				continue;
			// A row is narrowed when the distance spreads over more than half a bit less than the
			// row does, and what is left is then the distance's own spread. With 28 bits for x, 20
			// for y and 22 for the distance, only x is narrowed: a leak of y leaves 22 of x's 28.
			const bool narrows_t = !independent(s, t, g), narrows_g = !independent(s, g, t);
			const std::string &x = s.rows[g].name, &y = s.rows[t].name;
			const std::string spread = bits_text(s.pairs[g][t].entropy_bits);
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
		// Asks for at least one run outside [heap], and for none where the block was in no mapping
		// at all, since then the maps cannot say where it came from.
		if (in_heap < s.mapped && first.lies_in.count("no mapping") == 0) {
			std::string where = lies_in_text(first);
			if (where == "anonymous")
				where = "an anonymous mapping";
			// Equal means the same names with the same run counts for both blocks, which lets the
			// sentence speak of the two together.
			bool same = first.lies_in == second.lies_in;
			out.push_back(format("%s %s in %s, not in the brk heap ([heap]), in %zu of the %zu runs "
			                     "with their map: the allocator took %s from mmap, not from brk.",
			    same ? "HEAP 1 and HEAP 2" : "HEAP 1", same ? "lie" : "lies", where.c_str(),
			    s.mapped - in_heap, s.mapped, same ? "them" : "it"));
			const Spread &d = s.pairs[heap_1][report::heap_2];
			// The distance without its sign, from the top bit of the pointer's width. At 32 bits
			// 0xFFDFF000 becomes 0x201000, which is a whole number of 0x1000 pages.
			std::uint64_t size = (d.lowest >> (s.pointer_bits - 1)) & 1 ? (~d.lowest + 1) & mask_of(s.pointer_bits)
			                                                               : d.lowest;
			if (d.distinct == 1 && size != 0 && size % 0x1000 == 0)
				out.push_back(format("Their distance is a whole number of pages (%s): each block has "
				                     "pages of its own, as an mmap of its own gives. The kernel merges "
				                     "neighbouring anonymous mappings, so the map may show the two as "
				                     "one.",
				    signed_hex(d.lowest, s.pointer_bits).c_str()));
		}
	}

	collision_findings(s, group, out);

	// apart stays 0 for the pair that starts with TEXT, because make_study skips it, so that pair
	// is never reported here.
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

#ifdef __linux__
// No value where the file cannot be opened or does not start with a number. Callers show that as
// "unknown" or null, not as 0, because 0 is a setting with a meaning.
std::optional<int>
read_number(const char *path)
{
	std::ifstream in(path);
	int value = 0;
	if (in >> value)
		return value;
	return std::nullopt;
}
#endif

std::string
optional_text(const std::optional<int> &value)
{
	return value ? std::to_string(*value) : "unknown";
}

std::size_t
failed_runs(const Study &s)
{
	std::size_t n = 0;
	for (const auto &reason : s.failed)
		n += reason.second;
	return n;
}

std::string
randomisation_text(const Study &s)
{
	// randomisation_off is set for either cause, so the personality has to be tested first for the
	// text to name the right one.
	if (s.kernel.no_randomize)
		return "off for this process (its personality has ADDR_NO_RANDOMIZE, as under setarch -R or "
		       "gdb)";
	if (s.randomisation_off)
		return "off (randomize_va_space is 0)";
	return "on";
}

// The lines above the figures: what was run, where, and how often.
std::vector<std::string>
header(const Study &s)
{
	const Kernel &k = s.kernel;
	// Each run either gave a report or is counted under one reason for failing, so the sum is the
	// number of runs asked for.
	const std::size_t asked = s.runs + failed_runs(s);
	std::vector<std::string> out;
	if (!s.subject.program.empty())
		out.push_back("program: " + render::quoted(s.subject.program, 256));
	std::vector<std::string> set;
	for (const std::string &variable : s.subject.environment)
		set.push_back(render::quoted(variable, 256));
	out.push_back("environment: " + (set.empty() ? std::string("as the tool's own, nothing added")
	                                              : "the tool's own, and " + listed(set)));
	out.push_back("kernel " + (k.release.empty() ? std::string("unknown") : printable(k.release)) +
	    ", randomize_va_space " + optional_text(k.randomize_va_space) + ", mmap_rnd_bits " +
	    optional_text(k.mmap_rnd_bits) + " (compat " + optional_text(k.mmap_rnd_compat_bits) + ")");
	out.push_back("randomisation " + randomisation_text(s));
	std::string counted = std::to_string(asked) + " runs, " + std::to_string(s.runs) + " with a report";
	// Also shown at 0 when the study has rows for places, so that a reader sees why those are
	// empty.
	if (s.mapped > 0 || s.rows.size() > s.line_rows)
		counted += ", " + std::to_string(s.mapped) + " of them with their map";
	out.push_back(counted);
	for (const auto &reason : s.failed)
		out.push_back(std::to_string(reason.second) + " of " + std::to_string(asked) + " runs " +
		    reason.first);
	return out;
}

// Bit numbers above a strip, each starting in its bit's column.
std::string
ruler(unsigned bits)
{
	// Two spare columns let a number written near the right end stay inside the string; the resize
	// cuts them off. Bit b stands in column bits - 1 - b, as in bit_strip: at 32 bits, 31 starts
	// in column 0, 24 in column 7 and 0 in column 31.
	std::string out(bits + 2, ' ');
	for (unsigned b = bits; b-- > 0;) {
		if (b % 8 != 0 && b != bits - 1)
			continue;
		std::string number = std::to_string(b);
		out.replace(bits - 1 - b, number.size(), number);
	}
	out.resize(bits);
	return out;
}

// The mappings that held a line, the most usual first, with their runs
// where there was more than one.
std::string
lies_in_text(const Row &r)
{
	// Empty for a row without holders, as the places are; text relies on that to leave the column
	// blank. Names with equal counts come in no fixed order, since the sort compares counts only.
	std::vector<std::pair<std::size_t, std::string>> held;
	for (const auto &[where, n] : r.lies_in)
		held.emplace_back(n, where);
	std::sort(held.begin(), held.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
	std::vector<std::string> shown;
	for (const auto &[n, where] : held)
		shown.push_back(held.size() == 1 ? printable(where) : printable(where) + " (" + std::to_string(n) + ")");
	return listed(shown, ", ");
}

// From white at none to a deep blue at all of the pointer's bits.
std::string
shade(double share)
{
	// share has to be from 0 to 1, or a channel leaves the two hex digits it has. At 0.5 the
	// channels are 131, 151 and 181, which gives #8397b5.
	auto channel = [share](int full) { return static_cast<int>(255 - share * (255 - full)); };
	return format("#%02x%02x%02x", channel(8), channel(48), channel(107));
}

// The three names are classes in the style sheet that svg writes; a change to one has to be made
// in both.
const char *
cell_class(const Spread &s, unsigned bit)
{
	std::uint64_t m = std::uint64_t{1} << bit;
	if (s.changing & m)
		return "changing";
	return (s.fixed_1 & m) ? "fixed1" : "fixed0";
}

std::string
absent_text(const Study &s)
{
	return s.mapped == 0 ? "none: no run's map was read" : "none: in no run's map";
}

// The name of a mapping as the study shows it.
std::string
holder_name(const Mapping &m)
{
	// A path is cut to what follows its last slash, so /usr/lib/libc.so.6 gives libc.so.6. Without
	// a slash rfind returns npos, npos + 1 wraps to 0, and the whole name stays. mapped_run uses
	// that to tell paths from other names.
	if (m.name.empty())
		return "anonymous";
	if (m.name[0] == '[')
		return m.name;
	return m.name.substr(m.name.rfind('/') + 1);
}

bool
starts_with(std::string_view text, std::string_view start)
{
	return text.substr(0, start.size()) == start;
}

} // namespace

// Outside Linux this returns a default Kernel. On Linux a setting that cannot be read stays
// without a value, and the study goes on.
Kernel
read_kernel()
{
	Kernel k;
#ifdef __linux__
	struct utsname names;
	if (uname(&names) == 0)
		k.release = names.release;
	k.randomize_va_space = read_number("/proc/sys/kernel/randomize_va_space");
	k.mmap_rnd_bits = read_number("/proc/sys/vm/mmap_rnd_bits");
	k.mmap_rnd_compat_bits = read_number("/proc/sys/vm/mmap_rnd_compat_bits");
	// The argument 0xffffffff asks for the current personality without changing it. A failed call
	// returns -1, which has every bit set and would otherwise look like ADDR_NO_RANDOMIZE.
	int persona = personality(0xffffffff);
	k.no_randomize = persona != -1 && (persona & ADDR_NO_RANDOMIZE) != 0;
#endif
	return k;
}

Spread
of_addresses(std::vector<std::uint64_t> values, unsigned pointer_bits)
{
	return spread(std::move(values), pointer_bits, false);
}

Spread
of_differences(std::vector<std::uint64_t> values, unsigned pointer_bits)
{
	return spread(std::move(values), pointer_bits, true);
}

// Bisects on log2 K, since the expected number of distinct values has no simple inverse. For 2
// runs the formula comes to 2 - 1/K, so distinct = 1.5 is met at K = 2, which is 1 bit.
double
collision_bits(double distinct, std::size_t runs)
{
	const double n = static_cast<double>(runs);
	if (distinct <= 1)
		return 0;
	// No finite number of positions is expected to leave as many distinct values as there were
	// runs. collision_range passes less than runs, so it does not meet this case.
	if (distinct >= n)
		return std::numeric_limits<double>::infinity();
	// The expected number of distinct values grows with K: halve [log2 d, 128].
	double low = std::log2(distinct), high = 128;
	for (int k = 0; k < 200; ++k) {
		double middle = (low + high) / 2, K = std::exp2(middle);
		// K may reach 2^128, where 1 - 1/K rounds to exactly 1 and the plain formula would give 0.
		// log1p and expm1 keep the small difference.
		double expected = -K * std::expm1(n * std::log1p(-1 / K));
		(expected < distinct ? low : high) = middle;
	}
	return (low + high) / 2;
}

std::pair<double, std::optional<double>>
collision_range(std::size_t repeats, std::size_t runs)
{
	const double n = static_cast<double>(runs);
	// More repeats, fewer positions: the count's high end gives the low one.
	double most = poisson_mean(repeats, 0.025);
	// Taken at no fewer than one distinct value, as the upper count may exceed the runs. With no
	// repeat in 1000 runs, up to 3.69 repeats remain plausible; 996.3 distinct values then put the
	// low end at about 17.0 bits.
	double low = collision_bits(std::max(1.0, n - most), runs);
	if (repeats == 0)
		return {low, std::nullopt};
	// The smallest mean for which this many repeats or more still has a chance of 2.5 %, hence
	// repeats - 1. That subtraction is unsigned and needs the return above for 0.
	double fewest = poisson_mean(repeats - 1, 0.975);
	return {low, collision_bits(n - fewest, runs)};
}

// Returns a view that stays valid for the rest of the program, so a Run can keep a mapping's name
// after the mappings are gone. That holds because nothing is erased from the set and a std::set
// does not move its elements when it grows. Equal names share one copy, and the lock allows calls
// from several threads.
std::string_view
kept_name(std::string_view name)
{
	static std::mutex one_at_a_time;
	static std::set<std::string, std::less<>> kept;
	std::lock_guard<std::mutex> lock(one_at_a_time);
	return *kept.emplace(first_bytes(name, 64)).first;
}

// Builds one run from its report, the mappings and the text of its stat file. Places come from
// both sources, and one that neither gives stays without a value. Nothing in the result refers to
// the mappings afterwards.
Run
mapped_run(const report::addresses &addresses, const std::vector<Mapping> &mappings, std::string_view stat)
{
	Run run;
	run.lines = addresses;
	run.mapped = true;
	std::optional<std::uint64_t> heap_end, stack_end;
	for (const Mapping &m : mappings) {
		std::string base = holder_name(m);
		// A library is mapped in several pieces, so the lowest start is kept, whatever the order
		// of the mappings.
		auto first = [&](place p) {
			if (!run.places[p] || m.start < *run.places[p])
				run.places[p] = m.start;
		};
		// A name that differs from its base has a slash in it, so only files count here. The C
		// library is known by names such as libc.so.6 or libc-2.31.so; the size test keeps the
		// position given to compare from wrapping.
		if (m.name != base && (starts_with(base, "libc.so") || (starts_with(base, "libc-") &&
		    base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0)))
			first(c_library);
		else if (m.name != base && (starts_with(base, "ld-") || starts_with(base, "ld64.so") ||
		    starts_with(base, "ld.so")))
			first(loader);
		else if (m.name == "[vdso]")
			first(vdso);
		else if (m.name == "[heap]")
			heap_end = std::max(heap_end.value_or(0), m.end);
		else if (m.name == "[stack]")
			stack_end = m.end;
	}
	run.places[stack_top] = stack_end;

	// The fields after the name, which is in parentheses: field 3 first.
	std::size_t close = stat.rfind(')');
	// The search is for the last parenthesis because the program's name may itself hold spaces and
	// parentheses. Without one the three places read from stat stay unset.
	if (close != std::string_view::npos) {
		std::istringstream fields(std::string(stat.substr(close + 1)));
		std::vector<std::string> field;
		for (std::string f; fields >> f;)
			field.push_back(f);
		auto number = [&](std::size_t n) -> std::optional<std::uint64_t> {
			// Fields are counted from 1 as in the proc manual, and the vector starts at field 3,
			// so field n is entry n - 3: number(47) reads field[44] and needs 45 entries.
			if (field.size() < n - 2)
				return std::nullopt;
			char *end;
			std::uint64_t v = std::strtoull(field[n - 3].c_str(), &end, 10);
			// 0 where the kernel would not say
			return *end == '\0' && v != 0 ? std::optional(v) : std::nullopt;
		};
		run.places[start_brk] = number(47);
		run.places[arg_start] = number(48);
		run.places[env_start] = number(50);
	}

	// Has to come after both the loop over the mappings and the stat fields. The end of [heap] is
	// preferred, and start_brk stands in for a run that has no such mapping; with neither,
	// first_anonymous stays unset.
	std::optional<std::uint64_t> above = heap_end ? heap_end : run.places[start_brk];
	for (const Mapping &m : mappings)
		if (above && m.name.empty() && m.start >= *above &&
		    (!run.places[first_anonymous] || m.start < *run.places[first_anonymous]))
			run.places[first_anonymous] = m.start;

	// The holder's start is kept beside its name because two mappings may share a name: make_study
	// tells them apart by start.
	for (std::size_t i = 0; i < lines; ++i) {
		int k = holding(mappings, addresses[i]);
		if (k >= 0)
			run.holders[i] = Holder{mappings[static_cast<std::size_t>(k)].start,
			    kept_name(holder_name(mappings[static_cast<std::size_t>(k)]))};
	}
	return run;
}

Run
mapped_run(const std::vector<std::uint64_t> &own, const std::vector<Mapping> &mappings, std::string_view stat)
{
	Run run = mapped_run(report::addresses{}, mappings, stat);
	// The call above looked up a blank set of addresses, so the holders it may have found say
	// nothing about this run and are dropped.
	run.holders = {};
	run.own = own;
	for (std::uint64_t address : own) {
		int k = holding(mappings, address);
		// Adds one entry for each address, so own_in keeps step with own. An empty view means no
		// mapping held it, and make_study counts that as "no mapping".
		run.own_in.push_back(k < 0 ? std::string_view() : kept_name(holder_name(mappings[static_cast<std::size_t>(k)])));
	}
	return run;
}

Study
make_study(const std::vector<Run> &runs, const Failures &failed, const Kernel &kernel,
    unsigned pointer_bits, const Subject &subject)
{
	Study s;
	s.subject = subject;
	s.kernel = kernel;
	s.pointer_bits = pointer_bits;
	s.runs = runs.size();
	s.failed = failed;
	// An unknown randomize_va_space does not compare equal to 0, so it counts as on.
	s.randomisation_off = kernel.no_randomize || kernel.randomize_va_space == 0;
	for (const Run &run : runs)
		s.mapped += run.mapped;

	const bool six = subject.labels.empty();
	const std::size_t m = s.line_rows = six ? lines : subject.labels.size();
	// The places get rows when some run had its map read, or when the subject was held. In the
	// second case the rows may be empty throughout, and findings explains why.
	const std::size_t n = s.mapped > 0 || subject.held ? m + places : m;
	const std::vector<std::string> own_names = names(subject.labels);
	// One way to read any row of any run: lines first, then places. There is no value for a
	// program's own line that this run did not give, or for a place in a run without a map.
	auto value = [&](const Run &run, std::size_t i) -> std::optional<std::uint64_t> {
		if (i < m && six)
			return run.lines[i];
		if (i < m)
			return i < run.own.size() ? std::optional(run.own[i]) : std::nullopt;
		return run.mapped ? run.places[i - m] : std::nullopt;
	};
	s.rows.resize(n);
	// Only the half with a < b is filled. The diagonal and the lower half stay empty with a
	// distinct of 0, so readers should go through difference and bits_left.
	s.pairs.assign(n, std::vector<Spread>(n));
	std::vector<std::uint64_t> column;
	for (std::size_t a = 0; a < n; ++a) {
		Row &r = s.rows[a];
		r.name = a >= m ? place_names[a - m] : six ? name(line(a)) : own_names[a];
		column.clear();
		for (const Run &run : runs) {
			if (auto v = value(run, a))
				column.push_back(*v);
			// Counted once for each run that has a map, so the counts can be set against s.mapped.
			if (a < m && run.mapped && six)
				++r.lies_in[run.holders[a] ? std::string(run.holders[a]->name) : "no mapping"];
			else if (a < m && run.mapped && a < run.own_in.size())
				++r.lies_in[run.own_in[a].empty() ? "no mapping" : std::string(run.own_in[a])];
		}
		r.present = column.size();
		r.compared = column.empty() ? 0 : column.size() - 1;
		// Compares each value with that of the run before which had one, giving column.size() - 1
		// comparisons. x &= x - 1 clears the lowest set bit, so 0b1010 counts bit 1, then bit 3,
		// and __builtin_ctzll is never given 0, for which it is undefined.
		for (std::size_t k = 1; k < column.size(); ++k)
			for (std::uint64_t x = column[k] ^ column[k - 1]; x != 0; x &= x - 1)
				++r.bit_changes[static_cast<std::size_t>(__builtin_ctzll(x))];
		r.spread = of_addresses(column, pointer_bits);
		for (std::size_t b = a + 1; b < n; ++b) {
			column.clear();
			for (const Run &run : runs) {
				// Only runs that had both rows count, so a pair may rest on fewer runs than either
				// row alone. The subtraction may wrap below zero; spread masks it to the pointer's
				// width and reads it on the circle.
				auto va = value(run, a), vb = value(run, b);
				if (va && vb)
					column.push_back(*vb - *va);
			}
			s.pairs[a][b] = of_differences(column, pointer_bits);
		}
	}
	for (std::size_t k = 0; six && k < report::within_region.size(); ++k) {
		auto [a, b] = report::within_region[k];
		if (a == report::text)
			continue;   // code and data lie in mappings of their own by design
		// Counts the runs in which the two lines lay in mappings that start at different
		// addresses. Runs that lack a holder for either line are passed over.
		for (const Run &run : runs)
			if (run.mapped && run.holders[a] && run.holders[b] && run.holders[a]->start != run.holders[b]->start)
				++s.apart[k];
	}
	for (std::size_t k = 0; k < runs.size() && k < sample_runs; ++k) {
		s.sample.emplace_back();
		for (std::size_t a = 0; a < n; ++a)
			s.sample.back().push_back(value(runs[k], a));
	}
	// Last, because it reads what everything above has filled in.
	s.findings = findings(s);
	return s;
}

// For reports without maps. The runs stay unmapped, so rows for places appear only if the subject
// was held, and then without values.
Study
make_study(const std::vector<report::addresses> &runs, const Failures &failed, const Kernel &kernel,
    unsigned pointer_bits, const Subject &subject)
{
	std::vector<Run> unmapped(runs.size());
	for (std::size_t k = 0; k < runs.size(); ++k)
		unmapped[k].lines = runs[k];
	return make_study(unmapped, failed, kernel, pointer_bits, subject);
}

// The order of the arguments does not turn the sign: the result is the later row minus the earlier
// one either way. Asked for a row against itself, it gives the empty diagonal.
const Spread &
difference(const Study &s, std::size_t a, std::size_t b)
{
	return a < b ? s.pairs[a][b] : s.pairs[b][a];
}

// Knowing one address leaves at most the positions of the distance, and never more than the target
// had anyway, hence the smaller of the two: 28 bits alone and a distance over 13 leave 13. A row
// against itself leaves 0, and no value means that no run had both.
std::optional<double>
bits_left(const Study &s, std::size_t target, std::size_t known)
{
	const Spread &d = difference(s, target, known);
	if (target == known || d.distinct == 0)
		return target == known ? std::optional(0.0) : std::nullopt;
	return std::min(s.rows[target].spread.entropy_bits, d.entropy_bits);
}

// A label used once stands as it is. One used more than once gets its place among the equal
// labels, counted from 1, such as HEAP 1 and HEAP 2.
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

// The same numbering for a program's own labels, given all at once and in their order, so entry i
// names line i.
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

// Highest bit first, one character for each bit, so that it lines up under ruler.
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

std::string
text(const Study &s)
{
	std::ostringstream out;
	for (const std::string &l : header(s))
		put_wrapped(out, l, "    ");
	out << "\n";
	// Without runs each row is empty, so only the header and the finding that says so are written.
	if (s.runs == 0) {
		for (const std::string &finding : s.findings)
			put_wrapped(out, finding);
		return out.str();
	}
	const std::size_t n = s.rows.size(), distinct_width = 9;
	// A program's own labels widen the column, up to a point; a longer
	// one is cut where it is shown in a column.
	std::size_t name_width = 13;
	// The name column is at least 13 wide and at most 24, whatever the labels are.
	for (const Row &r : s.rows)
		name_width = std::min(std::max(name_width, r.name.size()), std::size_t{24});
	// A longer name keeps its first name_width - 7 bytes, three dots and its last 4, which
	// together fill the column exactly: 17 + 3 + 4 at a width of 24.
	auto shown = [&](const std::string &name) {
		// the end kept, which tells "BLOCK 1" from "BLOCK 2"
		return name.size() <= name_width ? name
		                                 : name.substr(0, name_width - 7) + "..." + name.substr(name.size() - 4);
	};

	out << padded("row", name_width) << "  " << "bits: 0 or 1 fixed, * changing\n";
	out << std::string(name_width + 2, ' ') << ruler(s.pointer_bits) << "\n";
	for (const Row &r : s.rows)
		out << padded(shown(r.name), name_width) << "  "
		    << (r.present > 0 ? bit_strip(r.spread, s.pointer_bits) : absent_text(s)) << "\n";
	out << "\n";

	std::size_t address_width = 7;
	for (const Row &r : s.rows)
		address_width = std::max({address_width, hex(r.spread.lowest).size(), hex(r.spread.highest).size()});
	const bool with_holders = s.mapped > 0;
	out << padded("row", name_width) << padded("distinct", distinct_width, true) << "  "
	    << padded("lowest", address_width) << "  " << padded("highest", address_width) << "  "
	    << (with_holders ? padded("entropy", 9) + "  lies in" : std::string("entropy")) << "\n";
	// Where the "lies in" column starts: the name, the count, two addresses, three gaps of 2, the
	// entropy's 9 and a last gap of 2. It has to follow the layout of the row built below.
	const std::size_t holder_at = name_width + distinct_width + 2 * address_width + 6 + 9 + 2;
	for (const Row &r : s.rows) {
		std::string row = padded(shown(r.name), name_width);
		if (r.present == 0) {
			out << row << "  " << absent_text(s) << "\n";
			continue;
		}
		const Spread &v = r.spread;
		row += padded(std::to_string(v.distinct), distinct_width, true) + "  " +
		    padded(hex(v.lowest), address_width) + "  " + padded(hex(v.highest), address_width) + "  " +
		    padded(bits_text(v.entropy_bits) + " bits", 9);
		std::string where = lies_in_text(r);
		if (r.present < s.runs)
			where = format("in %zu of the runs", r.present) + (where.empty() ? "" : ", " + where);
		// The smaller of the two is subtracted because the numbers are unsigned: a start beyond
		// the line's end would otherwise wrap to a huge length instead of leaving 0 bytes.
		if (!where.empty())
			row += "  " + std::string(first_bytes(where, columns - std::min(columns, holder_at)));
		while (!row.empty() && row.back() == ' ')
			row.pop_back();
		out << row << "\n";
	}
	if (n > s.line_rows) {
		std::string legend = "The places:";
		for (std::size_t p = 0; p < places; ++p)
			legend += std::string(" ") + place_names[p] + ", " + place_meanings[p] + (p + 1 < places ? ";" : ".");
		put_wrapped(out, legend);
	}
	if (s.runs > 1)
		put_wrapped(out, "Entropy counts the positions between lowest and highest, as if each were as "
		                 "likely; " + std::to_string(s.runs) + " runs show at most " +
		    bits_text(std::log2(static_cast<double>(s.runs))) + " bits as distinct values.");
	out << "\n";

	// The table of repeats is left out when no moving row has an estimate, so its heading never
	// stands over nothing.
	bool any_repeat = false;
	for (const Row &r : s.rows)
		any_repeat = any_repeat || (moves(r) && r.spread.collision_bits);
	if (any_repeat) {
		out << padded("row", name_width) << padded("repeats", distinct_width, true)
		    << "  positions that would repeat as often, in bits (95 % range)\n";
		for (const Row &r : s.rows) {
			const Spread &v = r.spread;
			if (!moves(r) || !v.collision_bits)
				continue;
			out << padded(shown(r.name), name_width) << padded(std::to_string(v.repeats), distinct_width, true)
			    << "  " << bits_text(*v.collision_bits) << " (" << bits_text(*v.collision_low) << " to "
			    << (v.collision_high ? bits_text(*v.collision_high) : std::string("more")) << ")"
			    << (v.repeats < handful ? ": too few repeats to tell" : "") << "\n";
		}
		put_wrapped(out, "A repeat is a value seen in an earlier run. From how many there are, the "
		                 "number of equally likely positions that would repeat as often; fewer than " +
		    std::to_string(handful) + " repeats are too few to say anything by.");
		out << "\n";
	}

	if (s.subject.labels.empty()) {
		out << padded("within a region", 22) << padded("distinct", distinct_width, true) << "  distance\n";
		for (std::size_t k = 0; k < report::within_region.size(); ++k) {
			auto [a, b] = report::within_region[k];
			const Spread &d = s.pairs[a][b];
			out << padded(std::string(report::labels[a]) + " to " + report::labels[b], 22)
			    << padded(std::to_string(d.distinct), distinct_width, true) << "  "
			    << signed_hex(d.lowest, s.pointer_bits);
			// For a distance that varies, the two ends are those of the shortest arc, so a set
			// around zero reads from a negative to a positive number.
			if (d.distinct > 1)
				out << " to " << signed_hex(d.highest, s.pointer_bits) << "   <- not one distance";
			if (s.apart[k] > 0)
				out << "   <- in two mappings";
			out << "\n";
		}
		out << "\n";
	}

	// A square of every row against every other, its columns numbered,
	// where it fits.
	out << "bits left to guess of the column's address once the row's is known, at most\n";
	// Two digits, a space and the name, the same as the start of each row below. The square is
	// written only if this and n cells of 5 fit the line.
	const std::size_t cell = 5, label_width = 3 + name_width;
	if (label_width + n * cell > columns) {
		put_wrapped(out, std::to_string(n) + " rows make too wide a square for " +
		    std::to_string(columns) + " columns: the JSON gives each cell, as left_of_b_once_a_known_bits.");
	} else {
		out << std::string(label_width, ' ');
		for (std::size_t b = 0; b < n; ++b)
			out << padded(std::to_string(b + 1), cell, true);
		out << "\n";
		for (std::size_t a = 0; a < n; ++a) {
			std::string row = padded(std::to_string(a + 1), 2, true) + " " + padded(shown(s.rows[a].name), name_width);
			for (std::size_t b = 0; b < n; ++b) {
				// The column is the target and the row is what is known, so the square need not be
				// symmetric. A blank cell is a pair that no run had both of.
				std::optional<double> left = bits_left(s, b, a);
				row += padded(a == b ? "-" : left ? bits_text(*left) : "", cell, true);
			}
			while (!row.empty() && row.back() == ' ')
				row.pop_back();
			out << row << "\n";
		}
		put_wrapped(out, "Each cell is the fewer of the column's own bits and the bits the column's "
		                 "distance from the row spreads over: knowing the row's address leaves no more "
		                 "than either to guess. It is all that is left where the distance does not depend "
		                 "on the known address; the JSON gives each distance's own spread as "
		                 "difference_bits.");
	}
	out << "\n";
	for (const std::string &finding : s.findings)
		put_wrapped(out, finding);
	return out.str();
}

std::string
json(const Study &s)
{
	using nlohmann::ordered_json;
	const Kernel &k = s.kernel;
	// This and some turn a missing value into null, so that a reader of the JSON can tell unknown
	// from 0.
	auto number = [](const std::optional<int> &v) { return v ? ordered_json(*v) : ordered_json(); };
	auto some = [](const std::optional<double> &v) { return v ? ordered_json(*v) : ordered_json(); };
	ordered_json out;
	out["program"] = s.subject.program.empty() ? ordered_json() : ordered_json(s.subject.program);
	out["environment"] = s.subject.environment;
	// runs counts the failed ones too, while reports counts only those that gave addresses.
	out["runs"] = s.runs + failed_runs(s);
	out["reports"] = s.runs;
	out["mapped"] = s.mapped;
	out["randomisation"] = s.randomisation_off ? "off" : "on";
	out["kernel"] = {{"release", k.release.empty() ? ordered_json() : ordered_json(k.release)},
	    {"randomize_va_space", number(k.randomize_va_space)},
	    {"mmap_rnd_bits", number(k.mmap_rnd_bits)},
	    {"mmap_rnd_compat_bits", number(k.mmap_rnd_compat_bits)},
	    {"no_randomize_personality", k.no_randomize}};
	// Writes null for the masks and bounds when no run had a value, since the zeros of an empty
	// Spread would look like an address.
	auto figures = [&](const Spread &v, std::size_t present, ordered_json &j) {
		bool any = present > 0;
		j["distinct"] = v.distinct;
		j["changing_bits"] = any ? ordered_json(hex(v.changing)) : ordered_json();
		j["lowest"] = any ? ordered_json(hex(v.lowest)) : ordered_json();
		j["highest"] = any ? ordered_json(hex(v.highest)) : ordered_json();
	};
	out["rows"] = ordered_json::array();
	for (std::size_t i = 0; i < s.rows.size(); ++i) {
		const Row &r = s.rows[i];
		const Spread &v = r.spread;
		ordered_json j;
		j["name"] = r.name;
		const bool six = s.subject.labels.empty(), a_line = i < s.line_rows;
		j["label"] = !a_line ? ordered_json() : six ? ordered_json(report::labels[i]) : ordered_json(s.subject.labels[i]);
		j["meaning"] = !a_line ? ordered_json(place_meanings[i - s.line_rows])
		    : six ? ordered_json("a line of the report") : ordered_json("a line of the program's own");
		j["runs"] = r.present;
		figures(v, r.present, j);
		j["entropy_bits"] = r.present > 0 ? ordered_json(v.entropy_bits) : ordered_json();
		// null for a row that took a single value. A row without repeats still has the object,
		// with bits and high_bits null and low_bits set.
		j["collision"] = r.present > 0 && v.distinct > 1
		    ? ordered_json({{"repeats", v.repeats}, {"bits", some(v.collision_bits)},
		          {"low_bits", some(v.collision_low)}, {"high_bits", some(v.collision_high)}})
		    : ordered_json();
		if (a_line)
			j["lies_in"] = r.lies_in;
		out["rows"].push_back(j);
	}
	out["pairs"] = ordered_json::array();
	for (std::size_t a = 0; a < s.rows.size(); ++a)
		for (std::size_t b = a + 1; b < s.rows.size(); ++b) {
			const Spread &p = s.pairs[a][b];
			std::size_t both = p.distinct + p.repeats;
			ordered_json j = {{"a", s.rows[a].name}, {"b", s.rows[b].name}, {"runs", both}};
			figures(p, both, j);
			// figures writes the bounds for rows and pairs alike, and a pair drops them again.
			j.erase("highest");
			j.erase("lowest");
			j["difference_bits"] = both > 0 ? ordered_json(p.entropy_bits) : ordered_json();
			j["left_of_b_once_a_known_bits"] = some(bits_left(s, b, a));
			j["left_of_a_once_b_known_bits"] = some(bits_left(s, a, b));
			// Only the pairs within a region carry this key. The pair that starts with TEXT is
			// left out because its count was never taken.
			for (std::size_t k = 0; s.subject.labels.empty() && k < report::within_region.size(); ++k)
				if (report::within_region[k] == std::pair<line, line>(line(a), line(b)) && a != report::text)
					j["in_two_mappings"] = s.apart[k];
			out["pairs"].push_back(j);
		}
	out["failed"] = ordered_json::object();
	for (const auto &reason : s.failed)
		out["failed"][reason.first] = reason.second;
	out["findings"] = s.findings;
	// The program's path, environment and labels may hold bytes that are not UTF-8. With the
	// default handler dump would throw on them; replace writes the replacement character instead.
	return out.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// Draws from the top down, with y as the running height. The body goes into a stream of its own
// because the svg element in front of it needs the final width and height.
std::string
svg(const Study &s)
{
	const int font = 12, margin = 16, cell = 10, row = 18;
	const int bits = static_cast<int>(s.pointer_bits);
	const std::size_t n = s.rows.size();
	int name_width = 100;
	// A character is reckoned as 62 % of the font size wide, in whole pixels. The 4 extra
	// characters leave room for the row number: a name of 16 gives 20 * 12 * 62 / 100 = 148, plus
	// 8.
	for (const Row &r : s.rows)
		name_width = std::max(name_width, static_cast<int>(r.name.size() + 4) * font * 62 / 100 + 8);
	// With more rows than the report has lines the cells shrink, and the matrix numbers its
	// columns instead of naming them.
	const int matrix_cell = n > lines ? 46 : 96, matrix_row = n > lines ? 20 : 26;

	std::vector<std::string> head;
	for (const std::string &t : header(s))
		for (const std::string &l : wrapped(t, columns, "    "))
			head.push_back(l);
	std::vector<std::string> said;
	for (const std::string &t : s.findings)
		for (const std::string &l : wrapped(t))
			said.push_back(l);

	// What is written right of each strip, and the widest of it.
	std::vector<std::string> beside;
	std::size_t widest = 0;
	// Filled for absent rows too, although nothing is drawn beside those, so that beside[i]
	// belongs to row i.
	for (std::size_t i = 0; i < n; ++i) {
		const Row &r = s.rows[i];
		std::string where = i < s.line_rows && s.mapped > 0 ? ", in " + lies_in_text(r) : "";
		beside.push_back(bits_text(r.spread.entropy_bits) + " bits, " + std::to_string(r.spread.distinct) +
		    " distinct" + where);
		widest = std::max(widest, beside.back().size());
	}
	const int strip_right = margin + name_width + bits * cell + 10 + static_cast<int>(widest) * font * 62 / 100;
	// The widest of three parts decides: the strips with the text beside them, a full line of
	// text, and the matrix.
	const int width = std::max({strip_right + margin, margin * 2 + static_cast<int>(columns) * font * 62 / 100,
	    2 * margin + name_width + 24 + static_cast<int>(n) * matrix_cell});

	std::ostringstream body;
	int y = margin + 18;
	body << "<text x='" << margin << "' y='" << y << "' class='title'>How far each row moves over "
	     << s.runs << " runs</text>\n";
	y += 8;
	for (const std::string &t : head) {
		y += row;
		body << "<text x='" << margin << "' y='" << y << "'>" << xml(t) << "</text>\n";
	}

	if (s.runs > 0) {
		// The legend.
		y += row;
		int x = margin;
		for (const auto &[cls, what] : {std::pair{"fixed0", "bit fixed at 0"},
		         std::pair{"fixed1", "bit fixed at 1"}, std::pair{"changing", "bit changes"}}) {
			body << "<rect x='" << x << "' y='" << y << "' width='" << cell << "' height='" << cell
			     << "' class='" << cls << "'/>";
			body << "<text x='" << x + cell + 6 << "' y='" << y + cell << "'>" << what << "</text>\n";
			x += 130;
		}

		// The bit strips.
		y += 2 * row;
		body << "<text x='" << margin << "' y='" << y << "' class='heading'>The address's bits, "
		     << bits - 1 << " to 0, over every run</text>\n";
		y += row;
		const int strip_x = margin + name_width;
		for (int b = bits - 1; b >= 0; --b)
			if (b % 8 == 0 || b == bits - 1)
				body << "<text x='" << strip_x + (bits - 1 - b) * cell << "' y='" << y
				     << "' class='small'>" << b << "</text>\n";
		y += 6;
		for (std::size_t i = 0; i < n; ++i) {
			const Row &r = s.rows[i];
			body << "<text x='" << margin << "' y='" << y + cell + 2 << "'>" << xml(r.name) << "</text>\n";
			if (r.present == 0) {
				body << "<text x='" << strip_x << "' y='" << y + cell + 2 << "' class='absent'>"
				     << xml(absent_text(s)) << "</text>\n";
				y += row + 2;
				continue;
			}
			for (int b = bits - 1; b >= 0; --b)
				body << "<rect x='" << strip_x + (bits - 1 - b) * cell << "' y='" << y << "' width='"
				     << cell << "' height='" << cell + 4 << "' class='"
				     << cell_class(r.spread, static_cast<unsigned>(b)) << "'/>";
			body << "\n<text x='" << strip_x + bits * cell + 10 << "' y='" << y + cell + 2 << "'>"
			     << xml(beside[i]) << "</text>\n";
			y += row + 2;
		}
		// Needs no test for a program's own labels: apart is counted only for the report's lines,
		// so with own labels each entry is 0 and is skipped before its row indices are used.
		for (std::size_t k = 0; k < report::within_region.size(); ++k) {
			auto [a, b] = report::within_region[k];
			if (s.apart[k] == 0)
				continue;
			y += row;
			body << "<text x='" << margin << "' y='" << y << "' class='heading'>"
			     << xml(s.rows[a].name + " and " + s.rows[b].name + " lie in two mappings in " +
			            std::to_string(s.apart[k]) + " of " + std::to_string(s.mapped) + " runs")
			     << "</text>\n";
		}

		// The matrix, every row against every other.
		y += row;
		body << "<text x='" << margin << "' y='" << y << "' class='heading'>Bits left to guess of "
		     << "the column's address once the row's is known, at most: 0 means the two move as "
		     << "one</text>\n";
		y += row;
		const int matrix_x = margin + name_width + 24;
		for (std::size_t b = 0; b < n; ++b)
			body << "<text x='" << matrix_x + static_cast<int>(b) * matrix_cell + matrix_cell / 2
			     << "' y='" << y << "' class='middle'>"
			     << xml(n > lines ? std::to_string(b + 1) : s.rows[b].name) << "</text>\n";
		y += 8;
		for (std::size_t a = 0; a < n; ++a) {
			body << "<text x='" << margin << "' y='" << y + matrix_row / 2 + 4 << "'>"
			     << xml((n > lines ? std::to_string(a + 1) + " " : "") + s.rows[a].name) << "</text>\n";
			for (std::size_t b = 0; b < n; ++b) {
				std::optional<double> left = bits_left(s, b, a);
				if (a == b || !left)
					continue;
				// Shaded by the share of the pointer's whole width, so drawings with the same
				// width can be compared. Above one half the cell is dark enough to need white
				// figures.
				double share = std::min(1.0, *left / bits);
				int cx = matrix_x + static_cast<int>(b) * matrix_cell;
				body << "<rect x='" << cx << "' y='" << y << "' width='" << matrix_cell
				     << "' height='" << matrix_row << "' class='pair' fill='" << shade(share) << "'/>";
				body << "<text x='" << cx + matrix_cell / 2 << "' y='" << y + matrix_row / 2 + 4
				     << "' class='middle" << (share > 0.5 ? " light" : "") << "'>" << bits_text(*left)
				     << "</text>\n";
			}
			y += matrix_row;
		}

		// The matrix's legend.
		y += row;
		x = matrix_x;
		// Five steps from 0 to the full width: at 32 bits they read 0, 8, 16, 24 and 32, in the
		// colours shade gives the same shares above.
		for (int quarter = 0; quarter <= 4; ++quarter) {
			body << "<rect x='" << x << "' y='" << y << "' width='" << 48 << "' height='" << cell
			     << "' class='shade' fill='" << shade(quarter / 4.0) << "'/>";
			body << "<text x='" << x + 52 << "' y='" << y + cell << "'>" << bits * quarter / 4
			     << "</text>\n";
			x += 96;
		}
		body << "<text x='" << x << "' y='" << y + cell << "'>bits</text>\n";
		y += row;
	}

	for (const std::string &t : said) {
		y += row;
		body << "<text x='" << margin << "' y='" << y << "'>" << xml(t) << "</text>\n";
	}
	// y is now the height of the drawing, so anything added to the body has to move y before this
	// point.
	y += margin;

	std::ostringstream out;
	out << "<?xml version='1.0' encoding='UTF-8'?>\n"
	    << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << y
	    << "' viewBox='0 0 " << width << " " << y << "'>\n"
	    << "<title>How far each row moves over " << s.runs << " runs</title>\n"
	    << "<style>text { font: " << font << "px monospace; fill: #222 }"
	    << " .title { font-size: 16px; font-weight: bold } .heading { font-weight: bold }"
	    << " .small { font-size: 9px } .middle { text-anchor: middle } .light { fill: #fff }"
	    << " .absent { font-style: italic; fill: #777 }"
	    << " .fixed0 { fill: #f2f2f2; stroke: #bbb; stroke-width: 0.5 }"
	    << " .fixed1 { fill: #555; stroke: #bbb; stroke-width: 0.5 }"
	    << " .changing { fill: #e6550d; stroke: #bbb; stroke-width: 0.5 }"
	    << " .pair, .shade { stroke: #bbb }</style>\n"
	    << "<rect width='100%' height='100%' fill='#fff'/>\n"
	    << body.str() << "</svg>\n";
	return out.str();
}

} // namespace study
