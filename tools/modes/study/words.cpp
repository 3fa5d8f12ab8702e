/*
 * Puts a study's figures into words, so that the text and the picture say the same thing in the
 * same way. The small formatters write one figure or list each, and header and sampled_note build
 * whole sentences from the study. Their callers pass those sentences to study_lines, which wraps
 * them without splitting a name of several words.
 */
#include "modes/study/words.h"

#include <algorithm>

namespace study {

namespace {

std::string
optional_text(const std::optional<int> &value)
{
	return value ? std::to_string(*value) : "unknown";
}

std::string
randomisation_text(const Study &s)
{
	// The process's own personality is asked first, because ADDR_NO_RANDOMIZE turns randomisation
	// off whatever randomize_va_space says.
	if (s.kernel.no_randomize)
		return "off for this process (its personality has ADDR_NO_RANDOMIZE, as under setarch -R or "
		       "gdb)";
	if (s.randomisation_off)
		return "off (randomize_va_space is 0)";
	return "on";
}

} // namespace

std::string
signed_hex(std::uint64_t value, unsigned bits)
{
	// The mask is built from the top bit, as a shift by a full 64 would be undefined; bits must be
	// 1 to 64. With 32 bits, 0xFFFFFFE0 has its top bit set, so it is negated and masked to 0x20
	// and written with a minus.
	const std::uint64_t top = std::uint64_t{1} << (bits - 1), mask = top | (top - 1);
	return (value & top) == 0 ? "+" + hex(value) : "-" + hex((~value + 1) & mask);
}

std::string
bits_text(double bits)
{
	return format("%.1f", bits);
}

std::string
kept_together(std::string text)
{
	const char keep = '\x1f';   // a blank at which wrapped() breaks no line
	std::vector<std::string> names(place_names.begin(), place_names.end());
	for (std::size_t i = 0; i < report::lines; ++i)
		names.push_back(name(report::line(i)));
	for (std::string n : names) {
		std::string kept = n;
		std::replace(kept.begin(), kept.end(), ' ', keep);
		// A name without a blank equals its kept form and is skipped. The replacement is as long
		// as the name, so moving on by n.size() lands just after it.
		for (std::size_t at = 0; n != kept && (at = text.find(n, at)) != std::string::npos; at += n.size())
			text.replace(at, n.size(), kept);
	}
	return text;
}

std::vector<std::string>
study_lines(const std::string &text, const std::string &indent)
{
	return wrapped(kept_together(text), columns, indent);
}

bool
moves(const Row &r)
{
	// A row found at one address in every run that had it does not move, and neither does a row
	// that no run had.
	return r.present > 0 && r.spread.distinct > 1;
}

std::string
listed(const std::vector<std::string> &names, const char *last)
{
	std::string out;
	for (std::size_t k = 0; k < names.size(); ++k) {
		// The last separator differs only where there are two names or more: "a", "a and b", "a, b
		// and c". An empty list gives an empty string.
		if (k > 0)
			out += k + 1 == names.size() ? last : ", ";
		out += names[k];
	}
	return out;
}

// The mappings that held a line, the most usual first, with their runs
// where there was more than one.
std::string
lies_in_text(const Row &r)
{
	std::vector<std::pair<std::size_t, std::string>> held;
	for (const auto &[where, n] : r.lies_in)
		held.emplace_back(n, where);
	// The count stands first in each pair and larger counts sort first: 90 runs in one mapping
	// come before 10 in another.
	std::sort(held.begin(), held.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
	std::vector<std::string> shown;
	for (const auto &[n, where] : held)
		shown.push_back(held.size() == 1 ? printable(where) : printable(where) + " (" + std::to_string(n) + ")");
	return listed(shown, ", ");
}

std::string
absent_text(const Study &s)
{
	// Tells a study that read no map at all from one whose maps did not have this row.
	return s.mapped == 0 ? "none: no run's map was read" : "none: in no run's map";
}

std::size_t
failed_runs(const Study &s)
{
	std::size_t n = 0;
	for (const auto &reason : s.failed)
		n += reason.second;
	return n;
}

// The lines above the figures: what was run, where, and how often.
std::vector<std::string>
header(const Study &s)
{
	const Kernel &k = s.kernel;
	// Counted and failed runs together: 97 and 3 give 100. Runs that ended after a stop are in
	// neither, so this can be less than was asked for.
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
	// The maps are also mentioned when there are rows for places, even if none was read, since
	// those rows depend on them.
	if (s.mapped > 0 || s.rows.size() > s.line_rows)
		counted += ", " + std::to_string(s.mapped) + " of them with their map";
	out.push_back(counted);
	for (const auto &reason : s.failed)
		out.push_back(std::to_string(reason.second) + " of " + std::to_string(asked) + " runs " +
		    reason.first);
	return out;
}

std::string
sampled_note(const Study &s)
{
	// One note serves all the figures, so it gives the coarsest sample found among the rows and
	// the pairs.
	unsigned most = 0;
	for (const Row &r : s.rows)
		most = std::max(most, r.spread.sampled_bits);
	for (const auto &row : s.pairs)
		for (const Spread &p : row)
			most = std::max(most, p.sampled_bits);
	if (most == 0)
		return "";
	// Each sampled bit halves the sample: 4 of them keep 1 value in 16. The cap at 63 keeps the
	// shift within 64 bits.
	return "Too many distinct values came to keep them all: the figures marked ~ are estimated from a "
	       "sample of the values (as few as 1 in " + std::to_string(std::uint64_t{1} << std::min(most, 63u)) +
	    ", chosen by a hash of the value, with every run that had it), their collision ranges from the "
	       "sample's own repeats; the bits, lowest and highest are exact.";
}

} // namespace study
