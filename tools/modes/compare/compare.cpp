/*
 * Pairs the labelled addresses of two runs, A and B, and finds how each pair and the two memory
 * maps differ. compare does all the judging: it numbers repeated labels, places each line in its
 * mapping, measures the distances between lines, groups the mappings by what they hold, and draws
 * the summary from the result. text, json and svg then only present that Comparison, and need the
 * same two sides in the same order, since they go back to them for programs, settings and
 * mappings. An address outside all mappings is carried through as a negative mapping index.
 */
#include "modes/compare/compare.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "proc/maps.h"
#include "render/svg.h"
#include "render/text.h"

namespace compare {

namespace {

using render::json::address;
using render::json::value;

// A line of one run before it is matched: its label numbered where the run
// wrote that label more than once ("HEAP 1").
struct One {
	std::string label;
	std::uint64_t address;
	// An index into the layout's mappings, or negative where none holds the address.
	int mapping;
};

// Takes the run's own labelled lines where it has any, else the report's fixed ones.
std::vector<One>
lines_of(const Layout &layout)
{
	std::vector<One> out;
	if (layout.own.empty())
		for (std::size_t i = 0; i < report::lines; ++i)
			out.push_back({report::labels[i], layout.addresses[i], layout.holder[i]});
	for (std::size_t i = 0; i < layout.own.size(); ++i)
		out.push_back({layout.own[i].label, layout.own[i].address, layout.own_holder[i]});
	// Counted in full before any label changes, since the first of several needs its number too:
	// HEAP, TEXT, HEAP become "HEAP 1", "TEXT", "HEAP 2". A label written once in A and twice in B
	// therefore finds no partner.
	std::map<std::string, std::size_t> total, seen;
	for (const One &l : out)
		++total[l.label];
	for (One &l : out)
		if (total[l.label] > 1)
			l.label += " " + std::to_string(++seen[l.label]);
	return out;
}

std::string
last_component(const std::string &path)
{
	// Without a slash rfind gives npos, and npos + 1 is 0: the whole text is kept.
	return path.substr(path.rfind('/') + 1);
}

// What a mapping holds, as the maps are compared: the program's own file by
// that name, whatever its path, so that two builds' files are one thing.
std::string
holds(const Side &s, const Mapping &m)
{
	// The result is the key by which mappings are grouped and compared, and is never empty, which
	// shown_name relies on when it looks at the first byte. All unnamed mappings share one key.
	if (m.name.empty())
		return "anonymous";
	const std::string &program = s.exe.empty() ? s.layout.program : s.exe;
	if (!program.empty() && m.name == map_name(program))
		return "the program's file";
	return m.name;
}

std::string
shown_name(const std::string &held)
{
	// Only a path is shortened: "/usr/lib/libc.so.6" becomes "libc.so.6", while a name such as
	// "[heap]" stays whole.
	return held.front() == '/' ? last_component(held) : held;
}

// For a line in no mapping, kind and in stay empty, which is how the comparison and the writers
// know it.
Held
held(const Side &s, const One &l)
{
	Held h;
	h.address = l.address;
	h.mapping = l.mapping;
	if (l.mapping >= 0) {
		const Mapping &m = s.layout.mappings[static_cast<std::size_t>(l.mapping)];
		h.kind = render::svg::shade(render::svg::kind_of(m.name, m.perms)).name;
		h.in = shown_name(holds(s, m));
		// Counted from the start of this one mapping, not of the file: 0x5010 in a mapping that
		// starts at 0x5000 gives 0x10.
		h.offset = l.address - m.start;
	}
	return h;
}

// A distance d taken as a signed number: "+0x20", "-0x30".
std::string
signed_hex(std::uint64_t d)
{
	// The top bit is the sign, and ~d + 1 the magnitude of a negative distance: 0xFFFFFFFFFFFFFFD0
	// gives "-0x30".
	return d >> 63 ? hex(~d + 1, "-0x%" PRIX64) : hex(d, "+0x%" PRIX64);
}

std::string
settings_text(const Side &s)
{
	std::string text;
	for (const std::string &one : s.settings)
		text += (text.empty() ? "" : ", ") + one;
	return text;
}

// The pointer leads into c.lines, so it holds only while that vector is left as it is.
const Line *
line_named(const Comparison &c, const std::string &label)
{
	for (const Line &l : c.lines)
		if (l.label == label)
			return &l;
	return nullptr;
}

// The sentences: what the ELF headers, the allocator and the lines say the
// build or the setting changed.
std::vector<std::string>
summary(const Side &a, const Side &b, const Comparison &c)
{
	// Each sentence stands on a test of its own, in a fixed order. Facts that were not read, such
	// as an ELF header or an allocator's name, give no sentence rather than a wrong one.
	std::vector<std::string> out;
	auto type = [](const Build &build) { return build.position_independent ? "DYN" : "EXEC"; };
	if (a.build.read && b.build.read && a.build.position_independent != b.build.position_independent) {
		const char *fixed = a.build.position_independent ? "B" : "A";
		const char *moving = a.build.position_independent ? "A" : "B";
		out.push_back(std::string(fixed) + "'s code is not position-independent: its TEXT is at a fixed address "
		    "(ELF type " + type(a.build.position_independent ? b.build : a.build) + "), where " + moving +
		    "'s is placed anew at each run (ELF type DYN).");
	}
	if (a.build.read && b.build.read && a.build.dynamic != b.build.dynamic) {
		const char *alone = a.build.dynamic ? "B" : "A";
		out.push_back(std::string(alone) + " is linked statically: it names no loader, and maps no shared C "
		    "library; what it uses of one is in its own file.");
	}
	// Either the word "glibc" or a path whose last part is shown; empty where it is not known.
	const std::string &ma = a.inside.allocator, &mb = b.inside.allocator;
	if (!ma.empty() && !mb.empty() && ma != mb)
		out.push_back("B's allocator is " + (mb == "glibc" ? std::string("glibc's") : last_component(mb) + "'s") +
		    ", where A's is " + (ma == "glibc" ? std::string("glibc's") : last_component(ma) + "'s") + ".");
	// The prefix test takes "HEAP" as well as "HEAP 1". The first such line that differs speaks
	// for all of them, hence the break.
	for (const Line &l : c.lines)
		if (l.kind && l.label.rfind("HEAP", 0) == 0) {
			out.push_back("B's HEAP lines lie in " + (l.b.in.empty() ? std::string("no mapping") : l.b.in) +
			    " (" + (l.b.kind.empty() ? "none" : l.b.kind) + "), A's in " +
			    (l.a.in.empty() ? std::string("no mapping") : l.a.in) + " (" + (l.a.kind.empty() ? "none" : l.a.kind) + ").");
			break;
		}
	// Told only where the kind is the same, as offsets into different things cannot be compared.
	if (const Line *text = line_named(c, "TEXT"); text != nullptr && text->offset && !text->kind)
		out.push_back("main lies at another offset into its code mapping (" + hex(text->a.offset) + " in A, " +
		    hex(text->b.offset) + " in B): the two builds laid out their code otherwise.");
	// The label has its number only where a run wrote STACK more than once. distance is also true
	// where just one side has a distance, so both are tested before they are read.
	if (const Line *stack = line_named(c, "STACK 1"); stack != nullptr && stack->distance && stack->a.to_next &&
	    stack->b.to_next)
		out.push_back("print_stack's two frames lie " + signed_hex(*stack->a.to_next) + " apart in A and " +
		    signed_hex(*stack->b.to_next) + " in B: its frame is of another size.");
	// A file that moved as well has a second entry in c.maps, marked moved, so the test for
	// resized gives one sentence for it.
	for (const Mapped &m : c.maps)
		if (m.what == Mapped::resized && m.name == "the program's file")
			out.push_back("B maps " + human_size(m.b_size) + " of its program's file, A " + human_size(m.a_size) + ".");
	if (!b.randomised && a.randomised)
		out.push_back("B ran with randomisation off (the personality ADDR_NO_RANDOMIZE, as setarch -R sets): "
		    "each run of it puts every line where the last one did; --runs shows it.");
	// The stack's start moves within its mapping at each run where
	// randomisation is on: that offset alone says nothing of a build.
	bool any_line = false;
	for (const Line &l : c.lines)
		any_line = any_line || l.kind || (l.offset && l.a.kind != "stack") || l.distance;
	// Both tests are needed: a line can differ in a way that no sentence above tells, and then the
	// summary stays empty rather than claim that the two are alike.
	if (out.empty() && !any_line)
		out.push_back("Line by line, the two lie alike: in the same kinds of mapping, at the same offsets "
		    "into them (the stack's but for its start, which randomisation moves), as far apart; only where "
		    "the kernel placed the mappings differs, as it does between two runs of one program.");
	return out;
}

} // namespace

// The steps build on each other: pairs, then distances between neighbouring pairs, then the flags
// that compare those, then the maps, and last the summary.
Comparison
compare(const Side &a, const Side &b)
{
	Comparison c;
	std::vector<One> la = lines_of(a.layout), lb = lines_of(b.layout);
	// The pairs keep A's order, which decides what "the next line" means below.
	for (const One &x : la) {
		auto y = std::find_if(lb.begin(), lb.end(), [&](const One &o) { return o.label == x.label; });
		if (y == lb.end()) {
			c.only_a.push_back(x.label);
			continue;
		}
		c.lines.push_back({x.label, held(a, x), held(b, *y)});
	}
	for (const One &y : lb)
		if (std::none_of(la.begin(), la.end(), [&](const One &o) { return o.label == y.label; }))
			c.only_b.push_back(y.label);
	// A distance to the next line in the same mapping, or in another of the
	// same file: between two, it is where the kernel placed them.
	auto same = [](const Side &s, const Held &x, const Held &y) {
		// Two lines also belong together in different mappings of one named file, such as its code
		// and its data. Two unnamed mappings share a key but not a thing, so there the mapping
		// itself has to be the same.
		return x.mapping >= 0 && y.mapping >= 0 &&
		    holds(s, s.layout.mappings[static_cast<std::size_t>(x.mapping)]) ==
		    holds(s, s.layout.mappings[static_cast<std::size_t>(y.mapping)]) &&
		    (x.mapping == y.mapping || s.layout.mappings[static_cast<std::size_t>(x.mapping)].name != "");
	};
	// The neighbour is the next line that both runs wrote; a line of one run alone is passed over.
	// Written as i + 1 < size so that an empty list does not wrap, and the last line keeps no
	// distance.
	for (std::size_t i = 0; i + 1 < c.lines.size(); ++i) {
		Line &l = c.lines[i], &next = c.lines[i + 1];
		// Unsigned, so a next line that lies lower wraps round: from 0x1000 to 0xFD0 is -0x30 once
		// signed_hex reads the top bit.
		if (same(a, l.a, next.a))
			l.a.to_next = next.a.address - l.a.address;
		if (same(b, l.b, next.b))
			l.b.to_next = next.b.address - l.b.address;
	}
	for (Line &l : c.lines) {
		l.kind = l.a.kind != l.b.kind || l.a.in != l.b.in;
		// False where either side has no mapping; if only one has none, kind already tells it.
		l.offset = l.a.mapping >= 0 && l.b.mapping >= 0 && l.a.offset != l.b.offset;
		// These are optional values: two absent ones are equal, and one absent beside one present
		// is a difference.
		l.distance = l.a.to_next != l.b.to_next;
	}

	// The maps, by what their mappings hold.
	std::map<std::string, Mapped> by;
	// The map is sorted by name, so the order in which names first appear, A's before B's, is kept
	// apart.
	std::vector<std::string> order;
	auto add = [&](const Side &s, bool is_a) {
		for (const Mapping &m : s.layout.mappings) {
			std::string name = holds(s, m);
			// The moved given here only fills the field; the real verdict waits until both sides
			// are added.
			auto [at, added] = by.try_emplace(name, Mapped{Mapped::moved, shown_name(name)});
			if (added)
				order.push_back(name);
			Mapped &g = at->second;
			std::uint64_t &start = is_a ? g.a_start : g.b_start;
			std::size_t &count = is_a ? g.a_count : g.b_count;
			// The first mapping of a side sets its start, since the initial value would otherwise
			// win the min. The count is therefore raised only afterwards.
			start = count == 0 ? m.start : std::min(start, m.start);
			++count;
			(is_a ? g.a_size : g.b_size) += m.end - m.start;
		}
	};
	add(a, true);
	add(b, false);
	for (const std::string &name : order) {
		Mapped g = by[name];
		// Absence is tested first, because an absent side's size and start mean nothing. Start
		// addresses are not compared for the anonymous group, which gathers unrelated regions.
		// What is left is unchanged and not listed.
		if (g.b_count == 0)
			g.what = Mapped::only_a;
		else if (g.a_count == 0)
			g.what = Mapped::only_b;
		else if (g.a_size != g.b_size || g.a_count != g.b_count)
			g.what = Mapped::resized;
		else if (g.a_start != g.b_start && name != "anonymous")
			g.what = Mapped::moved;
		else
			continue;
		c.maps.push_back(g);
		// a mapping that moved and changed size is told as both
		if (g.what == Mapped::resized && g.a_start != g.b_start && name != "anonymous") {
			// A file of 0x4000 bytes at 0x1000 in A and of 0x5000 at 0x2000 in B gives two
			// entries, resized and moved, alike but for what.
			g.what = Mapped::moved;
			c.maps.push_back(g);
		}
	}
	// Groups the entries by the order of the enumerators; being stable, it keeps the order of
	// first appearance within each group.
	std::stable_sort(c.maps.begin(), c.maps.end(), [](const Mapped &x, const Mapped &y) { return x.what < y.what; });
	// Has to come last, as it reads the lines' flags and the finished maps.
	c.summary = summary(a, b, c);
	return c;
}

std::string
text(const Side &a, const Side &b, const Comparison &c)
{
	std::string out;
	auto put = [&](const std::string &words, const std::string &indent = "    ") {
		for (const std::string &l : wrapped(words, line_columns, indent))
			out += l + "\n";
	};
	for (const auto &[name, s] : {std::pair{"A", &a}, std::pair{"B", &b}}) {
		std::string program = render::quoted(s->program, 256);
		std::string settings = settings_text(*s);
		put(std::string(name) + ": " + program + (settings.empty() ? "" : ", with " + settings));
	}
	out += "\n";
	// At least 12 columns and at most 24: a longer label is cut in its row and does not push the
	// table wider.
	std::size_t label_width = 12;
	for (const Line &l : c.lines)
		label_width = std::min(std::max(label_width, l.label.size()), std::size_t{24});
	out += padded("line", label_width) + "     " + padded("address", 18) + padded("kind", 11) + padded("in", 20) +
	    padded("offset", 12) + "to next line\n";
	for (const Line &l : c.lines) {
		// Two rows a line, A's and then B's; the label stands on A's alone, and a star on B's
		// alone.
		for (bool is_b : {false, true}) {
			const Held &h = is_b ? l.b : l.a;
			auto mark = [&](bool differs) { return is_b && differs ? "*" : ""; };
			std::string row = padded(is_b ? "" : std::string(first_bytes(l.label, label_width)), label_width) + "  " +
			    (is_b ? "B" : "A") + "  " + padded(hex(h.address), 18);
			// 31 is the kind and in columns together, 11 and 20; with the empty 12 after it the
			// last column stays in line.
			if (h.mapping < 0)
				row += padded(std::string("in no mapping") + mark(l.kind), 31) + padded("", 12);
			else
				row += padded(h.kind + mark(l.kind), 11) + padded(cut(h.in, 18) + mark(l.kind), 20) +
				    padded(hex(h.offset) + mark(l.offset), 12);
			// Where only A has a distance, B's row says so in words, for otherwise the star would
			// have nothing to stand beside. Where only B has one, its value carries the star.
			if (h.to_next)
				row += signed_hex(*h.to_next) + mark(l.distance);
			else if (is_b && l.distance)
				row += std::string("in another mapping") + mark(true);
			while (!row.empty() && row.back() == ' ')
				row.pop_back();
			out += row + "\n";
		}
	}
	put("* where B differs from A: the kind of mapping that holds the line (or the mapping), its offset "
	    "into that mapping, or its distance to the next line where that lies in the same mapping or file.", "");
	if (!c.only_a.empty() || !c.only_b.empty()) {
		std::string only;
		for (const auto &[name, labels] : {std::pair{"A", &c.only_a}, std::pair{"B", &c.only_b}})
			for (const std::string &label : *labels)
				only += (only.empty() ? "" : ", ") + label + " (" + name + ")";
		put("Written by one run only: " + only + ".", "");
	}
	out += "\nthe maps\n";
	if (c.maps.empty())
		out += "  the same mappings, of the same sizes, at the same places\n";
	for (const Mapped &m : c.maps) {
		auto many = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " mapping" : " mappings"); };
		switch (m.what) {
		case Mapped::only_a:
			put("  only in A: " + m.name + ", " + human_size(m.a_size) + " in " + many(m.a_count) + " from " +
			    hex(m.a_start));
			break;
		case Mapped::only_b:
			put("  only in B: " + m.name + ", " + human_size(m.b_size) + " in " + many(m.b_count) + " from " +
			    hex(m.b_start));
			break;
		case Mapped::resized:
			put("  another size: " + m.name + ", " + human_size(m.a_size) + " in " + many(m.a_count) + " in A, " +
			    human_size(m.b_size) + " in " + many(m.b_count) + " in B");
			break;
		case Mapped::moved:
			put("  at another place: " + m.name + ", from " + hex(m.a_start) + " in A, " + hex(m.b_start) + " in B");
			break;
		}
	}
	out += "\n";
	for (const std::string &sentence : c.summary)
		put(sentence, "");
	return out;
}

value
json(const Side &a, const Side &b, const Comparison &c)
{
	value out = render::json::document("compare");
	for (const auto &[key, s] : {std::pair{"a", &a}, std::pair{"b", &b}}) {
		// The run's own document is parsed and put inside this one, which has its own format and
		// kind, so the inner two are taken out.
		value run = value::parse(::json(s->layout, s->program, s->inside));
		run.erase("format");
		run.erase("kind");
		value one;
		one["program"] = s->program;
		one["settings"] = s->settings;
		// null where the ELF header was not read, so that a reader cannot take the unknown for
		// EXEC.
		one["elf"] = s->build.read ? value({{"type", s->build.position_independent ? "DYN" : "EXEC"},
		                                     {"interpreter", s->build.dynamic}})
		                           : value();
		one["run"] = std::move(run);
		out[key] = std::move(one);
	}
	value lines = value::array();
	// What a line in no mapping lacks is null, not 0 or "", since 0 is also a real offset: that of
	// a line at its mapping's start.
	auto side = [](const Held &h) {
		return value({{"address", address(h.address)}, {"mapping", h.mapping >= 0 ? value(h.mapping) : value()},
		    {"kind", h.kind.empty() ? value() : value(h.kind)}, {"in", h.in.empty() ? value() : value(h.in)},
		    {"offset", h.mapping >= 0 ? address(h.offset) : value()}, {"to_next", address(h.to_next)}});
	};
	for (const Line &l : c.lines) {
		value differs = value::array();
		for (const auto &[what, is] : {std::pair{"kind", l.kind}, std::pair{"offset", l.offset}, std::pair{"distance", l.distance}})
			if (is)
				differs.push_back(what);
		lines.push_back({{"label", l.label}, {"a", side(l.a)}, {"b", side(l.b)}, {"differs", differs}});
	}
	out["lines"] = std::move(lines);
	out["only_in_a"] = c.only_a;
	out["only_in_b"] = c.only_b;
	value maps = value::array();
	// Indexed by the value of what, so the names have to stay in the order of Mapped's
	// enumerators, and a new enumerator needs its name here.
	const char *whats[] = {"only_in_a", "only_in_b", "moved", "resized"};
	for (const Mapped &m : c.maps) {
		value one = {{"what", whats[m.what]}, {"name", m.name}};
		// The side that lacks the mapping is null: an only_in_a entry has a "b" of null.
		for (const auto &[key, count, start, size] : {std::tuple{"a", m.a_count, m.a_start, m.a_size},
		         std::tuple{"b", m.b_count, m.b_start, m.b_size}})
			one[key] = count == 0 ? value() : value({{"start", address(start)}, {"size", size}, {"mappings", count}});
		maps.push_back(std::move(one));
	}
	out["maps"] = std::move(maps);
	out["summary"] = c.summary;
	return out;
}

} // namespace compare

namespace compare {

namespace {

// The mapping of a side that holds [start, end), or nullptr.
const Mapping *
covering(const Side &s, std::uint64_t start)
{
	// The end is outside the mapping, so an address where one ends and the next starts belongs to
	// the next.
	for (const Mapping &m : s.layout.mappings)
		if (m.start <= start && start < m.end)
			return &m;
	return nullptr;
}

std::string
attribute(long value)
{
	return "\"" + std::to_string(value) + "\"";
}

} // namespace

std::string
svg(const Side &a, const Side &b, const Comparison &c)
{
	// One axis: every start and end of a mapping of either map, high to low,
	// a row for each stretch between two of them.
	std::vector<std::uint64_t> edges;
	for (const Side *s : {&a, &b})
		for (const Mapping &m : s->layout.mappings) {
			edges.push_back(m.start);
			edges.push_back(m.end);
		}
	// An edge shared by two mappings, or by both maps, is kept once; otherwise it would make a
	// stretch of no length.
	std::sort(edges.begin(), edges.end(), std::greater<>());
	edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
	const int font = 12, row_height = 18, gap_height = 8, axis = 150, column = 330, top = 78;
	const int width = axis + 2 * column + 40;
	std::string rows;
	int y = top;
	// With A at 0x1000-0x3000 and B at 0x2000-0x4000 the edges are 0x4000, 0x3000, 0x2000 and
	// 0x1000: three rows, B alone, both, and A alone. Fewer than two edges give no row.
	for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
		std::uint64_t high = edges[k], low = edges[k + 1];
		// No mapping starts or ends inside a stretch, so the one that holds its low end holds all
		// of it.
		const Mapping *ma = covering(a, low), *mb = covering(b, low);
		if (ma == nullptr && mb == nullptr) {
			// A gap has the same small height whatever its size, which only its title tells; to
			// scale, the gaps would leave no room for the mappings.
			rows += "<g><title>" + xml("a gap of " + human_size(high - low)) + "</title><rect x=" +
			    attribute(axis) + " y=" + attribute(y) + " width=" + attribute(2 * column) + " height=" +
			    attribute(gap_height) + " fill=\"url(#folded)\"/></g>\n";
			y += gap_height;
			continue;
		}
		rows += "<text x=\"4\" y=" + attribute(y + 13) + ">" + hex(low) + "</text>\n";
		for (int side = 0; side < 2; ++side) {
			const Side &s = side == 0 ? a : b;
			const Mapping *m = side == 0 ? ma : mb;
			// A's boxes start at 150 and B's at 480; each is 320 wide, which leaves 10 between the
			// columns.
			const int x = axis + side * column;
			if (m == nullptr)
				continue;
			const render::svg::Shade &shade = render::svg::shade(render::svg::kind_of(m->name, m->perms));
			std::string name = shown_name(holds(s, *m));
			std::string marks;
			for (const Line &l : c.lines) {
				const Held &h = side == 0 ? l.a : l.b;
				// Tested against the stretch and not the mapping: one split over several rows is
				// drawn in each, but a line is marked only in the row that holds its address.
				if (h.address >= low && h.address < high)
					marks += (marks.empty() ? "" : ", ") + l.label + ((side == 1 && (l.kind || l.offset)) ? " *" : "");
			}
			// Text is cut before it is escaped, so that the cut cannot fall inside an entity such
			// as &amp;.
			rows += "<g class=" + std::string(side == 0 ? "\"a\"" : "\"b\"") + "><title>" +
			    xml(std::string(side == 0 ? "A: " : "B: ") + hex_range(m->start, m->end) + " " + m->perms + " " +
			        (m->name.empty() ? "(anonymous)" : m->name)) +
			    "</title><rect x=" + attribute(x) + " y=" + attribute(y) + " width=" + attribute(column - 10) +
			    " height=" + attribute(row_height - 2) + " fill=\"" + shade.fill + "\" stroke=\"#555\"/><text x=" +
			    attribute(x + 4) + " y=" + attribute(y + 13) + ">" + xml(cut(m->perms + " " + name, 28)) +
			    (marks.empty() ? "" : "<tspan font-weight=\"bold\"> &#x25C0; " + xml(cut(marks, 22)) + "</tspan>") +
			    "</text></g>\n";
		}
		y += row_height;
	}
	// The picture's height is known only once the rows have been laid out, so they are gathered
	// first and the opening is written now; the 40 below y holds the closing note.
	std::string out = render::svg::start(width, y + 40, font);
	// B's settings are named only where they differ from A's, as shared ones explain no
	// difference.
	out += render::svg::title(10, 24, "A: " + last_component(a.program) + "   B: " + last_component(b.program) +
	    (b.settings.empty() || b.settings == a.settings ? "" : " (" + settings_text(b) + ")"));
	int x = 10;
	out += render::svg::legend(x, 38, font);
	out += "<text x=" + attribute(axis) + " y=\"72\" font-weight=\"bold\">A</text><text x=" + attribute(axis + column) +
	    " y=\"72\" font-weight=\"bold\">B</text>\n";
	out += rows;
	out += "<text x=\"10\" y=" + attribute(y + 24) + ">" +
	    xml("One address axis, high to low, not to scale; * where B's line differs from A's.") + "</text>\n";
	return out + render::svg::end;
}

} // namespace compare
