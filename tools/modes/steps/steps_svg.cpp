/*
 * Draws the timeline as a grid: a column for each step shown, a row for each stretch of addresses,
 * each cell coloured by the mapping that holds it. The timeline keeps changes and not maps, so the
 * maps are replayed twice. The first replay collects the bounds from which the rows are made, and
 * only then can the second fill the cells. What follows is layout, which reads the rows, columns
 * and cells and looks at no map again.
 */
#include "modes/steps/steps.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "modes/steps/words.h"
#include "render/svg.h"
#include "render/text.h"

namespace steps {

namespace {

// A column's heading: what the step was, in a few words.
std::string
heading(const Step &s)
{
	// A line is headed by its text up to the first colon, "heap: 0x55d0" by "heap"; with no colon,
	// find gives npos and substr takes the whole text.
	std::string said = s.what == Step::line ? one_line(s.text.substr(0, s.text.find(':')))
	    : s.what == Step::main ? "main" : s.shown;
	return said.size() > 26 ? std::string(first_bytes(said, 25)) + "…" : said;
}

// The mapping of a map that holds address, or nullptr.
const Mapping *
at(const std::vector<Mapping> &map, std::uint64_t address)
{
	// Needs the map in address order without overlaps: only the last mapping that starts at or
	// below address can then hold it. The end is exclusive, so in a map of [0x1000, 0x2000) alone
	// 0x2000 gives nullptr. The pointer is into map and lasts no longer than it.
	auto after = std::upper_bound(map.begin(), map.end(), address,
	    [](std::uint64_t a, const Mapping &m) { return a < m.start; });
	if (after == map.begin() || (after - 1)->end <= address)
		return nullptr;
	return &*(after - 1);
}

} // namespace

std::string
svg(const Timeline &t)
{
	// The columns: every step, or where there are too many, some spread evenly.
	std::vector<std::size_t> columns;
	std::size_t n = t.steps.size();
	// The first and the last step are both among the columns: of 1000 steps, column 0 is step 0,
	// column 1 is 999 / 159 = 6 and column 159 is 999. The stride is above 1 whenever this is
	// used, so no step comes twice.
	for (std::size_t k = 0; k < std::min(n, max_columns); ++k)
		columns.push_back(n <= max_columns ? k : k * (n - 1) / (max_columns - 1));

	// The maps at the columns, rebuilt from the changes one step after
	// another: one map at a time is held.
	auto replay = [&](const std::function<void(std::size_t, const std::vector<Mapping> &)> &at_column) {
		std::vector<Mapping> map;
		for (std::size_t k = 0, j = 0; k < n && j < columns.size(); ++k) {
			// The changes of steps without a column are applied too, as the next column's map
			// builds on them.
			if (!t.steps[k].changes.empty())
				map = steps::apply(map, t.steps[k].changes);
			for (; j < columns.size() && columns[j] == k; ++j)
				at_column(j, map);
		}
	};

	// The rows: stretches of addresses mapped at some step, over which every
	// column's map is the same; too many are drawn a few to a row.
	std::vector<std::uint64_t> bounds;
	std::vector<std::pair<std::uint64_t, std::uint64_t>> mapped;   // at some column, joined
	replay([&](std::size_t, const std::vector<Mapping> &map) {
		std::vector<std::uint64_t> these, all;
		std::vector<std::pair<std::uint64_t, std::uint64_t>> spans, joined;
		for (const Mapping &m : map) {
			these.push_back(m.start);
			these.push_back(m.end);
			spans.emplace_back(m.start, m.end);
		}
		std::sort(these.begin(), these.end());
		// Both lists must be sorted for the merge; bounds stays sorted and without repeats from
		// one column to the next.
		std::merge(bounds.begin(), bounds.end(), these.begin(), these.end(), std::back_inserter(all));
		all.erase(std::unique(all.begin(), all.end()), all.end());
		bounds.swap(all);
		std::sort(spans.begin(), spans.end());
		std::merge(mapped.begin(), mapped.end(), spans.begin(), spans.end(), std::back_inserter(joined));
		mapped.clear();
		// Spans that overlap or touch become one: [1, 3) and [3, 5) give [1, 5). This leaves
		// mapped sorted and disjoint, which the binary search in is_mapped relies on.
		for (const auto &span : joined)
			if (!mapped.empty() && span.first <= mapped.back().second)
				mapped.back().second = std::max(mapped.back().second, span.second);
			else
				mapped.push_back(span);
	});
	auto is_mapped = [&](std::uint64_t address) {
		auto after = std::upper_bound(mapped.begin(), mapped.end(), address,
		    [](std::uint64_t a, const std::pair<std::uint64_t, std::uint64_t> &span) { return a < span.first; });
		return after != mapped.begin() && address < (after - 1)->second;
	};
	struct Row {
		std::uint64_t start, end;
	};
	std::vector<Row> stretches;
	// No mapping of a column starts or ends between two neighbouring bounds, so the lower one
	// answers for the whole stretch. Stretches that no column has mapped get no row.
	for (std::size_t k = 0; k + 1 < bounds.size(); ++k)
		if (is_mapped(bounds[k]))
			stretches.push_back({bounds[k], bounds[k + 1]});
	// Rounded up, to stay within max_rows: 250 stretches give (250 + 119) / 120 = 3 a row, so 84
	// rows. Such a row runs from its first stretch's start to its last one's end, over any
	// unmapped gap between.
	std::size_t per_row = std::max<std::size_t>(1, (stretches.size() + max_rows - 1) / max_rows);
	std::vector<Row> rows;
	for (std::size_t k = 0; k < stretches.size(); k += per_row)
		rows.push_back({stretches[k].start, stretches[std::min(stretches.size(), k + per_row) - 1].end});
	std::reverse(rows.begin(), rows.end());   // high addresses at the top

	// What holds the start of each row at each column.
	std::vector<std::vector<std::optional<Mapping>>> cells(rows.size(),
	    std::vector<std::optional<Mapping>>(columns.size()));
	// The mapping is copied, as the pointer from at() is into a map that replay replaces at a
	// later step.
	replay([&](std::size_t j, const std::vector<Mapping> &map) {
		for (std::size_t r = 0; r < rows.size(); ++r)
			if (const Mapping *m = at(map, rows[r].start))
				cells[r][j] = Mapping{m->start, m->end, m->perms, m->name, m->inode, ""};
	});

	const int left = 10, label_w = 420, row_h = 14, gap_h = 8, head_h = 185, top = 40;
	// 160 columns are 10 wide and 40 are held to 24; the inner max avoids a division by zero for a
	// timeline without steps.
	const int col_w = static_cast<int>(std::clamp<std::size_t>(1600 / std::max<std::size_t>(columns.size(), 1), 8, 24));
	const int grid_x = left + label_w;
	std::vector<int> row_y;
	int y = top + head_h;
	for (std::size_t r = 0; r < rows.size(); ++r) {
		// The rows run downwards in address, so a row whose end is not the start of the one above
		// has unmapped addresses between them, shown as a gap.
		if (r > 0 && rows[r].end != rows[r - 1].start)
			y += gap_h;
		row_y.push_back(y);
		y += row_h;
	}
	int width = grid_x + col_w * static_cast<int>(columns.size()) + 20, height = y + 60;

	std::ostringstream out;
	std::string title = "The address space at each step of the run (high addresses at the top)";
	if (n > columns.size())
		title += ": " + std::to_string(columns.size()) + " of its " + std::to_string(n) + " steps, spread evenly";
	if (per_row > 1)
		title += "; up to " + std::to_string(per_row) + " stretches a row";
	out << render::svg::start(std::max(width, 900), height, 11) << render::svg::title(left, 22, title);
	for (std::size_t j = 0; j < columns.size(); ++j) {
		int x = grid_x + col_w * static_cast<int>(j) + col_w / 2 + 4;
		const Step &s = t.steps[columns[j]];
		out << "<text transform=\"translate(" << x << "," << top + head_h - 6 << ") rotate(-90)\""
		    << (s.what == Step::line || s.what == Step::main ? " fill=\"#900\" font-weight=\"bold\"" : "") << ">"
		    << columns[j] + 1 << " " << xml(heading(s)) << "</text>\n";
	}
	for (std::size_t r = 0; r < rows.size(); ++r) {
		// named after what holds it last
		const Mapping *named = nullptr;
		for (std::size_t j = columns.size(); j-- > 0 && named == nullptr;)
			named = cells[r][j] ? &*cells[r][j] : nullptr;
		std::string name = named != nullptr ? name_of(*named) : "";
		if (name.size() > 30)
			name = cut(name, 29, true);
		out << "<text x=\"" << left << "\" y=\"" << row_y[r] + 11 << "\">" << hex(rows[r].start) << " "
		    << padded(human_size(rows[r].end - rows[r].start), 10) << " " << xml(name) << "</text>\n";
		const Mapping *before = nullptr;
		for (std::size_t j = 0; j < columns.size(); ++j) {
			const Mapping *m = cells[r][j] ? &*cells[r][j] : nullptr;
			// Compared with the column before, not the step before, so a lasting change at a step
			// left out shows at the next column. The first column has nothing to differ from. A
			// mapping that went is drawn once as an outlined white cell, and after that the cell
			// is left blank.
			bool changed = j > 0 && (m == nullptr) != (before == nullptr);
			changed = changed || (m != nullptr && before != nullptr && !same(*m, *before));
			before = m;
			int x = grid_x + col_w * static_cast<int>(j);
			if (m == nullptr && !changed)
				continue;
			out << "<rect x=\"" << x + 1 << "\" y=\"" << row_y[r] + 1 << "\" width=\"" << col_w - 2
			    << "\" height=\"" << row_h - 2 << "\" fill=\""
			    << (m != nullptr ? render::svg::shade(render::svg::kind_of(m->name, m->perms)).fill : "white") << "\""
			    << (changed ? " stroke=\"#000\" stroke-width=\"1.5\"" : "") << "/>\n";
		}
	}
	int legend_y = y + 28;
	int x = left;
	out << render::svg::legend(x, legend_y - 10, 11);
	out << "<rect x=\"" << x << "\" y=\"" << legend_y - 10
	    << "\" width=\"12\" height=\"12\" fill=\"white\" stroke=\"#000\" stroke-width=\"1.5\"/><text x=\"" << x + 16
	    << "\" y=\"" << legend_y << "\">changed at that step</text>\n"
	    << render::svg::end;
	return out.str();
}

} // namespace steps
