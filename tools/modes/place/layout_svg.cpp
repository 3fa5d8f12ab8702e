// The place mode's picture: the address space from the top, a row a
// mapping (or a run of them folded, or a stretch with none), each line
// where it lies.
#include "modes/place/layout.h"
#include "modes/place/layout_parts.h"
#include "render/svg.h"
#include "render/text.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <sstream>

using namespace layout_parts;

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

// What a browser shows on hover over a row: its lines of the map, and
// their memory.
std::string
title(const Layout &layout, const Explanation &inside, const Row &row)
{
	const std::size_t most = 4200, shown = 4;
	std::string text;
	for (std::size_t i = row.last + 1, n = 0; i-- > row.first && n < shown; ++n) {
		text += (n > 0 ? "\n" : "") + xml(cut(layout.mappings[i].line, most));
		if (std::string words = memory_words(inside, i); !words.empty())
			text += "\n    " + xml(words);
	}
	if (row.last - row.first + 1 > shown)
		text += "\n… and " + std::to_string(row.last - row.first + 1 - shown) + " more";
	return "<title>" + text + "</title>";
}

// The sections of the program's file that lie in a mapping, highest first;
// not the thread-local ones, whose threads' copies lie elsewhere.
std::vector<const Placed_section *>
sections_in(const Explanation &inside, const Mapping &m)
{
	std::vector<const Placed_section *> in;
	for (const Placed_section &s : inside.sections)
		if (!s.per_thread && s.start < m.end && s.end > m.start && in.size() < 64)
			in.insert(in.begin(), &s);
	return in;
}

// A row's resident memory: of its mapping, or of all those folded in it.
std::optional<std::uint64_t>
resident(const Explanation &inside, const Row &row)
{
	std::optional<std::uint64_t> sum;
	for (std::size_t i = row.first; i <= row.last; ++i)
		if (i < inside.memory.size() && inside.memory[i])
			sum = sum.value_or(0) + inside.memory[i]->rss;
	return sum;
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
	return hex_range(low.start, high.end) + " " +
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
svg(const Layout &layout, const Explanation &inside)
{
	const std::vector<Mapping> &mappings = layout.mappings;
	// With what lies inside the mappings: a column of each one's resident
	// memory before the bars, and the program's sections drawn in its own.
	const bool deep = inside.read;
	const int map_h = 22, gap_h = 16, end_h = 22, top = deep ? 92 : 76, left = 10, bar_x = deep ? 680 : 600,
	          bar_w = 90, label_x = bar_x + 175, slot_h = 15, note_h = 14;
	std::vector<Row> rows = rows_of(layout);
	std::vector<int> row_of(mappings.size(), -1);
	// The stretch a gap's row stands for: up from what the row below ends at.
	auto gap_of = [&](std::size_t r) {
		std::uint64_t low = 0;
		if (r + 1 < rows.size() && rows[r + 1].kind == Row::end)
			low = layout.user_end;
		else if (r + 1 < rows.size() && rows[r + 1].kind != Row::gap)
			low = mappings[rows[r + 1].last].end;
		return Gap{low, low + rows[r].size};
	};
	// What a gap's row says beneath its size; above the process's part, its
	// row says all there is.
	auto notes_of = [&](std::size_t r) {
		return deep && !rows[r].outside ? gap_notes(layout, inside, gap_of(r)) : std::vector<std::string>{};
	};
	int y = top;
	for (std::size_t r = 0; r < rows.size(); ++r) {
		Row &row = rows[r];
		row.y = y;
		row.h = row.kind == Row::gap ? gap_h : row.kind == Row::end ? end_h : map_h;
		if (row.kind == Row::mapping)
			row.h = std::max(row.h, slot_h * static_cast<int>(sections_in(inside, mappings[row.first]).size()));
		if (row.kind == Row::gap)
			row.h += note_h * static_cast<int>(notes_of(r).size());
		y += row.h;
		if (row.kind == Row::mapping)
			row_of[row.first] = static_cast<int>(r);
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
		int mark_y = row.y + static_cast<int>(from_top * (row.h - 2)) + 1;
		// In a mapping drawn with its sections, in the slot of its own.
		std::vector<const Placed_section *> in = sections_in(inside, m);
		for (std::size_t n = 0; n < in.size(); ++n)
			if (in[n]->start <= lines[i].address && lines[i].address < in[n]->end)
				mark_y = row.y + slot_h * static_cast<int>(n) + slot_h / 2;
		marks.push_back({mark_y, i});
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

	auto line = [&](std::size_t i) {
		std::string text = xml(lines[i].text);
		if (i >= inside.lines.size())
			return text;
		std::string hover;
		for (const std::string &p : phrases(layout, inside, inside.lines[i]))
			hover += (hover.empty() ? "" : "\n") + xml(p);
		return "<title>" + hover + "</title>" + text;
	};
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
	    << "<text x=\"" << left << "\" y=\"68\" fill=\"#777\">"
	    << (deep ? "Folded: runs of mappings that hold no line. Hover: a row for its map and memory, a line for what "
	               "it is."
	             : "Folded: mappings that hold no line, one row for each run of them. Hover over a row for its lines "
	               "of the map.")
	    << "</text>\n";
	if (deep)
		out << "<text x=\"" << bar_x - 8 << "\" y=\"" << top - 6 << "\" text-anchor=\"end\" fill=\"#555\">"
		    << "resident</text>\n";
	for (const Row &r : rows) {
		switch (r.kind) {
		case Row::gap: {
			out << "<text x=\"" << bar_x + bar_w / 2 << "\" y=\"" << r.y + 12
			    << "\" text-anchor=\"middle\" fill=\"#777\">⋮ " << xml(human_size(r.size))
			    << (r.outside ? " not the process's to map" : " unmapped") << (r.bottom ? ", down to 0" : "")
			    << " ⋮</text>\n";
			if (!deep)
				break;
			int note_y = r.y + 12 + note_h;
			for (const std::string &note : notes_of(static_cast<std::size_t>(&r - rows.data()))) {
				out << "<text x=\"" << bar_x + bar_w / 2 << "\" y=\"" << note_y
				    << "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#900\">" << xml(note) << "</text>\n";
				note_y += note_h;
			}
			break;
		}
		case Row::end:
			out << "<line x1=\"" << left << "\" y1=\"" << r.y + r.h - 4 << "\" x2=\"" << width - 10 << "\" y2=\"" << r.y + r.h - 4
			    << "\" stroke=\"#900\" stroke-dasharray=\"6,4\"/>\n"
			    << "<text x=\"" << left << "\" y=\"" << r.y + r.h - 8 << "\" fill=\"#900\">"
			    << end_label(layout.user_end) << xml(above_end(layout)) << "</text>\n";
			break;
		case Row::mapping:
		case Row::folded: {
			const Mapping &m = mappings[r.first];
			bool one = r.kind == Row::mapping;
			const char *fill = one ? render::svg::shade(render::svg::kind_of(m.name, m.perms)).fill : "url(#folded)";
			out << "<g>" << title(layout, inside, r) << "<text x=\"" << left << "\" y=\"" << r.y + 15 << "\">"
			    << xml(one ? mapping_label(m) : folded_label(layout, r)) << "</text>"
			    << "<rect x=\"" << bar_x << "\" y=\"" << r.y << "\" width=\"" << bar_w << "\" height=\"" << r.h
			    << "\" fill=\"" << fill << "\" stroke=\"#555\"/>";
			if (std::optional<std::uint64_t> rss = resident(inside, r))
				out << "<text x=\"" << bar_x - 8 << "\" y=\"" << r.y + 15 << "\" text-anchor=\"end\" fill=\"#555\">"
				    << xml(human_size(*rss)) << "</text>";
			out << "</g>\n";
			if (!one)
				break;
			std::vector<const Placed_section *> in = sections_in(inside, m);
			for (std::size_t n = 0; n < in.size(); ++n) {
				const Placed_section &section = *in[n];
				int slot_y = r.y + slot_h * static_cast<int>(n);
				std::string where = hex_range(section.start, section.end) + " (" + human_size(section.end - section.start) +
				    ")" + (section.file_offset ? ", file offset " + hex(*section.file_offset) : ", zero-filled, not in the file");
				out << "<g><title>" << xml(section.name + " " + where) << "</title><rect x=\"" << bar_x + 4 << "\" y=\""
				    << slot_y + 1 << "\" width=\"" << bar_w - 8 << "\" height=\"" << slot_h - 2
				    << "\" fill=\"#fff\" fill-opacity=\"0.6\" stroke=\"#555\" stroke-width=\"0.5\"/><text x=\""
				    << bar_x + bar_w / 2 << "\" y=\"" << slot_y + slot_h - 4 << "\" text-anchor=\"middle\" font-size=\"10\">"
				    << xml(cut(section.name, 14)) << "</text></g>\n";
			}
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
