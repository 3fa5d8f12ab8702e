#include "modes/place/layout.h"
#include "proc/platform.h"
#include "render/svg.h"
#include "render/text.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <sstream>

// A mapping's memory in words, as smaps counts it; "" where not read.
std::string
memory_words(const Inside &inside, std::size_t k)
{
	if (k >= inside.memory.size() || !inside.memory[k])
		return "";
	const Memory_use &u = *inside.memory[k];
	return "resident " + human_size(u.rss) + ", dirty " + human_size(u.dirty) + ", swapped " + human_size(u.swap) +
	    " (smaps)";
}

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

// A size in KiB, as smaps and pmap give it.
std::string
kib(std::uint64_t bytes)
{
	return std::to_string(bytes / 1024);
}

// The gap's range, size and what lies on either side.
std::string
gap_words(const Layout &layout, const Gap &g)
{
	std::string below = "0", above;
	for (const Mapping &m : layout.mappings) {
		if (m.end == g.start)
			below = m.name.empty() ? "an anonymous mapping" : printable(basename_of(m.name));
		if (m.start == g.end && above.empty())
			above = m.name.empty() ? "an anonymous mapping" : printable(basename_of(m.name));
	}
	std::string text = (g.end == 0 ? hex(g.start, "%" PRIx64) + "-10000000000000000" : hex_range(g.start, g.end)) + " (" +
	    human_size(g.end - g.start) + ")";
	if (g.start == 0)
		text += ", from 0";
	else if (below != "0")
		text += ", above " + below;
	else if (layout.user_end != 0 && g.start == layout.user_end)
		text += ", from the end of the process's part";
	text += above.empty() ? (layout.user_end != 0 && g.end == layout.user_end ? ", to the end of the process's part"
	                            : g.end == 0                                   ? ", to the top of the address space"
	                                                                            : "")
	                      : ", below " + above;
	return text;
}

} // namespace

std::vector<std::string>
gap_notes(const Layout &layout, const Inside &inside, const Gap &g)
{
	std::vector<std::string> notes;
	if (layout.user_end != 0 && g.start >= layout.user_end)
		notes.push_back("never the process's to map");
	if (inside.mmap_min_addr && *inside.mmap_min_addr > g.start && *inside.mmap_min_addr > 0)
		notes.push_back("its lowest " + human_size(std::min(*inside.mmap_min_addr, g.end) - g.start) +
		    ", below vm.mmap_min_addr " + hex(*inside.mmap_min_addr) + ", can never be mapped");
	for (const Mapping &m : layout.mappings)
		if (m.name == "[stack]" && m.start == g.end && inside.stack_guard_gap > 0)
			notes.push_back("its top " + human_size(std::min(inside.stack_guard_gap, g.end - g.start)) +
			    " is the stack's guard gap, which no mapping may enter");
	return notes;
}

std::vector<std::string>
phrases(const Layout &layout, const Inside &inside, const Explained &e)
{
	std::vector<std::string> out;
	if (e.mapping < 0) {
		out.push_back(e.region);
		if (e.gap >= 0 && static_cast<std::size_t>(e.gap) < inside.gaps.size()) {
			const Gap &g = inside.gaps[static_cast<std::size_t>(e.gap)];
			out.push_back(hex(e.address - g.start) + " into the gap " + gap_words(layout, g));
		}
		return out;
	}
	const Mapping &m = layout.mappings[static_cast<std::size_t>(e.mapping)];
	std::string base = printable(basename_of(e.object));
	// Where it lies in the file's image: one phrase, "main+0x0, in
	// .text+0x90, file offset 0x1090".
	std::vector<std::string> where;
	if (!e.symbol.empty())
		where.push_back((e.own ? "" : "in " + base + ": ") + printable(e.symbol) + "+" + hex(e.symbol_offset));
	if (!e.section.empty())
		where.push_back("in " + (e.own || !e.symbol.empty() ? std::string() : base + "'s ") + printable(e.section) +
		    "+" + hex(e.section_offset));
	if (e.file_offset)
		where.push_back("file offset " + hex(*e.file_offset));
	else if (!e.object.empty())
		where.push_back("not in the file: zero-filled as it was loaded");
	std::string image;
	for (const std::string &w : where)
		image += (image.empty() ? "" : ", ") + w;
	if (!image.empty())
		out.push_back(image);
	if (m.inode == 0 || e.object.empty())
		out.push_back(hex(e.address - m.start) + " into " + e.region);
	if (e.chunk && e.chunk->size > 0) {
		const Explained::Chunk &c = *e.chunk;
		out.push_back("a glibc chunk of " + hex(c.size) + " bytes at " + hex(c.start));
		out.push_back("its size word " + hex(*c.size_word) +
		    (c.mmapped ? ": mapped on its own" : c.previous_in_use ? ": the chunk before in use" : "") +
		    (c.other_arena ? ", of another arena" : ""));
		if (!c.next.empty())
			out.push_back(c.next);
	} else if (e.chunk && !e.chunk->allocator.empty() && e.chunk->allocator != "glibc") {
		out.push_back("a block of " + e.chunk->allocator + "'s malloc, not glibc's");
	}
	if (e.frame) {
		const Explained::Frame &f = *e.frame;
		std::string into = f.returns_into.empty() ? hex(f.return_address) : f.returns_into;
		if (into.rfind("in ", 0) == 0)
			into = into.substr(3);
		out.push_back((f.function.empty() ? "in a frame that returns to " + into
		                                  : "in the frame of " + f.function + ", called from " + into) +
		    " (its return address " + hex(f.slot - e.address) + " above it, read " +
		    (f.at_write ? "as the line was written)" : "at the exit)"));
	}
	for (const std::string &u : e.unknown)
		out.push_back("not known: " + u);
	return out;
}

namespace {

// An explanation as the table shows it, below its row.
void
explanation(std::ostringstream &out, const Layout &layout, const Inside &inside, const Explained &e)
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
sections_part(std::ostringstream &out, const Inside &inside)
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
		    << (s.per_thread ? "; thread-local: each thread has its own copy" : "") << "\n";
	}
}

void
memory_part(std::ostringstream &out, const Layout &layout, const Inside &inside)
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
gaps_part(std::ostringstream &out, const Layout &layout, const Inside &inside)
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
at_part(std::ostringstream &out, const Layout &layout, const Inside &inside)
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
table(const Layout &layout, const Inside &inside, const Table_parts &parts)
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
title(const Layout &layout, const Inside &inside, const Row &row)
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
sections_in(const Inside &inside, const Mapping &m)
{
	std::vector<const Placed_section *> in;
	for (const Placed_section &s : inside.sections)
		if (!s.per_thread && s.start < m.end && s.end > m.start && in.size() < 64)
			in.insert(in.begin(), &s);
	return in;
}

// A row's resident memory: of its mapping, or of all those folded in it.
std::optional<std::uint64_t>
resident(const Inside &inside, const Row &row)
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
svg(const Layout &layout, const Inside &inside)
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
