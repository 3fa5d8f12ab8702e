/*
 * Draws the study as one SVG picture with its styles inside: the header, a strip of bits for each
 * row, a matrix of how much one row's address tells of another's, and the findings. svg() first
 * wraps and measures its texts, because the width depends on the widest of them. It then draws
 * from top to bottom into body, with y as the running position that each part moves on. The
 * opening tag comes last, since it needs the final y as the height.
 */
#include "modes/study/words.h"

#include <algorithm>
#include <sstream>

#include "render/svg.h"

namespace study {

namespace {

using report::lines;

// From white at none to a deep blue at all of the pointer's bits.
std::string
shade(double share)
{
	// Goes from 255 at share 0 to full at share 1: a share of 0.5 gives 131, 151 and 181, so
	// #8397b5. The share must lie in 0 to 1, or a channel could leave the range that two hex
	// digits hold.
	auto channel = [share](int full) { return static_cast<int>(255 - share * (255 - full)); };
	return format("#%02x%02x%02x", channel(8), channel(48), channel(107));
}

// The names returned are those that the legend and the style sheet in svg() use, so all three
// change together. bit must be under 64 for the shift.
const char *
cell_class(const Spread &s, unsigned bit)
{
	std::uint64_t m = std::uint64_t{1} << bit;
	// Tested first: a bit that changes has no fixed value, whatever fixed_1 holds for it.
	if (s.changing & m)
		return "changing";
	return (s.fixed_1 & m) ? "fixed1" : "fixed0";
}

} // namespace

std::string
svg(const Study &s)
{
	// In pixels. The layout below is reckoned from these, so that strips, numbers and matrix stay
	// in line.
	const int font = 12, margin = 16, cell = 10, row = 18;
	const int bits = static_cast<int>(s.pointer_bits);
	const std::size_t n = s.rows.size();
	int name_width = 100;
	for (const Row &r : s.rows)
		name_width = std::max(name_width, render::svg::text_width(r.name + "    ", font) + 8);
	// With more rows than a report has lines, the matrix's columns are headed by numbers instead
	// of names, and can be narrower.
	const int matrix_cell = n > lines ? 46 : 96, matrix_row = n > lines ? 20 : 26;

	// SVG text does not wrap by itself, so the lines are broken here and drawn one by one.
	std::vector<std::string> head;
	for (const std::string &t : header(s))
		for (const std::string &l : study_lines(t, "    "))
			head.push_back(l);
	std::vector<std::string> said;
	// A copy, as the note on sampling may be added to it.
	std::vector<std::string> words = s.findings;
	if (!sampled_note(s).empty())
		words.push_back(sampled_note(s));
	for (const std::string &t : words)
		for (const std::string &l : study_lines(t))
			said.push_back(l);

	// What is written right of each strip, and the widest of it.
	std::vector<std::string> beside;
	int widest = 0;
	// An absent row gets an entry as well, because the strips below look up beside[i] by the row's
	// own index.
	for (std::size_t i = 0; i < n; ++i) {
		const Row &r = s.rows[i];
		// Lines alone say where they lie, and not unless some run's map was read.
		std::string where = i < s.line_rows && s.mapped > 0 ? ", in " + lies_in_text(r) : "";
		const Spread &v = r.spread;
		const Headline h = headline(v);
		beside.push_back(r.present == 0 ? std::string("none")
		                                : "at least " + bits_text(h.bits) + " bits (" + h.from + "), span " +
		        bits_text(v.span_bits) + ", Shannon " + bits_text(v.shannon.bits) + ", " +
		        std::to_string(v.distinct) + " distinct" + where);
		widest = std::max(widest, render::svg::text_width(beside.back(), font));
	}
	const int strip_right = margin + name_width + bits * cell + 10 + widest;
	// The widest of the strips, a full text line and the matrix. With 6 rows and names of 100
	// pixels the matrix asks for 32 + 100 + 24 + 6 * 96 = 732.
	const int width = std::max({strip_right + margin, margin * 2 + render::svg::text_width(std::string(columns, ' '), font),
	    2 * margin + name_width + 24 + static_cast<int>(n) * matrix_cell});

	std::ostringstream body;
	int y = margin + 18;
	const std::string title = "How far each row moves over " + std::to_string(s.runs) + " runs";
	body << render::svg::title(margin, y, title);
	y += 8;
	for (const std::string &t : head) {
		y += row;
		body << "<text x='" << margin << "' y='" << y << "'>" << xml(t) << "</text>\n";
	}

	// Without a run there is nothing to draw, and the picture is its title, header and findings.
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
		// The highest bit stands leftmost. With 48 bits the numbers are 47, 40, 32 and so on to 0,
		// with bit 47 at offset 0 and bit 0 at 470.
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
				// y has to move on before the continue, or the next row would be drawn over this
				// one.
				y += row + 2;
				continue;
			}
			// The same column formula as for the numbers above, which keeps each box under its
			// bit's number.
			for (int b = bits - 1; b >= 0; --b)
				body << "<rect x='" << strip_x + (bits - 1 - b) * cell << "' y='" << y << "' width='"
				     << cell << "' height='" << cell + 4 << "' class='"
				     << cell_class(r.spread, static_cast<unsigned>(b)) << "'/>";
			body << "\n<text x='" << strip_x + bits * cell + 10 << "' y='" << y + cell + 2 << "'>"
			     << xml(beside[i]) << "</text>\n";
			y += row + 2;
		}
		// apart[k] counts the runs for the pair at within_region[k]. A pair with none takes no
		// line and no height.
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
		// The number is b + 1, matching the one put before the row's name below.
		for (std::size_t b = 0; b < n; ++b)
			body << "<text x='" << matrix_x + static_cast<int>(b) * matrix_cell + matrix_cell / 2
			     << "' y='" << y << "' class='middle'>"
			     << xml(n > lines ? std::to_string(b + 1) : s.rows[b].name) << "</text>\n";
		y += 8;
		for (std::size_t a = 0; a < n; ++a) {
			body << "<text x='" << margin << "' y='" << y + matrix_row / 2 + 4 << "'>"
			     << xml((n > lines ? std::to_string(a + 1) + " " : "") + s.rows[a].name) << "</text>\n";
			for (std::size_t b = 0; b < n; ++b) {
				// Row a is known and column b is guessed. The cell across the diagonal asks the
				// opposite and may differ.
				std::optional<double> left = bits_left(s, b, a);
				if (a == b || !left)
					continue;
				// The part of the pointer's bits still to guess: 12 of 48 is 0.25. The cap keeps
				// shade() in its range.
				double share = std::min(1.0, *left / bits);
				int cx = matrix_x + static_cast<int>(b) * matrix_cell;
				body << "<rect x='" << cx << "' y='" << y << "' width='" << matrix_cell
				     << "' height='" << matrix_row << "' class='pair' fill='" << shade(share) << "'/>";
				// Past half, the fill is dark enough to need white figures.
				body << "<text x='" << cx + matrix_cell / 2 << "' y='" << y + matrix_row / 2 + 4
				     << "' class='middle" << (share > 0.5 ? " light" : "") << "'>" << bits_text(*left)
				     << "</text>\n";
			}
			y += matrix_row;
		}

		// The matrix's legend.
		y += row;
		x = matrix_x;
		// Five samples of the shade. With 48 bits they read 0, 12, 24, 36 and 48; multiplying
		// before dividing keeps the whole-number result close.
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

	// Outside the test for runs, so that a study without one still says what was found.
	for (const std::string &t : said) {
		y += row;
		body << "<text x='" << margin << "' y='" << y << "'>" << xml(t) << "</text>\n";
	}
	y += margin;

	// A second stream, because width and y go into the opening tag and y is not final until body
	// is done.
	std::ostringstream out;
	out << render::svg::start(width, y, font) << "<title>" << xml(title) << "</title>\n"
	    << "<style>text { font: " << font << "px monospace; fill: #222 }"
	    << " .heading { font-weight: bold }"
	    << " .small { font-size: 9px } .middle { text-anchor: middle } .light { fill: #fff }"
	    << " .absent { font-style: italic; fill: #777 }"
	    << " .fixed0 { fill: #f2f2f2; stroke: #bbb; stroke-width: 0.5 }"
	    << " .fixed1 { fill: #555; stroke: #bbb; stroke-width: 0.5 }"
	    << " .changing { fill: #e6550d; stroke: #bbb; stroke-width: 0.5 }"
	    << " .pair, .shade { stroke: #bbb }</style>\n"
	    << body.str() << render::svg::end;
	return out.str();
}

} // namespace study
