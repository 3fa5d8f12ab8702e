// The place mode's table: each line, the mapping that holds it and what it
// is, then the parts asked for (sections, memory, gaps, the addresses asked).
#include "modes/place/layout.h"
#include "modes/place/layout_parts.h"
#include "proc/platform.h"
#include "render/text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

using namespace layout_parts;

namespace {

// An explanation as the table shows it, below its row.
void
explanation(std::ostringstream &out, const Layout &layout, const Explanation &inside, const Explained &e)
{
	// A phrase to a line, so that what one says moves no other.
	bool first = true;
	for (const std::string &p : phrases(layout, inside, e)) {
		for (const std::string &line : wrapped((first ? "    = " : "      ") + p, line_columns, "        "))
			out << line << "\n";
		first = false;
	}
}

// The row of a mapping: range, permissions, and its name on the lines below
// where it does not fit.
void
mapping_row(std::ostringstream &out, std::string row, const Mapping &m)
{
	const std::size_t most = line_columns, indent = 4;
	row += range(m) + " " + printable(m.perms);
	std::string name = m.name.empty() ? "(anonymous)" : printable(m.name);
	if (columns(row) + 1 + columns(name) <= most) {
		out << row << " " << name << "\n";
		return;
	}
	out << row << "\n";
	for (std::string_view rest = name; !rest.empty();) {
		std::size_t piece = characters(rest, most - indent);
		out << std::string(indent, ' ') << rest.substr(0, piece) << "\n";
		rest.remove_prefix(piece);
	}
}

void
sections_part(std::ostringstream &out, const Explanation &inside)
{
	out << "\nsections of the program's own file, where this run placed them\n";
	if (inside.sections.empty()) {
		out << "    not known: " << (inside.sections_unknown.empty() ? "no mapping of its file" : inside.sections_unknown)
		    << "\n";
		return;
	}
	out << padded("section", 22) << padded("range", 27) << padded("size", 14) << "in the file\n";
	for (const Placed_section &s : inside.sections) {
		std::string name = cut(printable(s.name), 20);
		out << padded(name, 22) << padded(hex_range(s.start, s.end), 27) << padded(hex(s.end - s.start), 14)
		    << (s.file_offset ? "at " + hex(*s.file_offset) : std::string("none: zero-filled"))
		    // the man page says what "thread-local" means: a row keeps within 100 columns
		    << (s.per_thread ? "; thread-local" : "") << "\n";
	}
}

void
memory_part(std::ostringstream &out, const Layout &layout, const Explanation &inside)
{
	// The range and permissions as the map writes them, then the sizes, as
	// pmap -x gives them, and the name, its end where it does not fit.
	std::size_t where = 0;
	for (const Mapping &m : layout.mappings)
		where = std::max(where, range(m).size() + 1 + m.perms.size() + 2);
	auto sizes = [](const std::string &a, const std::string &b, const std::string &c, const std::string &d) {
		return padded(a, 9, true) + padded(b, 10, true) + padded(c, 8, true) + padded(d, 9, true);
	};
	out << "\nmemory of each mapping, in KiB (from " << platform::source_name(platform::File::smaps) << ")\n"
	    << padded("mapping", where) << sizes("size", "resident", "dirty", "swapped") << "  name\n";
	std::uint64_t size = 0, rss = 0, dirty = 0, swap = 0;
	for (std::size_t k = 0; k < layout.mappings.size(); ++k) {
		const Mapping &m = layout.mappings[k];
		std::string row = padded(range(m) + " " + printable(m.perms), where);
		size += m.end - m.start;
		if (k < inside.memory.size() && inside.memory[k]) {
			const Memory_use &u = *inside.memory[k];
			row += sizes(kib(m.end - m.start), kib(u.rss), kib(u.dirty), kib(u.swap));
			rss += u.rss;
			dirty += u.dirty;
			swap += u.swap;
		} else {
			row += sizes(kib(m.end - m.start), "?", "?", "?");
		}
		std::string name = m.name.empty() ? "(anonymous)" : printable(m.name);
		std::size_t room = line_columns - std::min(line_columns, columns(row) + 2);
		out << row << "  " << (columns(name) <= room ? name : cut(name, room > 1 ? room - 1 : 0, true)) << "\n";
	}
	out << padded("total", where) << sizes(kib(size), kib(rss), kib(dirty), kib(swap)) << "\n";
	std::string kernel;
	for (const char *name : {"VmSize", "VmRSS", "RssAnon", "RssFile", "RssShmem", "VmSwap"})
		if (auto v = status_size(inside.status, name))
			kernel += (kernel.empty() ? "" : ", ") + std::string(name) + " " + kib(*v);
	if (!kernel.empty())
		for (const std::string &line : wrapped("the kernel's totals (" + platform::source_name(platform::File::status) + "), in KiB: " + kernel, line_columns, "    "))
			out << line << "\n";
}

void
gaps_part(std::ostringstream &out, const Layout &layout, const Explanation &inside)
{
	out << "\ngaps: the addresses no mapping holds\n";
	for (const Gap &g : inside.gaps) {
		for (const std::string &line : wrapped(gap_words(layout, g), line_columns, "    "))
			out << line << "\n";
		for (const std::string &note : gap_notes(layout, inside, g))
			for (const std::string &line : wrapped("    " + note, line_columns, "      "))
				out << line << "\n";
	}
}

void
at_part(std::ostringstream &out, const Layout &layout, const Explanation &inside)
{
	out << "\n" << padded("address", 24) << "mapping that holds it\n";
	for (const Explained &e : inside.at) {
		std::string row = padded(hex(e.address), 24);
		if (e.mapping < 0)
			out << row << "in no mapping\n";
		else
			mapping_row(out, row, layout.mappings[static_cast<std::size_t>(e.mapping)]);
		explanation(out, layout, inside, e);
	}
}

} // namespace

std::string
table(const Layout &layout, const Explanation &inside, const Table_parts &parts)
{
	std::ostringstream out;
	auto parts_after = [&] {
		if (inside.read && !inside.at.empty())
			at_part(out, layout, inside);
		if (inside.read && parts.sections)
			sections_part(out, inside);
		if (inside.read && parts.memory)
			memory_part(out, layout, inside);
		if (inside.read && parts.gaps)
			gaps_part(out, layout, inside);
	};
	// Each line, and the mapping that holds it; below it, the step to the
	// next. A row is kept within 100 columns: a name that does not fit
	// goes on the lines below it, whole.
	const std::size_t indent = 4;
	const report::addresses &a = layout.addresses;
	std::vector<Placed> lines = placed(layout);
	std::size_t width = 0;
	for (const Placed &line : lines)
		width = std::max(width, line.text.size() + 2);
	out << padded("line", width) << "mapping that holds it\n";
	for (std::size_t i = 0; i < lines.size(); ++i) {
		if (i > 0)
			out << std::string(indent, ' ') << signed_distance(lines[i - 1].address, lines[i].address)
			    << " to the next line\n";
		std::string row = padded(lines[i].text, width);
		int k = lines[i].holder;
		if (k < 0)
			out << row << "in no mapping\n";
		else
			mapping_row(out, row, layout.mappings[static_cast<std::size_t>(k)]);
		if (i < inside.lines.size())
			explanation(out, layout, inside, inside.lines[i]);
	}
	if (!layout.own.empty()) {
		if (!has_text(layout))
			out << "\nNo TEXT line: nothing shows that these lines came from the process whose map this is.\n";
		parts_after();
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
	parts_after();
	return out.str();
}
