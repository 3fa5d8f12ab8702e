/*
 * Measures how far addresses move over many runs and presents the result as plain text, JSON or
 * SVG. make_study() makes a column of values for each line and for each pair's difference, and
 * spread() reduces a column to its fixed bits, distinct values, range and entropy. findings()
 * draws sentences from those figures, so it runs once they are all in place. text(), json() and
 * svg() only read the finished Study. Differences stay unsigned, modulo the pointer's width, and
 * get a sign only when they are printed.
 */
#include "study.h"
#include "text.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>

#include <nlohmann/json.hpp>

#ifdef __linux__
#include <sys/personality.h>
#include <sys/utsname.h>
#endif

namespace study {

namespace {

using report::line;
using report::lines;

std::uint64_t
mask_of(unsigned bits)
{
	// Shifting a 64-bit value by 64 is undefined, so the full width is a case of its own.
	return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

template <typename... T>
std::string
format(const char *form, T... args)
{
	// The first call only measures; the second writes, with its terminating zero landing on the
	// string's own. Arguments go straight to snprintf, so a std::string must be passed as its
	// c_str().
	int n = std::snprintf(nullptr, 0, form, args...);
	std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
	(void)std::snprintf(out.data(), out.size() + 1, form, args...);
	return out;
}

std::string
hex(std::uint64_t value)
{
	return format("0x%08" PRIX64, value);
}

// A difference as a signed number: the top bit of its width is the sign.
std::string
signed_hex(std::uint64_t value, unsigned bits)
{
	std::uint64_t top = std::uint64_t{1} << (bits - 1);
	if ((value & top) == 0)
		return format("+0x%" PRIX64, value);
	// Two's complement within the width: for 32 bits, FFFFFFF0 becomes -0x10. Without the mask the
	// upper half of the 64 bits would show as well.
	return format("-0x%" PRIX64, (~value + 1) & mask_of(bits));
}

std::string
bits_text(double bits)
{
	return format("%.1f", bits);
}


// circular says that the values lie on a circle of the pointer's width, where the highest value is
// next to 0. The values are taken by copy because they are masked, sorted and shortened here.
Spread
spread(std::vector<std::uint64_t> values, unsigned pointer_bits, bool circular)
{
	Spread s;
	if (values.empty())
		return s;
	const std::uint64_t mask = mask_of(pointer_bits);
	std::uint64_t all_or = 0, all_and = mask;
	for (std::uint64_t &v : values) {
		v &= mask;
		all_or |= v;
		all_and &= v;
	}
	// For 1000 and 3000 in hexadecimal, the OR is 3000 and the AND 1000: bit 12 is fixed at 1, bit
	// 13 changes and the others are fixed at 0.
	s.fixed_0 = ~all_or & mask;
	s.fixed_1 = all_and;
	s.changing = all_or & ~all_and;

	std::sort(values.begin(), values.end());
	s.distinct = static_cast<std::size_t>(std::unique(values.begin(), values.end()) - values.begin());
	// The number of runs has to be kept before the repeats are cut off, as the collision estimate
	// needs both counts.
	const std::size_t runs = values.size();
	values.resize(s.distinct);
	s.lowest = values.front();
	s.highest = values.back();
	// With one value every offset is 0, and so would be the step that the span is divided by.
	if (s.distinct == 1)
		return s;

	if (circular) {
		// The shortest arc holding them all leaves out the widest gap.
		std::uint64_t widest = (s.lowest - s.highest) & mask;
		// The gap across zero is the first candidate. For 32-bit values 1000 and FFFFF000 it is
		// 2000, but the gap between them is FFFFE000, so the arc runs from FFFFF000 up through
		// zero to 1000. lowest can thus be the larger number, and the span is 2000.
		for (std::size_t k = 0; k + 1 < values.size(); ++k) {
			if (values[k + 1] - values[k] > widest) {
				widest = values[k + 1] - values[k];
				s.lowest = values[k + 1];
				s.highest = values[k];
			}
		}
	}
	std::uint64_t offsets = 0;
	for (std::uint64_t v : values)
		offsets |= (v - s.lowest) & mask;
	// The lowest bit set in any offset is the largest power of two that divides them all. Offsets
	// 1000 and 3000 give a step of 1000 and a span of 3000: four positions, or 2 bits.
	std::uint64_t step = offsets & (~offsets + 1);
	std::uint64_t span = (s.highest - s.lowest) & mask;
	// The 1 is added as a double, since a full 64-bit span with step 1 would overflow as an
	// integer.
	s.entropy_bits = std::log2(static_cast<double>(span / step) + 1.0);
	// Without a repeat there is nothing to estimate from, and the field stays unset.
	if (s.distinct < runs)
		s.collision_bits = collision_bits(s.distinct, runs);
	return s;
}

bool
moves(const Spread &s)
{
	return s.distinct > 1;
}

std::string
listed(const std::vector<line> &members)
{
	std::string out;
	// Gives "A", "A and B" or "A, B and C".
	for (std::size_t k = 0; k < members.size(); ++k) {
		if (k > 0)
			out += k + 1 == members.size() ? " and " : ", ";
		out += name(members[k]);
	}
	return out;
}

const Spread &
pair(const Study &s, line a, line b)
{
	// Only entries with the smaller index first are filled, so either order of arguments finds the
	// same one: the later line minus the earlier. The two must differ.
	return a < b ? s.pairs[a][b] : s.pairs[b][a];
}

// About as many bits relative to the known line as alone: the known line
// gives nothing away.
bool
independent(const Study &s, line known, line target)
{
	// Entropy comes from the range a sample happened to reach, so half a bit less still counts:
	// against 28.0 alone, 27.6 passes and 27.4 does not.
	return pair(s, known, target).entropy_bits >= s.lines[target].entropy_bits - 0.5;
}

std::string
difference_name(line target, line known)
{
	return name(target) + " - " + name(known);
}

std::vector<std::string>
findings(const Study &s)
{
	std::vector<std::string> out;
	// With no run or one run, nothing below would mean anything: a single value looks the same as
	// a fixed one.
	if (s.runs == 0)
		return {"No run wrote a report: there is nothing to study."};
	if (s.runs == 1)
		return {"One run cannot show what moves: ask for more runs."};

	std::vector<line> still, moving;
	for (std::size_t i = 0; i < lines; ++i)
		(moves(s.lines[i]) ? moving : still).push_back(line(i));
	if (moving.empty()) {
		out.push_back(format("Every line took one value in all %zu runs: %s.", s.runs,
		    s.randomisation_off ? "randomisation is off for these runs"
		                        : "nothing here is randomised"));
		return out;
	}
	if (!still.empty())
		out.push_back(format("%s took one value in all %zu runs: %s not randomised.",
		    listed(still).c_str(), s.runs, still.size() == 1 ? "it is" : "they are"));

	// A difference that takes one value ties two lines together, and ties
	// chain: each line joins the group of the first line it is tied to.
	std::array<std::size_t, lines> group;
	for (std::size_t b = 0; b < lines; ++b) {
		group[b] = b;
		for (std::size_t a = 0; a < b; ++a) {
			// Two lines that both stand still also have a constant difference, so b must move to
			// be tied. group[a] is final by now, as a comes before b, and a group therefore bears
			// the index of its first line.
			if (moves(s.lines[b]) && s.pairs[a][b].distinct == 1) {
				group[b] = group[a];
				break;
			}
		}
	}
	for (std::size_t g = 0; g < lines; ++g) {
		std::vector<line> members;
		for (std::size_t i = 0; i < lines; ++i)
			if (group[i] == g)
				members.push_back(line(i));
		if (members.size() < 2)
			continue;
		// Members are in ascending order, so the distance shown is the second minus the first, as
		// stored.
		if (members.size() == 2)
			out.push_back(format("%s move as one: their distance took one value (%s) in all %zu "
			                     "runs, so knowing one address gives away the other.",
			    listed(members).c_str(),
			    signed_hex(pair(s, members[0], members[1]).lowest, s.pointer_bits).c_str(),
			    s.runs));
		else
			out.push_back(format("%s move as one: each distance between them took one value in "
			                     "all %zu runs, so knowing one address gives away them all.",
			    listed(members).c_str(), s.runs));
	}

	using report::heap_1;
	using report::stack_1;
	using report::text;
	// A heap tied to the code has been dealt with above, and its entropy given TEXT would be no
	// news.
	if (moves(s.lines[heap_1]) && group[heap_1] != group[text]) {
		const Spread &own = s.lines[heap_1];
		const Spread &given = pair(s, text, heap_1);
		if (independent(s, text, heap_1))
			out.push_back(format("Knowing the code's address (TEXT) tells little of the heap's: "
			                     "%s has %s bits, about as many as HEAP 1 has alone (%s), or more.",
			    difference_name(heap_1, text).c_str(), bits_text(given.entropy_bits).c_str(),
			    bits_text(own.entropy_bits).c_str()));
		else
			out.push_back(format("Once the code's address (TEXT) is known, %s bits are left of the "
			                     "heap's (%s), of the %s bits HEAP 1 has alone.",
			    bits_text(given.entropy_bits).c_str(), difference_name(heap_1, text).c_str(),
			    bits_text(own.entropy_bits).c_str()));
	}
	if (moves(s.lines[stack_1]) && group[stack_1] != group[text] &&
	    group[stack_1] != group[heap_1]) {
		const Spread &own = s.lines[stack_1];
		const Spread &from_text = pair(s, text, stack_1);
		const Spread &from_heap = pair(s, heap_1, stack_1);
		// The stack counts as independent only if neither address narrows it; otherwise both
		// figures are given, even if just one of them is small.
		if (independent(s, text, stack_1) && independent(s, heap_1, stack_1)) {
			out.push_back(format("The stack moves on its own: %s has %s bits and %s has %s, about "
			                     "as many as STACK 1 has alone (%s), or more, so neither the code's "
			                     "address nor the heap's gives the stack's away.",
			    difference_name(stack_1, text).c_str(), bits_text(from_text.entropy_bits).c_str(),
			    difference_name(stack_1, heap_1).c_str(),
			    bits_text(from_heap.entropy_bits).c_str(), bits_text(own.entropy_bits).c_str()));
		} else {
			for (line known : {text, heap_1})
				out.push_back(format("Once %s is known, %s bits are left of the stack's address "
				                     "(%s), of the %s bits STACK 1 has alone.",
				    name(known).c_str(), bits_text(pair(s, known, stack_1).entropy_bits).c_str(),
				    difference_name(stack_1, known).c_str(), bits_text(own.entropy_bits).c_str()));
		}
	}
	return out;
}

#ifdef __linux__
std::optional<int>
read_number(const char *path)
{
	// A file that is absent or does not start with a number gives no value, which is kept apart
	// from a 0 read from it.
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
	// Asked first because the personality turns randomisation off for this process whatever the
	// system's setting is.
	if (s.kernel.no_randomize)
		return "off for this process (its personality has ADDR_NO_RANDOMIZE, as under setarch -R or "
		       "gdb)";
	if (s.randomisation_off)
		return "off (randomize_va_space is 0)";
	return "on";
}

// Bit numbers above a strip, each starting in its bit's column.
std::string
ruler(unsigned bits)
{
	std::string out(bits + 2, ' ');
	// The test comes before the decrement, so the unsigned b takes every value down to 0 and the
	// loop ends without using a wrapped one.
	for (unsigned b = bits; b-- > 0;) {
		if (b % 8 != 0 && b != bits - 1)
			continue;
		std::string number = std::to_string(b);
		// Overwrites as many blanks as the number has digits, which keeps later columns in place:
		// for 64 bits, "63" starts in column 0, "56" in column 7 and "0" in column 63.
		out.replace(bits - 1 - b, number.size(), number);
	}
	out.resize(bits);
	return out;
}

// From white at none to a deep blue at all of the pointer's bits.
std::string
shade(double share)
{
	// share must lie in 0 to 1. At 0 each channel is 255, at 1 it is full; at 0.5 the first is
	// 131.
	auto channel = [share](int full) { return static_cast<int>(255 - share * (255 - full)); };
	return format("#%02x%02x%02x", channel(8), channel(48), channel(107));
}

const char *
cell_class(const Spread &s, unsigned bit)
{
	std::uint64_t m = std::uint64_t{1} << bit;
	if (s.changing & m)
		return "changing";
	return (s.fixed_1 & m) ? "fixed1" : "fixed0";
}


} // namespace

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
	// This argument asks for the personality without setting it. Failure is -1, which has every
	// bit set, so it must be ruled out before the flag is tested.
	int persona = personality(0xffffffff);
	k.no_randomize = persona != -1 && (persona & ADDR_NO_RANDOMIZE) != 0;
#endif
	return k;
}

Spread
of_addresses(std::vector<std::uint64_t> values, unsigned pointer_bits)
{
	// Addresses lie on a line from 0 up, so lowest and highest are the plain minimum and maximum.
	return spread(std::move(values), pointer_bits, false);
}

Spread
of_differences(std::vector<std::uint64_t> values, unsigned pointer_bits)
{
	// A difference that changes sign wraps between the top of the range and 0; seen as a plain
	// line, small distances either way would look almost as wide as the whole address space.
	return spread(std::move(values), pointer_bits, true);
}

// Estimates how many bits of equally likely positions would give this many distinct values in so
// many runs. It rests on repeats, not on the range as spread()'s entropy does.
double
collision_bits(std::size_t distinct, std::size_t runs)
{
	if (distinct <= 1)
		return 0;
	// No repeat sets no upper limit on the number of positions.
	if (distinct >= runs)
		return std::numeric_limits<double>::infinity();
	const double d = static_cast<double>(distinct), n = static_cast<double>(runs);
	// The expected number of distinct values grows with K: halve [log2 d, 128].
	double low = std::log2(d), high = 128;
	// 200 halvings go beyond what a double can resolve, so no test for convergence is needed.
	for (int k = 0; k < 200; ++k) {
		double middle = (low + high) / 2, K = std::exp2(middle);
		// This is K * (1 - (1 - 1/K)^n); K = 2 and n = 2 give 1.5. For a huge K, 1 - 1/K would
		// round to 1 and the result to 0, which log1p and expm1 avoid. K stays above 1, as at
		// least two values are distinct.
		double expected = -K * std::expm1(n * std::log1p(-1 / K));
		(expected < d ? low : high) = middle;
	}
	return (low + high) / 2;
}

Study
make_study(const std::vector<report::addresses> &runs, const Failures &failed, const Kernel &kernel,
    unsigned pointer_bits)
{
	Study s;
	s.kernel = kernel;
	s.pointer_bits = pointer_bits;
	s.runs = runs.size();
	s.failed = failed;
	// An unknown setting does not compare equal to 0, so it counts as on.
	s.randomisation_off = kernel.no_randomize || kernel.randomize_va_space == 0;
	std::vector<std::uint64_t> column;
	for (std::size_t a = 0; a < lines; ++a) {
		// The column is moved from on each pass, so its size has to be set again before it is
		// filled.
		column.resize(runs.size());
		for (std::size_t k = 0; k < runs.size(); ++k)
			column[k] = runs[k][a];
		s.lines[a] = of_addresses(std::move(column), pointer_bits);
		for (std::size_t b = a + 1; b < lines; ++b) {
			column.resize(runs.size());
			// The subtraction may wrap, which is harmless: spread() masks the result to the
			// pointer's width.
			for (std::size_t k = 0; k < runs.size(); ++k)
				column[k] = runs[k][b] - runs[k][a];
			s.pairs[a][b] = of_differences(std::move(column), pointer_bits);
		}
	}
	// Comes last because it reads the lines, pairs, run count, width and randomisation flag set
	// above.
	s.findings = findings(s);
	return s;
}

std::string
name(line i)
{
	std::size_t same = 0, before = 0;
	for (std::size_t k = 0; k < lines; ++k) {
		// Compares the characters, not the pointers. HEAP is in the table twice, so its lines
		// become "HEAP 1" and "HEAP 2", while TEXT stays without a number.
		if (std::string_view(report::labels[k]) == report::labels[i]) {
			++same;
			before += k < i;
		}
	}
	std::string out = report::labels[i];
	return same > 1 ? out + " " + std::to_string(before + 1) : out;
}

std::string
bit_strip(const Spread &spread, unsigned pointer_bits)
{
	std::string out;
	// Runs from the highest bit to the lowest, in step with ruler(), so each mark stands below its
	// bit's number.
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
	const Kernel &k = s.kernel;
	const std::size_t asked = s.runs + failed_runs(s);
	out << "kernel " << (k.release.empty() ? "unknown" : k.release) << ", randomize_va_space "
	    << optional_text(k.randomize_va_space) << ", mmap_rnd_bits "
	    << optional_text(k.mmap_rnd_bits) << " (compat " << optional_text(k.mmap_rnd_compat_bits)
	    << ")\n";
	out << "randomisation " << randomisation_text(s) << "\n";
	out << asked << " runs, " << s.runs << " with a report\n";
	for (const auto &reason : s.failed)
		out << reason.second << " of " << asked << " runs " << reason.first << "\n";
	out << "\n";

	std::array<std::string, lines> lowest, highest;
	std::size_t address_width = 6;
	// Both address columns are formatted ahead of printing, since the heading already needs the
	// width of the widest.
	for (std::size_t i = 0; i < lines; ++i) {
		lowest[i] = hex(s.lines[i].lowest);
		highest[i] = hex(s.lines[i].highest);
		address_width = std::max({address_width, lowest[i].size(), highest[i].size()});
	}
	const std::size_t name_width = 13, distinct_width = 9;
	out << padded("line", name_width) << padded("distinct", distinct_width, true) << "  "
	    << padded("bits: 0 or 1 fixed, * changing", s.pointer_bits) << "  "
	    << padded("lowest", address_width) << "  " << padded("highest", address_width)
	    << "  entropy\n";
	// The blanks span the name, the distinct count and the gap of two, so the ruler starts where
	// the strips do.
	out << std::string(name_width + distinct_width + 2, ' ') << ruler(s.pointer_bits) << "\n";
	for (std::size_t i = 0; i < lines; ++i) {
		const Spread &l = s.lines[i];
		out << padded(name(line(i)), name_width)
		    << padded(std::to_string(l.distinct), distinct_width, true) << "  "
		    << bit_strip(l, s.pointer_bits) << "  " << padded(lowest[i], address_width) << "  "
		    << padded(highest[i], address_width) << "  " << bits_text(l.entropy_bits) << " bits";
		if (l.collision_bits)
			out << " (collisions: " << bits_text(*l.collision_bits) << ")";
		out << "\n";
	}
	// N runs show at most N distinct values: 1000 runs reach about 10.0 bits. One run would give
	// 0, so the note is left out.
	if (s.runs > 1)
		out << "Entropy counts the positions between lowest and highest, as if each were as likely; "
		    << s.runs << " runs show at most " << bits_text(std::log2(static_cast<double>(s.runs)))
		    << " bits as distinct values.\n";
	out << "\n";

	out << padded("within a region", 22) << padded("distinct", distinct_width, true)
	    << "  distance\n";
	for (const auto &[a, b] : report::within_region) {
		// Indexes the table directly, which works because each pair in within_region names its
		// earlier line first.
		const Spread &d = s.pairs[a][b];
		out << padded(std::string(report::labels[a]) + " to " + report::labels[b], 22)
		    << padded(std::to_string(d.distinct), distinct_width, true) << "  "
		    << signed_hex(d.lowest, s.pointer_bits);
		if (d.distinct > 1)
			out << " to " << signed_hex(d.highest, s.pointer_bits) << "   <- not one distance";
		out << "\n";
	}
	out << "\n";

	out << "entropy in bits of column minus row\n" << padded("", name_width);
	std::array<std::size_t, lines> width;
	// The first line is never a column and the last never a row, as those would be empty; width[0]
	// is left unset and not read.
	for (std::size_t b = 1; b < lines; ++b) {
		width[b] = std::max<std::size_t>(name(line(b)).size(), 5) + 2;
		out << padded(name(line(b)), width[b], true);
	}
	out << "\n";
	for (std::size_t a = 0; a + 1 < lines; ++a) {
		out << padded(name(line(a)), name_width);
		// Cells on and below the diagonal are printed as blanks to hold the columns in place.
		for (std::size_t b = 1; b < lines; ++b)
			out << padded(b > a ? bits_text(s.pairs[a][b].entropy_bits) : "", width[b], true);
		out << "\n";
	}
	out << "\n";
	for (const std::string &finding : s.findings)
		out << finding << "\n";
	return out.str();
}

std::string
json(const Study &s)
{
	using nlohmann::ordered_json;
	const Kernel &k = s.kernel;
	// An unknown number becomes null, not 0.
	auto number = [](const std::optional<int> &v) { return v ? ordered_json(*v) : ordered_json(); };
	ordered_json out;
	out["runs"] = s.runs + failed_runs(s);
	out["reports"] = s.runs;
	out["randomisation"] = s.randomisation_off ? "off" : "on";
	out["kernel"] = {{"release", k.release.empty() ? ordered_json() : ordered_json(k.release)},
	    {"randomize_va_space", number(k.randomize_va_space)},
	    {"mmap_rnd_bits", number(k.mmap_rnd_bits)},
	    {"mmap_rnd_compat_bits", number(k.mmap_rnd_compat_bits)},
	    {"no_randomize_personality", k.no_randomize}};
	out["lines"] = ordered_json::array();
	for (std::size_t i = 0; i < lines; ++i) {
		const Spread &l = s.lines[i];
		// The library makes an object of a braced list when each element is a pair that starts
		// with a string; one element of another shape would turn it into an array. Addresses are
		// strings, so a reader that keeps numbers as doubles loses no digits.
		out["lines"].push_back({{"label", report::labels[i]}, {"distinct", l.distinct},
		    {"changing_bits", hex(l.changing)}, {"lowest", hex(l.lowest)},
		    {"highest", hex(l.highest)}, {"entropy_bits", l.entropy_bits}});
	}
	out["pairs"] = ordered_json::array();
	for (std::size_t a = 0; a < lines; ++a)
		for (std::size_t b = a + 1; b < lines; ++b) {
			const Spread &p = s.pairs[a][b];
			// a and b are positions in "lines", since the labels there repeat and would not tell
			// two lines apart.
			out["pairs"].push_back({{"a", a}, {"b", b}, {"distinct", p.distinct},
			    {"changing_bits", hex(p.changing)}, {"entropy_bits", p.entropy_bits}});
		}
	// Set explicitly so that no failures give {} and not null.
	out["failed"] = ordered_json::object();
	for (const auto &reason : s.failed)
		out["failed"][reason.first] = reason.second;
	// Bytes that are not valid UTF-8 are replaced; by default dump() would throw on them.
	return out.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string
svg(const Study &s)
{
	const int font = 12, margin = 16, name_width = 100, cell = 10, row = 18;
	const int bits = static_cast<int>(s.pointer_bits);
	const int matrix_cell = 96, matrix_row = 26;
	const std::size_t asked = s.runs + failed_runs(s);

	std::vector<std::string> header = {
	    "kernel " + (s.kernel.release.empty() ? std::string("unknown") : s.kernel.release) +
	        ", randomize_va_space " + optional_text(s.kernel.randomize_va_space) +
	        ", mmap_rnd_bits " + optional_text(s.kernel.mmap_rnd_bits) + " (compat " +
	        optional_text(s.kernel.mmap_rnd_compat_bits) + ")",
	    "randomisation " + randomisation_text(s),
	    std::to_string(asked) + " runs, " + std::to_string(s.runs) + " with a report"};
	for (const auto &reason : s.failed)
		header.push_back(std::to_string(reason.second) + " of " + std::to_string(asked) + " runs " +
		    reason.first);

	std::size_t longest = 0;
	for (const std::string &t : header)
		longest = std::max(longest, t.size());
	for (const std::string &t : s.findings)
		longest = std::max(longest, t.size());
	const int strip_right = margin + name_width + bits * cell + 170;
	// Allows 0.62 of the font size for a character, multiplying before the integer division: 100
	// characters take 744 pixels. Multi-byte characters count for more than one, which only widens
	// the image.
	const int width = std::max(strip_right, margin * 2 + static_cast<int>(longest) * font * 62 / 100);

	// The body is drawn first because the svg element states the height, known only at the end. y
	// is the running position down the page, so a block's place depends on all the steps before
	// it.
	std::ostringstream body;
	int y = margin + 18;
	body << "<text x='" << margin << "' y='" << y << "' class='title'>How far each line moves over "
	     << s.runs << " runs</text>\n";
	y += 8;
	for (const std::string &t : header) {
		y += row;
		body << "<text x='" << margin << "' y='" << y << "'>" << xml(t) << "</text>\n";
	}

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
	// b is signed here, so the loop can end below 0. Bit b goes in cell bits - 1 - b, the same
	// rule as for the strips below.
	for (int b = bits - 1; b >= 0; --b)
		if (b % 8 == 0 || b == bits - 1)
			body << "<text x='" << strip_x + (bits - 1 - b) * cell << "' y='" << y
			     << "' class='small'>" << b << "</text>\n";
	y += 6;
	for (std::size_t i = 0; i < lines; ++i) {
		const Spread &l = s.lines[i];
		body << "<text x='" << margin << "' y='" << y + cell + 2 << "'>" << xml(name(line(i)))
		     << "</text>\n";
		for (int b = bits - 1; b >= 0; --b)
			body << "<rect x='" << strip_x + (bits - 1 - b) * cell << "' y='" << y << "' width='"
			     << cell << "' height='" << cell + 4 << "' class='"
			     << cell_class(l, static_cast<unsigned>(b)) << "'/>";
		body << "\n<text x='" << strip_x + bits * cell + 10 << "' y='" << y + cell + 2 << "'>"
		     << bits_text(l.entropy_bits) << " bits, " << l.distinct << " distinct</text>\n";
		y += row + 2;
	}

	// The matrix.
	y += row;
	body << "<text x='" << margin << "' y='" << y << "' class='heading'>Bits of entropy left in "
	     << "column minus row: 0 means the two move as one</text>\n";
	y += row;
	const int matrix_x = margin + name_width;
	for (std::size_t b = 1; b < lines; ++b)
		body << "<text x='" << matrix_x + static_cast<int>(b - 1) * matrix_cell + matrix_cell / 2
		     << "' y='" << y << "' class='middle'>" << xml(name(line(b))) << "</text>\n";
	y += 8;
	for (std::size_t a = 0; a + 1 < lines; ++a) {
		body << "<text x='" << margin << "' y='" << y + matrix_row / 2 + 4 << "'>"
		     << xml(name(line(a))) << "</text>\n";
		for (std::size_t b = a + 1; b < lines; ++b) {
			// The share is of the pointer's width, not of the largest entropy found, so colours
			// compare between images of one width. Above one half the cell is dark and its number
			// is drawn in white.
			double e = s.pairs[a][b].entropy_bits, share = std::min(1.0, e / bits);
			int cx = matrix_x + static_cast<int>(b - 1) * matrix_cell;
			body << "<rect x='" << cx << "' y='" << y << "' width='" << matrix_cell
			     << "' height='" << matrix_row << "' class='pair' fill='" << shade(share) << "'/>";
			body << "<text x='" << cx + matrix_cell / 2 << "' y='" << y + matrix_row / 2 + 4
			     << "' class='middle" << (share > 0.5 ? " light" : "") << "'>" << bits_text(e)
			     << "</text>\n";
		}
		y += matrix_row;
	}

	// The matrix's legend.
	y += row;
	x = matrix_x;
	for (int quarter = 0; quarter <= 4; ++quarter) {
		body << "<rect x='" << x << "' y='" << y << "' width='" << matrix_cell / 2 << "' height='"
		     << cell << "' class='pair' fill='" << shade(quarter / 4.0) << "'/>";
		// For 64 bits the five samples read 0, 16, 32, 48 and 64.
		body << "<text x='" << x + matrix_cell / 2 + 4 << "' y='" << y + cell << "'>"
		     << bits * quarter / 4 << "</text>\n";
		x += matrix_cell;
	}
	body << "<text x='" << x << "' y='" << y + cell << "'>bits</text>\n";

	y += row;
	for (const std::string &t : s.findings) {
		y += row;
		body << "<text x='" << margin << "' y='" << y << "'>" << xml(t) << "</text>\n";
	}
	// With the bottom margin added, y is the image's height.
	y += margin;

	std::ostringstream out;
	out << "<?xml version='1.0' encoding='UTF-8'?>\n"
	    << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << y
	    << "' viewBox='0 0 " << width << " " << y << "'>\n"
	    << "<title>How far each line moves over " << s.runs << " runs</title>\n"
	    << "<style>text { font: " << font << "px monospace; fill: #222 }"
	    << " .title { font-size: 16px; font-weight: bold } .heading { font-weight: bold }"
	    << " .small { font-size: 9px } .middle { text-anchor: middle } .light { fill: #fff }"
	    << " .fixed0 { fill: #f2f2f2; stroke: #bbb; stroke-width: 0.5 }"
	    << " .fixed1 { fill: #555; stroke: #bbb; stroke-width: 0.5 }"
	    << " .changing { fill: #e6550d; stroke: #bbb; stroke-width: 0.5 }"
	    << " .pair { stroke: #bbb }</style>\n"
	    << "<rect width='100%' height='100%' fill='#fff'/>\n"
	    << body.str() << "</svg>\n";
	return out.str();
}

} // namespace study
