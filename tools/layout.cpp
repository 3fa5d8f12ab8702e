#include "layout.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <regex>
#include <sstream>

namespace {

const char *const labels[] = {"TEXT", "STATIC DATA", "HEAP", "HEAP", "STACK", "STACK"};

std::string
hex(std::uint64_t value)
{
	char text[24];
	(void)std::snprintf(text, sizeof text, "0x%" PRIX64, value);
	return text;
}

// b - a, with its sign, and how large it is.
std::string
signed_distance(std::uint64_t a, std::uint64_t b)
{
	std::uint64_t size = b >= a ? b - a : a - b;
	return (b >= a ? "+" : "-") + hex(size) + " (" + human_size(size) + ")";
}

std::string
holder(const Sample &s, const std::vector<Mapping> &mappings)
{
	if (s.mapping < 0)
		return "in no mapping";
	const Mapping &m = mappings[static_cast<std::size_t>(s.mapping)];
	char range[64];
	(void)std::snprintf(range, sizeof range, "%" PRIx64 "-%" PRIx64, m.start, m.end);
	return std::string(range) + " " + m.perms + " " + (m.name.empty() ? "(anonymous)" : m.name);
}

std::string
xml(const std::string &text)
{
	std::string out;
	for (char c : text) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		default: out += c;
		}
	}
	return out;
}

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

} // namespace

std::vector<Mapping>
parse_maps(const std::string &maps)
{
	static const std::regex line(R"(^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+ *(.*)$)");
	std::vector<Mapping> mappings;
	std::istringstream in(maps);
	std::smatch m;
	for (std::string text; std::getline(in, text);)
		if (std::regex_match(text, m, line))
			mappings.push_back({std::stoull(m[1], nullptr, 16), std::stoull(m[2], nullptr, 16),
			    m[3], m[4]});
	return mappings;
}

std::vector<Sample>
parse_report(const std::string &report, std::string &why)
{
	static const std::regex line(R"(^([A-Z ]+): 0x([0-9A-F]{8,16})\r?$)");
	std::vector<Sample> samples;
	std::istringstream in(report);
	std::smatch m;
	for (std::string text; std::getline(in, text);) {
		std::size_t i = samples.size();
		if (i == std::size(labels) || !std::regex_match(text, m, line) || m[1] != labels[i]) {
			why = "not an address report: line " + std::to_string(i + 1) + " is \"" + text + "\"";
			return {};
		}
		if (!text.empty() && text.back() == '\r')
			text.pop_back();
		samples.push_back({text, m[1], std::stoull(m[2], nullptr, 16), -1});
	}
	if (samples.size() != std::size(labels)) {
		why = "not an address report: " + std::to_string(samples.size()) + " lines instead of 6";
		return {};
	}
	return samples;
}

int
holding(const std::vector<Mapping> &mappings, std::uint64_t address)
{
	for (std::size_t i = 0; i < mappings.size(); ++i)
		if (mappings[i].start <= address && address < mappings[i].end)
			return static_cast<int>(i);
	return -1;
}

void
join(std::vector<Sample> &samples, const std::vector<Mapping> &mappings)
{
	for (Sample &s : samples)
		s.mapping = holding(mappings, s.address);
}

std::string
human_size(std::uint64_t bytes)
{
	static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
	double value = static_cast<double>(bytes);
	std::size_t unit = 0;
	while (value >= 1024 && unit + 1 < std::size(units)) {
		value /= 1024;
		++unit;
	}
	char text[32];
	if (unit == 0)
		(void)std::snprintf(text, sizeof text, "%" PRIu64 " bytes", bytes);
	else
		(void)std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
	return text;
}

std::string
table(const std::vector<Sample> &samples, const std::vector<Mapping> &mappings)
{
	std::ostringstream out;
	char row[512];
	(void)std::snprintf(row, sizeof row, "%-28s %-26s %s\n", "line", "from the line before",
	    "mapping that holds it");
	out << row;
	for (std::size_t i = 0; i < samples.size(); ++i) {
		std::string step = i == 0 ? "" : signed_distance(samples[i - 1].address, samples[i].address);
		(void)std::snprintf(row, sizeof row, "%-28s %-26s %s\n", samples[i].line.c_str(), step.c_str(),
		    holder(samples[i], mappings).c_str());
		out << row;
	}
	struct {
		const char *what;
		std::size_t from, to;
	} const asked[] = {{"code to data (TEXT to STATIC DATA)", 0, 1},
	    {"heap block to block (HEAP to HEAP)", 2, 3},
	    {"frame to frame (STACK to STACK)", 4, 5},
	    {"heap to stack (second HEAP to first STACK)", 3, 4}};
	out << "\n";
	for (const auto &d : asked) {
		(void)std::snprintf(row, sizeof row, "%-44s %s\n", d.what,
		    signed_distance(samples[d.from].address, samples[d.to].address).c_str());
		out << row;
	}
	return out.str();
}

std::string
svg(const std::vector<Sample> &samples, const std::vector<Mapping> &mappings)
{
	const int map_h = 22, gap_h = 16, top = 50, left = 10, bar_x = 600, bar_w = 90, label_x = 760;
	struct Row {
		int y, h;
		int mapping;          // -1 for a gap
		std::uint64_t size;   // of the gap
	};
	// Highest address at the top, as the stack is usually drawn.
	std::vector<Row> rows;
	int y = top;
	for (std::size_t k = mappings.size(); k-- > 0;) {
		rows.push_back({y, map_h, static_cast<int>(k), 0});
		y += map_h;
		if (k > 0 && mappings[k].start > mappings[k - 1].end) {
			rows.push_back({y, gap_h, -1, mappings[k].start - mappings[k - 1].end});
			y += gap_h;
		}
	}

	struct Mark {
		int y;
		const Sample *sample;
	};
	std::vector<Mark> marks;
	std::vector<const Sample *> outside;
	for (const Sample &s : samples) {
		auto row = std::find_if(rows.begin(), rows.end(), [&](const Row &r) { return r.mapping == s.mapping; });
		if (s.mapping < 0 || row == rows.end()) {
			outside.push_back(&s);
			continue;
		}
		const Mapping &m = mappings[static_cast<std::size_t>(s.mapping)];
		double from_top = static_cast<double>(m.end - s.address) / static_cast<double>(m.end - m.start);
		marks.push_back({row->y + static_cast<int>(from_top * (row->h - 2)) + 1, &s});
	}
	std::stable_sort(marks.begin(), marks.end(), [](const Mark &a, const Mark &b) { return a.y < b.y; });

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
		char range[64];
		(void)std::snprintf(range, sizeof range, "%" PRIx64 "-%" PRIx64, m.start, m.end);
		std::string name = m.name.empty() ? "(anonymous)" : m.name;
		if (name.size() > 36)
			name = "…" + name.substr(name.size() - 35);
		out << "<text x=\"" << left << "\" y=\"" << r.y + 15 << "\">" << range << " " << xml(m.perms)
		    << " " << xml(name) << "</text>\n"
		    << "<rect x=\"" << bar_x << "\" y=\"" << r.y << "\" width=\"" << bar_w << "\" height=\""
		    << r.h << "\" fill=\"" << colour(m) << "\" stroke=\"#555\"/>\n";
	}
	int last = 0;
	for (const Mark &k : marks) {
		int label_y = std::max(k.y, last + 15);
		last = label_y;
		out << "<circle cx=\"" << bar_x + bar_w << "\" cy=\"" << k.y << "\" r=\"3\" fill=\"#c00\"/>\n"
		    << "<polyline points=\"" << bar_x + bar_w << "," << k.y << " " << label_x - 40 << "," << k.y
		    << " " << label_x - 6 << "," << label_y - 4 << "\" fill=\"none\" stroke=\"#c00\"/>\n"
		    << "<text x=\"" << label_x << "\" y=\"" << label_y << "\" fill=\"#900\">"
		    << xml(k.sample->line) << "</text>\n";
	}
	int note_y = y + 24;
	for (const Sample *s : outside) {
		out << "<text x=\"" << left << "\" y=\"" << note_y << "\" fill=\"#900\">in no mapping: "
		    << xml(s->line) << "</text>\n";
		note_y += 16;
	}
	out << "</svg>\n";
	return out.str();
}
