// The place mode's explanation in words: what the table joins and the
// picture lists on hover, and the helpers the two printers share
// (layout_parts.h).
#include "modes/place/layout.h"
#include "modes/place/layout_parts.h"
#include "render/text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

// A mapping's memory in words, as smaps counts it; "" where not read.
std::string
memory_words(const Explanation &inside, std::size_t k)
{
	if (k >= inside.memory.size() || !inside.memory[k])
		return "";
	const Memory_use &u = *inside.memory[k];
	return "resident " + human_size(u.rss) + ", dirty " + human_size(u.dirty) + ", swapped " + human_size(u.swap) +
	    " (smaps)";
}

namespace layout_parts {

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

} // namespace layout_parts

using namespace layout_parts;

std::vector<std::string>
gap_notes(const Layout &layout, const Explanation &inside, const Gap &g)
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
phrases(const Layout &layout, const Explanation &inside, const Explained &e)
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

