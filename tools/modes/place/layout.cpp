#include "modes/place/layout.h"
#include "render/svg.h"
#include "render/text.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace {

std::string
range(const Mapping &m)
{
	return hex_range(m.start, m.end);
}

// What a picture's row says of a mapping: its range, permissions and name,
// the end of a long path, which says most.
std::string
mapping_label(const Mapping &m)
{
	return range(m) + " " + m.perms + " " + cut(m.name.empty() ? "(anonymous)" : m.name, 46, true);
}

std::string
basename_of(const std::string &path)
{
	return path.substr(path.rfind('/') + 1);
}

} // namespace

namespace {

// The width of text on a terminal, one column to a character.
std::size_t
columns(std::string_view text)
{
	std::size_t n = 0;
	for (char c : text)
		n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
	return n;
}

// The first n characters of text.
std::size_t
characters(std::string_view text, std::size_t n)
{
	std::size_t i = 0;
	for (; i < text.size(); ++i)
		if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n-- == 0)
			break;
	return i;
}

// A line as the table and the picture place it.
struct Placed {
	std::string text;
	std::uint64_t address;
	int holder;
};

// The lines of a layout, in their order: a program's own, or the six.
std::vector<Placed>
placed(const Layout &layout)
{
	std::vector<Placed> out;
	for (std::size_t i = 0; i < layout.own.size(); ++i)
		out.push_back({layout.own[i].text, layout.own[i].address, layout.own_holder[i]});
	for (std::size_t i = 0; layout.own.empty() && i < report::lines; ++i)
		out.push_back({report::line_text(static_cast<report::line>(i), layout.addresses[i]), layout.addresses[i],
		    layout.holder[i]});
	return out;
}

// The mappings that lie wholly between two addresses, apart from the ones
// that hold either, as a line of the table says them.
std::string
between(const Layout &layout, std::uint64_t a, std::uint64_t b)
{
	std::uint64_t low = std::min(a, b), high = std::max(a, b), size = 0;
	std::size_t count = 0;
	std::vector<std::string> files;
	for (const Mapping &m : layout.mappings) {
		if (m.start <= low || m.end > high)
			continue;
		++count;
		size += m.end - m.start;
		if (!m.name.empty() && m.name[0] == '/' &&
		    std::find(files.begin(), files.end(), basename_of(m.name)) == files.end() && files.size() < 1000)
			files.push_back(basename_of(m.name));
	}
	if (count == 0)
		return "nothing is mapped between them";
	std::string text = "not empty: " + std::to_string(count) + (count == 1 ? " mapping" : " mappings") +
	    " (" + human_size(size) + ") between them";
	auto more = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " more file" : " more files"); };
	for (std::size_t i = 0; i < files.size(); ++i) {
		std::string next = (i == 0 ? ", such as " : ", ") + printable(files[i]);
		std::string rest = files.size() - i > 1 ? " and " + more(files.size() - i - 1) : "";
		if (columns(text + next + rest) > 96) {
			text += i == 0 ? ", of " + std::to_string(files.size()) + " files among others" : " and " + more(files.size() - i);
			break;
		}
		text += next;
	}
	return text;
}

} // namespace

std::string
table(const Layout &layout)
{
	// Each line, and the mapping that holds it; below it, the step to the
	// next. A row is kept within 100 columns: a name that does not fit
	// goes on the lines below it, whole.
	const std::size_t most = line_columns, indent = 4;
	const report::addresses &a = layout.addresses;
	std::vector<Placed> lines = placed(layout);
	std::size_t width = 0;
	for (const Placed &line : lines)
		width = std::max(width, line.text.size() + 2);
	std::ostringstream out;
	out << padded("line", width) << "mapping that holds it\n";
	for (std::size_t i = 0; i < lines.size(); ++i) {
		if (i > 0)
			out << std::string(indent, ' ') << signed_distance(lines[i - 1].address, lines[i].address)
			    << " to the next line\n";
		std::string row = padded(lines[i].text, width);
		int k = lines[i].holder;
		if (k < 0) {
			out << row << "in no mapping\n";
			continue;
		}
		const Mapping &m = layout.mappings[static_cast<std::size_t>(k)];
		row += range(m) + " " + printable(m.perms);
		std::string name = m.name.empty() ? "(anonymous)" : printable(m.name);
		if (columns(row) + 1 + columns(name) <= most) {
			out << row << " " << name << "\n";
			continue;
		}
		out << row << "\n";
		for (std::string_view rest = name; !rest.empty();) {
			std::size_t piece = characters(rest, most - indent);
			out << std::string(indent, ' ') << rest.substr(0, piece) << "\n";
			rest.remove_prefix(piece);
		}
	}
	if (!layout.own.empty()) {
		if (!has_text(layout))
			out << "\nNo TEXT line: nothing shows that these lines came from the process whose map this is.\n";
		return out.str();
	}
	out << "\n";
	static const char *const within[] = {"code to data (TEXT to STATIC DATA)",
	    "heap block to block (HEAP to HEAP)", "frame to frame (STACK to STACK)"};
	for (std::size_t k = 0; k < report::within_region.size(); ++k) {
		auto [from, to] = report::within_region[k];
		out << padded(within[k], 44) << " " << signed_distance(a[from], a[to]) << "\n";
	}
	out << padded("heap to stack (second HEAP to first STACK)", 44) << " "
	    << signed_distance(a[report::heap_2], a[report::stack_1]) << "\n"
	    << std::string(indent, ' ') << between(layout, a[report::heap_2], a[report::stack_1]) << "\n";
	return out.str();
}

namespace {

// Mappings worth a row of their own though they hold no line: the ones the
// kernel names, the first of each.
bool
landmark(const std::string &name)
{
	for (const char *n : {"[heap]", "[stack]", "[vdso]", "[vvar]", "[vsyscall]"})
		if (name == n)
			return true;
	return false;
}

// A picture's rows, from the top: a mapping, a run of mappings folded into
// one, a stretch of addresses with none, or where the process's part ends.
struct Row {
	enum Kind { mapping, folded, gap, end } kind;
	std::size_t first = 0, last = 0;   // mappings[first..last], last the highest
	std::uint64_t size = 0;            // of a gap, or of the mappings folded
	bool outside = false;              // a gap above the process's part
	bool bottom = false;               // the gap down to 0
	int y = 0, h = 0;
};

std::vector<Row>
rows_of(const Layout &layout)
{
	const std::vector<Mapping> &mappings = layout.mappings;
	const std::uint64_t user_end = layout.user_end;
	// Kept: the mappings that hold a line, two on each side of them, and
	// the landmarks; the others are folded, a run of them into one row.
	const std::size_t around = 2;
	std::vector<bool> kept(mappings.size(), false);
	for (const Placed &line : placed(layout)) {
		int k = line.holder;
		if (k < 0)
			continue;
		std::size_t from = static_cast<std::size_t>(k) - std::min<std::size_t>(static_cast<std::size_t>(k), around);
		for (std::size_t i = from; i < mappings.size() && i <= static_cast<std::size_t>(k) + around; ++i)
			kept[i] = true;
	}
	std::vector<std::string> seen;
	for (std::size_t i = 0; i < mappings.size(); ++i) {
		if (landmark(mappings[i].name) && std::find(seen.begin(), seen.end(), mappings[i].name) == seen.end()) {
			seen.push_back(mappings[i].name);
			kept[i] = true;
		}
	}
	auto beyond = [&](std::size_t i) { return user_end != 0 && mappings[i].start >= user_end; };

	std::vector<Row> rows;
	auto gap_to = [&](std::uint64_t top, std::uint64_t bottom) {
		// the stretch from bottom up to top, split where the process's part ends
		if (user_end != 0 && bottom < user_end && user_end < top) {
			rows.push_back({Row::gap, 0, 0, top - user_end, true});
			rows.push_back({Row::end});
			top = user_end;
		} else if (user_end != 0 && top == user_end && (rows.empty() || rows.back().kind != Row::end)) {
			rows.push_back({Row::end});
		}
		if (top > bottom)
			rows.push_back({Row::gap, 0, 0, top - bottom, user_end != 0 && bottom >= user_end});
	};
	// Above the highest mapping, up to where the process's part ends.
	if (user_end != 0 && (mappings.empty() || mappings.back().end <= user_end))
		gap_to(user_end, mappings.empty() ? user_end : mappings.back().end);
	for (std::size_t k = mappings.size(); k-- > 0;) {
		Row row{kept[k] ? Row::mapping : Row::folded, k, k};
		// a run of mappings that are not kept, on one side of the end
		while (!kept[k] && k > 0 && !kept[k - 1] && beyond(k - 1) == beyond(row.last))
			--k;
		row.first = k;
		if (row.first == row.last)
			row.kind = Row::mapping;
		for (std::size_t i = row.first; i <= row.last; ++i)
			row.size += mappings[i].end - mappings[i].start;
		rows.push_back(row);
		if (k > 0)
			gap_to(mappings[k].start, mappings[k - 1].end);
	}
	// Below the lowest, down to 0.
	if (!mappings.empty() && mappings[0].start > 0) {
		gap_to(mappings[0].start, 0);
		rows.back().bottom = true;
	}
	return rows;
}

// What a browser shows on hover over a row: its lines of the map.
std::string
title(const Layout &layout, const Row &row)
{
	const std::size_t most = 4200, shown = 4;
	std::string text;
	for (std::size_t i = row.last + 1, n = 0; i-- > row.first && n < shown; ++n)
		text += (n > 0 ? "\n" : "") + xml(cut(layout.mappings[i].line, most));
	if (row.last - row.first + 1 > shown)
		text += "\n… and " + std::to_string(row.last - row.first + 1 - shown) + " more";
	return "<title>" + text + "</title>";
}

// A folded row: how many, how much, and some of the files among them.
std::string
folded_label(const Layout &layout, const Row &row)
{
	const Mapping &low = layout.mappings[row.first], &high = layout.mappings[row.last];
	std::vector<std::string> files;
	std::size_t more = 0;
	for (std::size_t i = row.last + 1; i-- > row.first;) {
		const std::string &name = layout.mappings[i].name;
		if (name.empty() || name[0] != '/')
			continue;
		std::string base = basename_of(name);
		if (std::find(files.begin(), files.end(), base) != files.end())
			continue;
		if (files.size() < 2)
			files.push_back(base);
		else if (++more > 1000)
			break;
	}
	std::string names;
	for (const std::string &f : files)
		names += (names.empty() ? ": " : ", ") + cut(f, 20);
	if (more > 0)
		names += more > 1000 ? ", …" : ", " + std::to_string(more) + " more files";
	return hex(low.start, "%" PRIx64) + "-" + hex(high.end, "%" PRIx64) + " " +
	    std::to_string(row.last - row.first + 1) + " mappings, " + human_size(row.size) + names;
}

// Where the process's part ends, as a row says it.
std::string
end_label(std::uint64_t end)
{
	std::string bits;
	for (unsigned b = 0; b < 64; ++b)
		if (end == std::uint64_t{1} << b)
			bits = ", 2^" + std::to_string(b);
	return "the process's part of the address space ends at " + hex(end) + " (" + human_size(end) + bits + ")";
}

// What lies above that end: nothing the process can map, but what the
// kernel maps there itself, which is in the process's map all the same.
std::string
above_end(const Layout &layout)
{
	std::string names;
	for (const Mapping &m : layout.mappings)
		if (m.start >= layout.user_end && !m.name.empty() && names.find(m.name) == std::string::npos)
			names += (names.empty() ? "" : ", ") + cut(m.name, 20);
	return names.empty() ? "; the process maps nothing above it" : "; above it only the kernel maps, as " + names;
}

} // namespace

std::string
svg(const Layout &layout)
{
	const std::vector<Mapping> &mappings = layout.mappings;
	const int map_h = 22, gap_h = 16, end_h = 22, top = 76, left = 10, bar_x = 600, bar_w = 90, label_x = 775;
	std::vector<Row> rows = rows_of(layout);
	std::vector<int> row_of(mappings.size(), -1);
	int y = top;
	for (std::size_t r = 0; r < rows.size(); ++r) {
		rows[r].y = y;
		rows[r].h = rows[r].kind == Row::gap ? gap_h : rows[r].kind == Row::end ? end_h : map_h;
		y += rows[r].h;
		if (rows[r].kind == Row::mapping)
			row_of[rows[r].first] = static_cast<int>(r);
	}

	struct Mark {
		int y;
		std::size_t line;
	};
	std::vector<Placed> lines = placed(layout);
	std::vector<Mark> marks;
	std::vector<std::size_t> outside;
	std::size_t longest = 0;
	for (std::size_t i = 0; i < lines.size(); ++i) {
		longest = std::max(longest, lines[i].text.size());
		int k = lines[i].holder;
		if (k < 0) {
			outside.push_back(i);
			continue;
		}
		const Mapping &m = mappings[static_cast<std::size_t>(k)];
		const Row &row = rows[static_cast<std::size_t>(row_of[static_cast<std::size_t>(k)])];
		double from_top = static_cast<double>(m.end - lines[i].address) / static_cast<double>(m.end - m.start);
		marks.push_back({row.y + static_cast<int>(from_top * (row.h - 2)) + 1, i});
	}
	// Top down; where two fall on one height, the higher address first.
	std::sort(marks.begin(), marks.end(), [&](const Mark &a, const Mark &b) {
		return a.y != b.y ? a.y < b.y : lines[a.line].address > lines[b.line].address;
	});
	// Labels that crowd each other are pushed down, and the picture with them.
	int lowest_label = 0;
	for (const Mark &k : marks)
		lowest_label = std::max(k.y, lowest_label + 15);
	y = std::max(y, lowest_label + 8);

	auto line = [&](std::size_t i) { return xml(lines[i].text); };
	int height = y + 30 + 16 * static_cast<int>(outside.size());
	int width = std::max(1000, label_x + 8 * static_cast<int>(longest) + 10);
	std::ostringstream out;
	out << render::svg::start(width, height, 12)
	    << render::svg::title(left, 24,
	           (!layout.program.empty() ? cut(basename_of(layout.program), 60) + ": where its "
	               : layout.own.empty() ? "where the "
	                                    : "where the program's ") +
	               (layout.own.empty() ? "six samples lie"
	                                   : std::to_string(lines.size()) + (lines.size() == 1 ? " line lies" : " lines lie")) +
	               " in its address space (high addresses at the top)");
	int x = left;
	out << render::svg::legend(x, 38, 12);
	out << "<rect x=\"" << x << "\" y=\"38\" width=\"14\" height=\"14\" fill=\"url(#folded)\" stroke=\"#555\"/>"
	    << "<text x=\"" << x + 20 << "\" y=\"50\">folded</text>\n";
	x += 36 + render::svg::text_width("folded", 12);
	out << "<circle cx=\"" << x + 7 << "\" cy=\"45\" r=\"3\" fill=\"#c00\"/><text x=\"" << x + 20
	    << "\" y=\"50\" fill=\"#900\">a line</text>\n"
	    << "<text x=\"" << left << "\" y=\"68\" fill=\"#777\">Folded: mappings that hold no line, one row "
	    << "for each run of them. Hover over a row for its lines of the map.</text>\n";
	for (const Row &r : rows) {
		switch (r.kind) {
		case Row::gap:
			out << "<text x=\"" << bar_x + bar_w / 2 << "\" y=\"" << r.y + 12
			    << "\" text-anchor=\"middle\" fill=\"#777\">⋮ " << xml(human_size(r.size))
			    << (r.outside ? " not the process's to map" : " unmapped") << (r.bottom ? ", down to 0" : "")
			    << " ⋮</text>\n";
			break;
		case Row::end:
			out << "<line x1=\"" << left << "\" y1=\"" << r.y + r.h - 4 << "\" x2=\"990\" y2=\"" << r.y + r.h - 4
			    << "\" stroke=\"#900\" stroke-dasharray=\"6,4\"/>\n"
			    << "<text x=\"" << left << "\" y=\"" << r.y + r.h - 8 << "\" fill=\"#900\">"
			    << end_label(layout.user_end) << xml(above_end(layout)) << "</text>\n";
			break;
		case Row::mapping:
		case Row::folded: {
			const Mapping &m = mappings[r.first];
			bool one = r.kind == Row::mapping;
			out << "<g>" << title(layout, r) << "<text x=\"" << left << "\" y=\"" << r.y + 15 << "\">"
			    << xml(one ? mapping_label(m) : folded_label(layout, r)) << "</text>"
			    << "<rect x=\"" << bar_x << "\" y=\"" << r.y << "\" width=\"" << bar_w << "\" height=\"" << r.h
			    << "\" fill=\"" << (one ? render::svg::shade(render::svg::kind_of(m.name, m.perms)).fill : "url(#folded)") << "\" stroke=\"#555\"/></g>\n";
			break;
		}
		}
	}
	int last = 0;
	for (const Mark &k : marks) {
		int label_y = std::max(k.y, last + 15);
		last = label_y;
		out << "<circle cx=\"" << bar_x + bar_w << "\" cy=\"" << k.y << "\" r=\"3\" fill=\"#c00\"/>\n"
		    << "<polyline points=\"" << bar_x + bar_w << "," << k.y << " " << label_x - 40 << "," << k.y
		    << " " << label_x - 6 << "," << label_y - 4 << "\" fill=\"none\" stroke=\"#c00\"/>\n"
		    << "<text x=\"" << label_x << "\" y=\"" << label_y << "\" fill=\"#900\">" << line(k.line)
		    << "</text>\n";
	}
	int note_y = y + 24;
	for (std::size_t i : outside) {
		out << "<text x=\"" << left << "\" y=\"" << note_y << "\" fill=\"#900\">in no mapping: " << line(i)
		    << "</text>\n";
		note_y += 16;
	}
	out << render::svg::end;
	return out.str();
}
