/*
 * Turns the text of a process's memory map into a list of mappings, finds which mapping holds each
 * reported address, and renders the result as a text table or an SVG picture. parse_maps makes the
 * list and join pairs it with the addresses, storing for each report line an index into the list
 * or -1. text_in_program, table and svg rely on those indices, so the list must not be reordered
 * or shortened after join. The functions keep no changing state between calls; what they share
 * travels in the Layout.
 */
#include "layout.h"
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace {

std::string
hex(std::uint64_t value, const char *format = "0x%" PRIX64)
{
	char text[24];
	(void)std::snprintf(text, sizeof text, format, value);
	return text;
}

// b - a, with its sign, and how large it is.
std::string
signed_distance(std::uint64_t a, std::uint64_t b)
{
	// The smaller is taken from the larger because the values are unsigned and would wrap: from
	// 0x3000 to 0x1000 gives "-0x2000 (8.0 KiB)".
	std::uint64_t size = b >= a ? b - a : a - b;
	return (b >= a ? "+" : "-") + hex(size) + " (" + human_size(size) + ")";
}

std::string
range(const Mapping &m)
{
	return hex(m.start, "%" PRIx64) + "-" + hex(m.end, "%" PRIx64);
}

std::string
holder_of(const Layout &layout, std::size_t line)
{
	if (layout.holder[line] < 0)
		return "in no mapping";
	const Mapping &m = layout.mappings[static_cast<std::size_t>(layout.holder[line])];
	return range(m) + " " + printable(m.perms) + " " + (m.name.empty() ? "(anonymous)" : printable(m.name));
}

// The order of the tests decides: heap and stack go by name before their permissions are looked
// at, and executable wins over writable. The length is checked first because parse_maps accepts
// any non-empty permissions field.
const char *
colour(const Mapping &m)
{
	if (m.name == "[heap]")
		return "#f2a7a7";
	if (m.name == "[stack]")
		return "#a7c7f2";
	if (m.perms.size() > 2 && m.perms[2] == 'x')
		return "#f5d28e";
	if (m.perms.size() > 1 && m.perms[1] == 'w')
		return "#b7e2b7";
	return "#dcdcdc";
}

// The next field of a maps line, up to a blank, or "" if there is none.
std::string_view
field(std::string_view &line)
{
	std::size_t end = std::min(line.find(' '), line.size());
	std::string_view f = line.substr(0, end);
	line.remove_prefix(end);
	// A run of blanks counts as one separator, so the padding before a name is dropped too.
	while (!line.empty() && line[0] == ' ')
		line.remove_prefix(1);
	return f;
}

// True only if the whole text is a hexadecimal number that fits 64 bits. "12g" fails because
// parsing stops at the g, and an empty text fails as well.
bool
hex_number(std::string_view text, std::uint64_t &value)
{
	auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
	return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

std::vector<Mapping>
parse_maps(std::string_view maps)
{
	std::vector<Mapping> mappings;
	while (!maps.empty()) {
		std::size_t end = std::min(maps.find('\n'), maps.size());
		std::string_view line = maps.substr(0, end);
		// The last line may have no newline; end is then the size, and end + 1 would go past the
		// text.
		maps.remove_prefix(std::min(end + 1, maps.size()));

		std::string_view bounds = field(line), perms = field(line);
		(void)field(line);   // offset
		(void)field(line);   // device
		std::string_view inode = field(line);
		std::size_t dash = bounds.find('-');
		Mapping m;
		// A line is kept only if both bounds are hexadecimal, the end is not below the start, and
		// the inode is a whole decimal number. Anything else is skipped without stopping the
		// parse.
		if (dash == std::string_view::npos || !hex_number(bounds.substr(0, dash), m.start) ||
		    !hex_number(bounds.substr(dash + 1), m.end) || m.end < m.start || perms.empty() ||
		    std::from_chars(inode.data(), inode.data() + inode.size(), m.inode).ptr !=
			inode.data() + inode.size() || inode.empty())
			continue;
		m.perms = perms;
		// What remains after five fields is the name, so blanks inside a path survive; an
		// anonymous mapping leaves it empty.
		m.name = line;
		mappings.push_back(std::move(m));
	}
	return mappings;
}

// The end is exclusive: where one mapping ends at 0x2000 and the next starts there, 0x2000 belongs
// to the second.
int
holding(const std::vector<Mapping> &mappings, std::uint64_t address)
{
	for (std::size_t i = 0; i < mappings.size(); ++i)
		if (mappings[i].start <= address && address < mappings[i].end)
			return static_cast<int>(i);
	return -1;
}

Layout
join(const report::addresses &addresses, std::vector<Mapping> mappings)
{
	Layout layout{addresses, std::move(mappings), {}};
	// Searches layout.mappings, not the parameter, which has been moved from by now.
	for (std::size_t i = 0; i < report::lines; ++i)
		layout.holder[i] = holding(layout.mappings, addresses[i]);
	return layout;
}

bool
text_in_program(const Layout &layout, const std::string &path, std::uint64_t inode)
{
	int i = layout.holder[report::text];
	if (i < 0)
		return false;
	const Mapping &m = layout.mappings[static_cast<std::size_t>(i)];
	if (m.perms.size() < 3 || m.perms[2] != 'x')
		return false;
	// Inode 0 stands for no file, so it must never count as a match with an anonymous mapping.
	if (path.empty())
		return inode != 0 && m.inode == inode;
	// The kernel writes a newline in a name as \012.
	std::string shown;
	for (char c : path)
		shown += c == '\n' ? std::string("\\012") : std::string(1, c);
	return m.name == shown;
}

std::string
human_size(std::uint64_t bytes)
{
	// Sizes of 1024 and up are divided at least once, so 1536 gives "1.5 KiB". 1048575 is 1023.999
	// KiB, which would round to 1024.0, so it is divided again and shown as "1.0 MiB".
	static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
	if (bytes < 1024)
		return std::to_string(bytes) + " bytes";
	double value = static_cast<double>(bytes);
	std::size_t unit = 0;
	// A value that would be shown as 1024.0 of one unit is 1.0 of the next.
	while (value >= 1023.95 && unit + 1 < std::size(units)) {
		value /= 1024;
		++unit;
	}
	char text[32];
	(void)std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
	return text;
}

std::string
table(const Layout &layout)
{
	const report::addresses &a = layout.addresses;
	std::ostringstream out;
	out << padded("line", 28) << " " << padded("from the line before", 26) << " mapping that holds it\n";
	for (std::size_t i = 0; i < report::lines; ++i) {
		std::string step = i == 0 ? "" : signed_distance(a[i - 1], a[i]);
		out << padded(report::line_text(static_cast<report::line>(i), a[i]), 28) << " "
		    << padded(step, 26) << " " << holder_of(layout, i) << "\n";
	}
	out << "\n";
	// These labels are matched by position to the pairs in report::within_region, so both must
	// keep the same order and length.
	static const char *const within[] = {"code to data (TEXT to STATIC DATA)",
	    "heap block to block (HEAP to HEAP)", "frame to frame (STACK to STACK)"};
	for (std::size_t k = 0; k < report::within_region.size(); ++k) {
		auto [from, to] = report::within_region[k];
		out << padded(within[k], 44) << " " << signed_distance(a[from], a[to]) << "\n";
	}
	out << padded("heap to stack (second HEAP to first STACK)", 44) << " "
	    << signed_distance(a[report::heap_2], a[report::stack_1]) << "\n";
	return out.str();
}

std::string
svg(const Layout &layout)
{
	const std::vector<Mapping> &mappings = layout.mappings;
	const int map_h = 22, gap_h = 16, top = 50, left = 10, bar_x = 600, bar_w = 90, label_x = 760;
	struct Row {
		int y, h;
		int mapping;          // -1 for a gap
		std::uint64_t size;   // of the gap
	};
	// Highest address at the top, as the stack is usually drawn.
	std::vector<Row> rows;
	// Gaps take rows of their own, so a mapping's row differs from its index. Two mappings with a
	// gap between them give rows 1, gap, 0, and row_of is {2, 0}.
	std::vector<int> row_of(mappings.size(), -1);
	int y = top;
	for (std::size_t k = mappings.size(); k-- > 0;) {
		row_of[k] = static_cast<int>(rows.size());
		rows.push_back({y, map_h, static_cast<int>(k), 0});
		y += map_h;
		// Expects mappings in ascending order; adjacent ones get no gap row, and the test keeps
		// the unsigned subtraction from wrapping.
		if (k > 0 && mappings[k].start > mappings[k - 1].end) {
			rows.push_back({y, gap_h, -1, mappings[k].start - mappings[k - 1].end});
			y += gap_h;
		}
	}

	struct Mark {
		int y;
		std::size_t line;
	};
	std::vector<Mark> marks;
	std::vector<std::size_t> outside;
	for (std::size_t i = 0; i < report::lines; ++i) {
		int k = layout.holder[i];
		if (k < 0) {
			outside.push_back(i);
			continue;
		}
		const Mapping &m = mappings[static_cast<std::size_t>(k)];
		const Row &row = rows[static_cast<std::size_t>(row_of[static_cast<std::size_t>(k)])];
		// holding guarantees start <= address < end, so the divisor is not zero and the fraction
		// lies above 0 and at most 1. In a 22-high row, an address halfway down lands at 0.5 * 20
		// + 1 = 11 below the row's top, and the margins keep marks off the border.
		double from_top = static_cast<double>(m.end - layout.addresses[i]) / static_cast<double>(m.end - m.start);
		marks.push_back({row.y + static_cast<int>(from_top * (row.h - 2)) + 1, i});
	}
	// Top down; where two fall on one height, the higher address first.
	std::sort(marks.begin(), marks.end(), [&](const Mark &a, const Mark &b) {
		return a.y != b.y ? a.y < b.y : layout.addresses[a.line] > layout.addresses[b.line];
	});

	auto line = [&](std::size_t i) { return report::line_text(static_cast<report::line>(i), layout.addresses[i]); };
	// Leaves 16 for each address outside the mappings, the same step note_y takes below.
	int height = y + 30 + 16 * static_cast<int>(outside.size());
	std::ostringstream out;
	out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	    << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"" << height
	    << "\" font-family=\"monospace\" font-size=\"12\">\n"
	    << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
	    << "<text x=\"" << left << "\" y=\"24\" font-size=\"15\" font-weight=\"bold\">"
	    << "address_report: where its six samples lie in its address space (high addresses at the top)</text>\n";
	for (const Row &r : rows) {
		if (r.mapping < 0) {
			out << "<text x=\"" << bar_x + bar_w / 2 << "\" y=\"" << r.y + 12
			    << "\" text-anchor=\"middle\" fill=\"#777\">⋮ " << xml(human_size(r.size))
			    << " unmapped ⋮</text>\n";
			continue;
		}
		const Mapping &m = mappings[static_cast<std::size_t>(r.mapping)];
		std::string name = m.name.empty() ? "(anonymous)" : m.name;
		if (name.size() > 36) {
			// the end of a long path says most; cut at a character's start
			std::size_t cut = name.size() - 35;
			// Bytes of the form 10xxxxxx continue a UTF-8 character; starting on one would put a
			// broken character into a document declared as UTF-8.
			while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
				++cut;
			name = "…" + name.substr(cut);
		}
		out << "<text x=\"" << left << "\" y=\"" << r.y + 15 << "\">" << range(m) << " " << xml(m.perms)
		    << " " << xml(name) << "</text>\n"
		    << "<rect x=\"" << bar_x << "\" y=\"" << r.y << "\" width=\"" << bar_w << "\" height=\""
		    << r.h << "\" fill=\"" << colour(m) << "\" stroke=\"#555\"/>\n";
	}
	int last = 0;
	for (const Mark &k : marks) {
		// Labels stay at least 15 apart, which relies on the marks being sorted: marks at 61 and
		// 63 get labels at 61 and 76. The dot stays at its true height, and the line bends to
		// reach the label.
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
	out << "</svg>\n";
	return out.str();
}
