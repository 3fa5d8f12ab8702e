// The two studies of --compare --runs side by side.
#include "modes/compare/compare.h"

#include <bitset>
#include <map>
#include <tuple>

#include "render/text.h"

namespace compare {

// Rows are matched by name and come out in A's order. Where B has no row of that name, its fields
// keep their zeros and b_present stays false, so the row is never marked as differing.
std::vector<Study_row>
compare(const study::Study &a, const study::Study &b)
{
	std::vector<Study_row> rows;
	auto changing = [](const study::Row &r) {
		// The study's mask has a bit set for each address bit that changed, so its population
		// count is the number wanted: a mask of 0x7000 gives 3.
		return static_cast<unsigned>(std::bitset<64>(r.spread.changing).count());
	};
	for (const study::Row &ra : a.rows) {
		Study_row row{ra.name};
		row.a_present = ra.present > 0;
		row.a_distinct = ra.spread.distinct;
		row.a_changing = changing(ra);
		for (const study::Row &rb : b.rows)
			if (rb.name == ra.name) {
				row.b_present = rb.present > 0;
				row.b_distinct = rb.spread.distinct;
				row.b_changing = changing(rb);
			}
		// One distinct value means the row stayed put; none, for a row never present, counts as
		// not moving too.
		bool a_moves = row.a_distinct > 1, b_moves = row.b_distinct > 1;
		// Two is added to the smaller side instead of subtracting, since the counts are unsigned
		// and a difference could wrap. With 28 and 26 bits, 28 > 28 fails and the row is alike;
		// with 28 and 25, 28 > 27 marks it.
		row.differs = row.a_present && row.b_present &&
		    (a_moves != b_moves || row.a_changing > row.b_changing + 2 || row.b_changing > row.a_changing + 2);
		rows.push_back(row);
	}
	return rows;
}

std::string
text(const study::Study &a, const study::Study &b, const std::vector<Study_row> &rows, const std::string &shown_a,
    const std::string &shown_b)
{
	std::string out;
	auto put = [&](const std::string &words, const std::string &indent) {
		for (const std::string &l : wrapped(words, line_columns, indent))
			out += l + "\n";
	};
	for (const auto &[name, s, shown] : {std::tuple{"A", &a, &shown_a}, std::tuple{"B", &b, &shown_b}})
		put(std::string(name) + ": " + *shown + "; " + std::to_string(s->runs) + " runs with a report", "    ");
	// These widths (16, 13, 15, 14, 15) must match those the cells below are padded to, or the
	// headings drift off their columns.
	out += "\n" + padded("row", 16) + padded("A: distinct", 13, true) + padded("changing bits", 15, true) +
	    padded("B: distinct", 14, true) + padded("changing bits", 15, true) + "\n";
	for (const Study_row &r : rows) {
		// A dash stands for a side that lacks the row, so that it can't be read as a count of
		// zero.
		auto cells = [](bool present, std::size_t distinct, unsigned bits, std::size_t first) {
			return present ? padded(std::to_string(distinct), first, true) + padded(std::to_string(bits), 15, true)
			               : padded("-", first, true) + padded("-", 15, true);
		};
		// Cut to 15 bytes in a column of 16, so a long label still leaves a space before the
		// figures.
		std::string row = padded(std::string(first_bytes(r.name, 15)), 16) +
		    cells(r.a_present, r.a_distinct, r.a_changing, 13) + cells(r.b_present, r.b_distinct, r.b_changing, 14);
		if (r.differs)
			row += "   <- randomised otherwise";
		out += row + "\n";
	}
	out += "\n";
	put("A row is marked where it moves in one and not in the other, or where more than two bits more "
	    "change in one. Each study in full: --compare --runs N --json, or each program's own --runs N.", "");
	return out;
}

render::json::value
json(const study::Study &a, const study::Study &b, const std::vector<Study_row> &rows)
{
	using render::json::value;
	value out = render::json::document("compare");
	out["a"] = study::json_with_sample(a);
	out["b"] = study::json_with_sample(b);
	// Each study is a part of the outer document here, so its own format and kind are taken out.
	for (const char *key : {"a", "b"}) {
		out[key].erase("format");
		out[key].erase("kind");
	}
	value list = value::array();
	for (const Study_row &r : rows)
		list.push_back({{"name", r.name},
		    {"a", r.a_present ? value({{"distinct", r.a_distinct}, {"changing_bits", r.a_changing}}) : value()},
		    {"b", r.b_present ? value({{"distinct", r.b_distinct}, {"changing_bits", r.b_changing}}) : value()},
		    {"randomisation_differs", r.differs}});
	out["rows"] = std::move(list);
	return out;
}

} // namespace compare
