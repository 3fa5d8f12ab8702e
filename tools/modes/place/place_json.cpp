/*
 * Builds one JSON document from a run's lines and the map they lie in, and appends it to the
 * caller's string. The members gather in one value tree, except the mappings, which finish()
 * writes straight into the text where a mark stands in the dumped tree. Without inside.read the
 * document ends after the lines and mappings; with it come gaps, sections, memory and the asked
 * addresses. explained() gives the lines and those addresses the same shape.
 */
#include "modes/place/layout.h"
#include "render/json.h"
#include "render/svg.h"
#include "render/text.h"

namespace {

using render::json::address;
using render::json::value;

// Zero is a real index, so only a negative one means none: 0 stays 0, -1 becomes null.
value
index_or_null(int i)
{
	return i >= 0 ? value(i) : value();
}

// What an address is, as the table's phrases say it and field by field.
value
explained(const Layout &layout, const Explanation &inside, const Explained &e)
{
	// Every key is set on every path, with null for what is not there, so a reader need not test
	// for missing keys.
	value out;
	out["mapping"] = index_or_null(e.mapping);
	out["gap"] = index_or_null(e.gap);
	out["region"] = e.region;
	out["object"] = e.object.empty() ? value() : value(e.object);
	out["own"] = e.own;
	// The offset and the function flag go with the name: without one the whole member is null.
	out["symbol"] = e.symbol.empty() ? value()
	    : value({{"name", e.symbol}, {"offset", address(e.symbol_offset)}, {"function", e.function}});
	out["section"] = e.section.empty() ? value() : value({{"name", e.section}, {"offset", address(e.section_offset)}});
	out["file_offset"] = address(e.file_offset);
	if (e.chunk) {
		const Explained::Chunk &c = *e.chunk;
		// With a size of 0 both start and size are null, while the size word itself is still
		// written.
		out["chunk"] = {{"allocator", c.allocator.empty() ? value() : value(c.allocator)},
		    {"size_word", address(c.size_word)}, {"start", c.size > 0 ? address(c.start) : value()},
		    {"size", c.size > 0 ? value(c.size) : value()}, {"previous_in_use", c.previous_in_use},
		    {"mmapped", c.mmapped}, {"other_arena", c.other_arena}, {"next", c.next.empty() ? value() : value(c.next)}};
	} else {
		out["chunk"] = value();
	}
	if (e.frame) {
		const Explained::Frame &f = *e.frame;
		out["frame"] = {{"function", f.function.empty() ? value() : value(f.function)},
		    {"return_address", address(f.return_address)}, {"slot", address(f.slot)},
		    {"returns_into", f.returns_into.empty() ? value() : value(f.returns_into)}, {"at_write", f.at_write}, {"confirmed", f.confirmed}};
	} else {
		out["frame"] = value();
	}
	out["unknown"] = e.unknown;
	out["phrases"] = phrases(layout, inside, e);
	return out;
}

} // namespace

// Appends to text and leaves what it already held in place.
void
json(std::string &text, const Layout &layout, const std::string &program, const Explanation &inside)
{
	value out = render::json::document("place");
	out["program"] = program;
	out["user_end"] = layout.user_end != 0 ? address(layout.user_end) : value();
	value lines = value::array();
	// The addresses as numbers, index for index with lines, since the distances below cannot be
	// taken from their formatted form.
	std::vector<std::uint64_t> written;
	// Inside this lambda text is the line's own and hides the output string of that name.
	auto line = [&](const std::string &label, const std::string &text, std::uint64_t address_of, int holder) {
		written.push_back(address_of);
		lines.push_back({{"label", label}, {"text", text}, {"address", address(address_of)},
		    {"mapping", holder >= 0 ? value(holder) : value()}});
	};
	for (std::size_t i = 0; i < layout.own.size(); ++i)
		line(layout.own[i].label, layout.own[i].text, layout.own[i].address, layout.own_holder[i]);
	// The report's fixed lines stand in only where the run has none of its own; the two sets are
	// never mixed.
	for (std::size_t i = 0; layout.own.empty() && i < report::lines; ++i)
		line(report::labels[i], report::line_text(static_cast<report::line>(i), layout.addresses[i]),
		    layout.addresses[i], layout.holder[i]);
	// Stops at the shorter of the two lists: a line without an explanation gets no "inside" key.
	for (std::size_t i = 0; i < lines.size() && i < inside.lines.size(); ++i)
		lines[i]["inside"] = explained(layout, inside, inside.lines[i]);
	// The step to the next line, as the table writes it below each line.
	for (std::size_t i = 0; i + 1 < lines.size(); ++i)
		lines[i]["to_next"] = signed_distance(written[i], written[i + 1]);
	out["lines"] = std::move(lines);
	// The mappings, many, are written apart: a mark holds their place.
	out["mappings"] = "\x01";
	// Makes one mapping's value at a time, so that the trees of a large map are never all held at
	// once.
	auto mapping = [&](std::size_t k) {
		const Mapping &m = layout.mappings[k];
		value one = {{"start", address(m.start)}, {"end", address(m.end)}, {"perms", m.perms}, {"name", m.name},
		    {"inode", m.inode}, {"kind", render::svg::shade(render::svg::kind_of(m.name, m.perms)).name},
		    {"offset", address(m.offset)}};
		// Not read, there is no "memory" key at all; read but without figures for this mapping,
		// the key is null.
		if (!inside.read)
			return one;
		if (k < inside.memory.size() && inside.memory[k]) {
			const Memory_use &u = *inside.memory[k];
			one["memory"] = {{"size", m.end - m.start}, {"resident", u.rss}, {"proportional", u.pss},
			    {"dirty", u.dirty}, {"anonymous", u.anonymous}, {"swapped", u.swap}};
			one["memory_said"] = memory_words(inside, k);
		} else {
			one["memory"] = value();
		}
		return one;
	};
	// Must come last on each path, since a member set in out after the dump would be lost.
	auto finish = [&] {
		std::string head = render::json::dump(out);
		// The mark is spelled as a compact dump writes it: no space after the colon, the control
		// byte escaped. Quotes inside a string value are escaped, so program or label text cannot
		// match it.
		const std::string mark = "\"mappings\":\"\\u0001\"";
		std::size_t at = head.find(mark);
		text.append(head, 0, at);
		text += "\"mappings\":[";
		for (std::size_t k = 0; k < layout.mappings.size(); ++k) {
			if (k > 0)
				text += ',';
			// A name may hold bytes that are not UTF-8; replace substitutes them where the default
			// handler would throw. The -1 asks for no indentation.
			text += mapping(k).dump(-1, ' ', false, value::error_handler_t::replace);
		}
		text += ']';
		// Picks up right after the mark: any members that follow it, and the closing brace.
		text.append(head, at + mark.size());
	};
	if (!inside.read) {
		finish();
		return;
	}
	// A gap's end of 0 is written as null. Its size, end minus start, then wraps in unsigned
	// arithmetic to the distance up to 2^64: a start of 0xffffffffff601000 gives 0x9ff000.
	value gaps = value::array();
	for (const Gap &g : inside.gaps)
		gaps.push_back({{"start", address(g.start)}, {"end", g.end == 0 ? value() : address(g.end)}, {"size", g.end - g.start},
		    {"notes", gap_notes(layout, inside, g)}});
	out["gaps"] = std::move(gaps);
	value sections = value::array();
	for (const Placed_section &s : inside.sections)
		sections.push_back({{"name", s.name}, {"start", address(s.start)}, {"end", address(s.end)},
		    {"size", s.end - s.start}, {"file_offset", address(s.file_offset)}, {"thread_local", s.per_thread}});
	out["sections"] = std::move(sections);
	out["sections_unknown"] = inside.sections_unknown.empty() ? value() : value(inside.sections_unknown);
	// Made an object at once, so that an empty status is written as {} and not null.
	value totals = value::object(), status = value::object();
	std::uint64_t size = 0, rss = 0, dirty = 0, swap = 0;
	// Entry k of inside.memory belongs to mapping k, so it must not be longer than the mappings.
	// Size counts mappings without figures too; the other sums leave them out.
	for (std::size_t k = 0; k < inside.memory.size(); ++k) {
		size += layout.mappings[k].end - layout.mappings[k].start;
		if (inside.memory[k]) {
			rss += inside.memory[k]->rss;
			dirty += inside.memory[k]->dirty;
			swap += inside.memory[k]->swap;
		}
	}
	for (const auto &[name, bytes] : inside.status)
		status[name] = bytes;
	out["memory"] = {{"size", size}, {"resident", rss}, {"dirty", dirty}, {"swapped", swap}, {"status", status}};
	out["mmap_min_addr"] = address(inside.mmap_min_addr);
	out["stack_guard_gap"] = inside.stack_guard_gap;
	out["allocator"] = inside.allocator.empty() ? value() : value(inside.allocator);
	value at = value::array();
	for (const Explained &e : inside.at) {
		// explained() does not write the address itself, so it is added here.
		value one = explained(layout, inside, e);
		one["address"] = address(e.address);
		at.push_back(std::move(one));
	}
	out["at"] = std::move(at);
	finish();
}

std::string
json(const Layout &layout, const std::string &program, const Explanation &inside)
{
	std::string text;
	json(text, layout, program, inside);
	return text;
}
