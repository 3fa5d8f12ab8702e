/*
 * Writes the study as plain text in columns. text() prints the header, the strips of bits, the
 * addresses, the estimators, the repeats, the distances within a region, the square of rows
 * against rows, and the findings; with no run it stops after header and findings. The width of the
 * name column is settled before the first table, and the later ones share it so that they line up.
 * Small helpers mark the doubtful figures: ~ for an estimated count, + for too few runs, > for a
 * low end.
 */
#include "modes/study/words.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace study {

namespace {

// Bit numbers above a strip, each starting in its bit's column.
std::string
ruler(unsigned bits)
{
	// Two spare places leave room for a number that starts near the right edge; the resize at the
	// end cuts them off again.
	std::string out(bits + 2, ' ');
	// The test comes before the decrement, so the unsigned b gets down to 0 and the loop still
	// ends.
	for (unsigned b = bits; b-- > 0;) {
		if (b % 8 != 0 && b != bits - 1)
			continue;
		std::string number = std::to_string(b);
		// Overwrites as many characters as it puts in, so nothing to the right shifts. For 48
		// bits, 47 starts in column 0, 40 in column 7 and 0 in column 47.
		out.replace(bits - 1 - b, number.size(), number);
	}
	out.resize(bits);
	return out;
}

void
put_wrapped(std::ostream &out, const std::string &text, const std::string &indent = "")
{
	for (const std::string &l : study_lines(text, indent))
		out << l << "\n";
}

// A count, with ~ where it is estimated.
std::string
count_text(std::size_t n, const Spread &v)
{
	return (v.sampled_bits > 0 ? "~" : "") + std::to_string(n);
}

std::string
headline_text(const Spread &v)
{
	// from is a C string, so it is made a std::string to compare the text and not the pointers.
	// Anything but min-entropy is shown as the one word "collision", to fit the column.
	const Headline h = headline(v);
	return bits_text(h.bits) + " " + (std::string(h.from) == "min-entropy" ? "min-entropy" : "collision");
}

// A figure with its mark where its runs were too few to read it so.
std::string
figure(const Estimate &e)
{
	return bits_text(e.bits) + (e.too_few ? "+" : "");
}

// Each row's estimators, with what the kernel's settings let it have.
template <typename Shown>
void
estimates_table(std::ostream &out, const Study &s, std::size_t name_width, const Shown &shown)
{
	// The widths here are repeated in the row built below, and the two must be changed together.
	out << padded("row", name_width) << padded("span", 6, true) << padded("shannon", 8, true)
	    << padded("min-entropy", 12, true) << padded("per bit", 8, true) << padded("collision", 10, true)
	    << padded("quality", 8, true) << "  " << padded("even", 8) << padded("align", 6, true)
	    << padded("kernel", 7, true) << "\n";
	for (std::size_t i = 0; i < s.rows.size(); ++i) {
		const Row &r = s.rows[i];
		if (r.present == 0)
			continue;
		const Spread &v = r.spread;
		// Three outcomes: "-" where no test was made, the p where the span and its bits passed,
		// and "not even" where either failed.
		std::string even = v.uniformity.degrees == 0 ? "-"
		    : v.uniformity.p >= uniformity_level && v.failing_bits.empty() ? format("p=%.2f", v.uniformity.p)
		                                                                   : "not even";
		const Expected e = expected(s, i);
		// "-" without a low end, ">" and the low end where too few values repeated for an
		// estimate, and otherwise the estimate itself.
		std::string collision = !v.collision_low ? "-"
		    : counted_repeats(v) < handful || !v.collision_bits ? ">" + bits_text(*v.collision_low)
		                                                          : bits_text(*v.collision_bits);
		std::string row = padded(shown(r.name), name_width) + padded(bits_text(v.span_bits), 6, true) +
		    padded(figure(v.shannon), 8, true) + padded(figure(v.min_entropy), 12, true) +
		    padded(figure(v.per_bit_min_entropy), 8, true) + padded(collision, 10, true) +
		    padded(format("%.0f", v.quality.bits), 8, true) + "  " + padded(even, 8) +
		    padded(moves(r) ? std::to_string(v.alignment_bits) : "-", 6, true) +
		    padded(e.bits ? bits_text(*e.bits) : "-", 7, true);
		while (!row.empty() && row.back() == ' ')
			row.pop_back();
		out << row << "\n";
	}
	// handful is put in from the constant, but the 0.001 is written out and has to follow
	// uniformity_level by hand. So do the column names, which are explained in the header's order.
	put_wrapped(out, "In bits: span, the positions between lowest and highest as if each were as likely; "
	                 "shannon, the plug-in estimate with Miller and Madow's correction, at most log2 of the "
	                 "runs; min-entropy, NIST SP 800-90B's most common value at 99 %; per bit, the sum of "
	                 "each bit's min-entropy, which assumes the bits independent; collision, the equally "
	                 "likely positions that would repeat as often (> where fewer than " + std::to_string(handful) +
	    " values repeated: the low end of its range); "
	                 "quality, paxtest's count of the bits set in more than 35 % and fewer than 65 % of "
	                 "runs; even, the p of a chi-square test of the span's cells, and not even where it or "
	                 "a bit's own is under 0.001; align, the low bits that never change; kernel, what the "
	                 "kernel's settings let the row have. + marks a figure whose runs were too few to read it at "
	                 "its precision: the truth may be higher. The JSON gives each figure's interval, "
	                 "method and the runs it needs.");
	out << "\n";
}

} // namespace

std::string
text(const Study &s)
{
	std::ostringstream out;
	for (const std::string &l : header(s))
		put_wrapped(out, l, "    ");
	out << "\n";
	// The tables below would have no figures to show, so the findings follow the header at once.
	if (s.runs == 0) {
		for (const std::string &finding : s.findings)
			put_wrapped(out, finding);
		return out.str();
	}
	const std::size_t n = s.rows.size(), distinct_width = 9;
	// A program's own labels widen the column, up to a point; a longer
	// one is cut where it is shown in a column.
	std::size_t name_width = 13;
	// Ends between 13 and 24: longest names of 5, 18 and 40 characters give 13, 18 and 24.
	for (const Row &r : s.rows)
		name_width = std::min(std::max(name_width, r.name.size()), std::size_t{24});
	// A name is cut only when the column has reached 24, as a narrower column already holds the
	// longest name. What is left is 17 characters, the dots and the last 4, 24 in all.
	auto shown = [&](const std::string &name) {
		// the end kept, which tells "BLOCK 1" from "BLOCK 2"
		return name.size() <= name_width ? name
		                                 : name.substr(0, name_width - 7) + "..." + name.substr(name.size() - 4);
	};

	out << padded("row", name_width) << "  " << "bits: 0 or 1 fixed, * changing\n";
	// The blanks match the name column and the two spaces before each strip, so the numbers stand
	// over their bits.
	out << std::string(name_width + 2, ' ') << ruler(s.pointer_bits) << "\n";
	for (const Row &r : s.rows)
		out << padded(shown(r.name), name_width) << "  "
		    << (r.present > 0 ? bit_strip(r.spread, s.pointer_bits) : absent_text(s)) << "\n";
	out << "\n";

	// Starts at the length of the word "highest", so that the heading fits above short addresses.
	std::size_t address_width = 7;
	for (const Row &r : s.rows)
		address_width = std::max({address_width, address_text(r.spread.lowest).size(), address_text(r.spread.highest).size()});
	const bool with_holders = s.mapped > 0;
	const std::size_t headline_width = 16;
	out << padded("row", name_width) << padded("distinct", distinct_width, true) << "  "
	    << padded("lowest", address_width) << "  " << padded("highest", address_width) << "  "
	    << (with_holders ? padded("at least", headline_width) + "  lies in" : std::string("at least")) << "\n";
	// The column at which "lies in" starts, summed from the widths and gaps used below. With names
	// of 13 and addresses of 14 it is 13 + 9 + 28 + 6 + 16 + 2 = 74.
	const std::size_t holder_at = name_width + distinct_width + 2 * address_width + 6 + headline_width + 2;
	for (const Row &r : s.rows) {
		std::string row = padded(shown(r.name), name_width);
		if (r.present == 0) {
			out << row << "  " << absent_text(s) << "\n";
			continue;
		}
		const Spread &v = r.spread;
		row += padded(count_text(v.distinct, v), distinct_width, true) + "  " +
		    padded(address_text(v.lowest), address_width) + "  " + padded(address_text(v.highest), address_width) + "  " +
		    padded(headline_text(v), headline_width);
		std::string where = lies_in_text(r);
		// A row that some runs lacked says so first, so that this survives when the line is cut to
		// the width.
		if (r.present < s.runs)
			where = format("in %zu of the runs", r.present) + (where.empty() ? "" : ", " + where);
		// The widths are unsigned: std::min keeps the difference at 0, instead of a huge number,
		// where the columns before already fill the line.
		if (!where.empty())
			row += "  " + std::string(first_bytes(where, columns - std::min(columns, holder_at)));
		while (!row.empty() && row.back() == ' ')
			row.pop_back();
		out << row << "\n";
	}
	// Place rows follow the lines in s.rows, so a larger count means that there are places to
	// explain.
	if (n > s.line_rows) {
		std::string legend = "The places:";
		for (std::size_t p = 0; p < places; ++p)
			legend += std::string(" ") + place_names[p] + ", " + place_meanings[p] + (p + 1 < places ? ";" : ".");
		put_wrapped(out, legend);
	}
	// One run shows no movement, and log2 of 1 is 0 bits. 4096 runs can show at most 12.
	if (s.runs > 1)
		put_wrapped(out, "At least: the bits that the runs show for sure, the higher of the min-entropy "
		                 "(NIST SP 800-90B's most common value) and the collision range's low end, which "
		                 "assumes equally likely positions and so is taken only where the values are even; "
		                 + std::to_string(s.runs) + " runs show at most " +
		    bits_text(std::log2(static_cast<double>(s.runs))) + " bits of min-entropy.");
	out << "\n";
	if (s.runs > 1)
		estimates_table(out, s, name_width, shown);

	// Looked up beforehand, so that the heading and its explanation are not printed over an empty
	// table. The loop below filters by the same two conditions.
	bool any_repeat = false;
	for (const Row &r : s.rows)
		any_repeat = any_repeat || (moves(r) && r.spread.collision_bits);
	if (any_repeat) {
		out << padded("row", name_width) << padded("repeats", distinct_width, true)
		    << "  positions that would repeat as often, in bits (99 % range)\n";
		for (const Row &r : s.rows) {
			const Spread &v = r.spread;
			if (!moves(r) || !v.collision_bits)
				continue;
			// The low end is read without a test of its own, so it must be set wherever
			// collision_bits is. The high end may be unset, which prints as "more".
			out << padded(shown(r.name), name_width) << padded(count_text(v.repeats, v), distinct_width, true)
			    << "  " << bits_text(*v.collision_bits) << " (" << bits_text(*v.collision_low) << " to "
			    << (v.collision_high ? bits_text(*v.collision_high) : std::string("more")) << ")"
			    << (counted_repeats(v) < handful ? ": too few repeats to tell" : "") << "\n";
		}
		put_wrapped(out, "A repeat is a value seen in an earlier run. From how many there are, the "
		                 "number of equally likely positions that would repeat as often; fewer than " +
		    std::to_string(handful) + " repeats are too few to say anything by.");
		out << "\n";
	}

	// The regions pair up lines of the report by their index, which means nothing for a program's
	// own labels.
	if (s.subject.labels.empty()) {
		out << padded("within a region", 22) << padded("distinct", distinct_width, true) << "  distance\n";
		for (std::size_t k = 0; k < report::within_region.size(); ++k) {
			auto [a, b] = report::within_region[k];
			// A distance can be negative, hence signed_hex() with the pointer's width rather than
			// address_text().
			const Spread &d = s.pairs[a][b];
			out << padded(std::string(report::labels[a]) + " to " + report::labels[b], 22)
			    << padded(count_text(d.distinct, d), distinct_width, true) << "  "
			    << signed_hex(d.lowest, s.pointer_bits);
			// A second figure appears only when the distance varied; one distinct value means that
			// the two moved together in the runs counted.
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
	// Two places for the row's number, a space, then the name. 11 rows with names of 13 take 16 +
	// 11 * 5 = 71 columns.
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
				// Row a is known and column b guessed, as in the picture's matrix. "-" marks the
				// diagonal, and a blank a pair that bits_left() has no figure for.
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
	// Kept in a variable so that an empty note leaves no blank line behind.
	const std::string note = sampled_note(s);
	if (!note.empty()) {
		put_wrapped(out, note);
		out << "\n";
	}
	// Last, so that they end the output, below the tables they are drawn from.
	for (const std::string &finding : s.findings)
		put_wrapped(out, finding);
	return out.str();
}

} // namespace study
