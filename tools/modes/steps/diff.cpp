#include "modes/steps/steps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "modes/steps/words.h"
#include "render/text.h"

namespace steps {

namespace {

// One stretch of addresses that is the same in both maps all along: the
// index of what holds it in each, or -1.
struct Piece {
	std::uint64_t start, end;
	long before, after;
};

std::vector<Piece>
pieces(const std::vector<Mapping> &before, const std::vector<Mapping> &after)
{
	std::vector<std::uint64_t> bounds;
	for (const auto *map : {&before, &after})
		for (const Mapping &m : *map) {
			bounds.push_back(m.start);
			bounds.push_back(m.end);
		}
	std::sort(bounds.begin(), bounds.end());
	bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
	std::vector<Piece> out;
	std::size_t b = 0, a = 0;
	auto holder = [](const std::vector<Mapping> &map, std::size_t &i, std::uint64_t at) -> long {
		while (i < map.size() && map[i].end <= at)
			++i;
		return i < map.size() && map[i].start <= at ? static_cast<long>(i) : -1;
	};
	for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
		long hb = holder(before, b, bounds[k]), ha = holder(after, a, bounds[k]);
		if (hb >= 0 || ha >= 0)
			out.push_back({bounds[k], bounds[k + 1], hb, ha});
	}
	return out;
}

// "1.0 MiB to 1.0 MiB" says nothing: where two sizes look alike and are not,
// both are written in KiB.
std::string
two_sizes(std::uint64_t by, std::uint64_t to)
{
	if (by == to || human_size(by) != human_size(to))
		return human_size(by) + " to " + human_size(to);
	char text[64];
	(void)std::snprintf(text, sizeof text, "%.1f KiB to %.1f KiB", static_cast<double>(by) / 1024,
	    static_cast<double>(to) / 1024);
	return text;
}

} // namespace

std::vector<Change>
diff(const std::vector<Mapping> &before, const std::vector<Mapping> &after)
{
	std::vector<Piece> all = pieces(before, after);
	// Which mappings keep some of themselves as they were: those grow or
	// shrink, where the others appear or go.
	std::vector<std::uint64_t> kept_before(before.size()), kept_after(after.size());
	for (const Piece &p : all)
		if (p.before >= 0 && p.after >= 0 && same(before[static_cast<std::size_t>(p.before)],
		    after[static_cast<std::size_t>(p.after)])) {
			kept_before[static_cast<std::size_t>(p.before)] += p.end - p.start;
			kept_after[static_cast<std::size_t>(p.after)] += p.end - p.start;
		}

	std::vector<Change> changes;
	auto add = [&](Kind kind, const Piece &p, const Mapping *b, const Mapping *a, std::uint64_t size) {
		if (!changes.empty()) {
			// a stretch that goes on from the last one, changed alike, is one with it
			Change &last = changes.back();
			if (last.kind == kind && last.end == p.start && (b == nullptr || same(last.before, *b)) &&
			    (a == nullptr || same(last.after, *a))) {
				last.end = p.end;
				if (b != nullptr)
					last.before.end = std::max(last.before.end, b->end);
				if (a != nullptr)
					last.after.end = std::max(last.after.end, a->end);
				return;
			}
		}
		Change c{kind, p.start, p.end, b != nullptr ? *b : Mapping{}, a != nullptr ? *a : Mapping{}, size};
		changes.push_back(std::move(c));
	};
	for (const Piece &p : all) {
		const Mapping *b = p.before >= 0 ? &before[static_cast<std::size_t>(p.before)] : nullptr;
		const Mapping *a = p.after >= 0 ? &after[static_cast<std::size_t>(p.after)] : nullptr;
		if (b != nullptr && a != nullptr && same(*b, *a))
			continue;
		if (b != nullptr && a != nullptr && b->name == a->name && b->inode == a->inode) {
			add(Kind::permissions, p, b, a, 0);
			continue;
		}
		if (b != nullptr) {
			std::uint64_t left = kept_before[static_cast<std::size_t>(p.before)];
			add(left > 0 ? Kind::shrank : Kind::went, p, b, nullptr, left);
		}
		if (a != nullptr) {
			std::uint64_t kept = kept_after[static_cast<std::size_t>(p.after)];
			add(kept > 0 ? Kind::grew : Kind::appeared, p, nullptr, a, kept > 0 ? a->end - a->start : 0);
		}
	}
	return changes;
}

// What changed from one map's text to the next's. Only the lines between
// what the two have alike at their start and at their end are read, so
// that a step which changed one mapping costs little more than comparing
// the texts.
std::vector<Change>
diff(std::string_view before, std::string_view after)
{
	if (before == after)
		return {};
	// compared a block at a time, which memcmp does fast, then a byte
	constexpr std::size_t block = 256;
	std::size_t n = std::min(before.size(), after.size()), p = 0;
	while (p + block <= n && std::memcmp(before.data() + p, after.data() + p, block) == 0)
		p += block;
	while (p < n && before[p] == after[p])
		++p;
	p = p == 0 ? 0 : before.rfind('\n', p - 1) + 1;   // npos + 1 is 0
	std::size_t alike = 0;
	while (alike + block <= n - p && std::memcmp(before.data() + before.size() - alike - block,
	    after.data() + after.size() - alike - block, block) == 0)
		alike += block;
	while (alike < n - p && before[before.size() - 1 - alike] == after[after.size() - 1 - alike])
		++alike;
	// the alike end starts at a line's start in both
	std::size_t from = before.size() - alike, to = after.size() - alike;
	while (from < before.size() && !((from == p || before[from - 1] == '\n') && (to == p || after[to - 1] == '\n'))) {
		++from;
		++to;
	}
	return diff(lean(parse_maps(before.substr(p, from - p))), lean(parse_maps(after.substr(p, to - p))));
}

std::string
describe(const Change &c)
{
	std::uint64_t size = c.end - c.start;
	switch (c.kind) {
	case Kind::appeared:
		return name_of(c.after) + " appeared at " + hex(c.start) + ", " + human_size(size) + ", " +
		    printable(c.after.perms);
	case Kind::grew:
		return name_of(c.after) + " grew by " + two_sizes(size, c.size) + ", at " + hex(c.start);
	case Kind::shrank:
		return name_of(c.before) + " shrank by " + two_sizes(size, c.size) + ", at " + hex(c.start);
	case Kind::went:
		return name_of(c.before) + " went from " + hex(c.start) + ", " + human_size(size) + ", " +
		    printable(c.before.perms);
	case Kind::permissions:
		return name_of(c.after) + " at " + hex(c.start) + ", " + human_size(size) +
		    ", changed permissions from " + printable(c.before.perms) + " to " + printable(c.after.perms);
	}
	return "";
}

std::vector<Mapping>
apply(const std::vector<Mapping> &map, const std::vector<Change> &changes)
{
	// The stretches cut out, and the mappings put in, each in address order.
	std::vector<std::pair<std::uint64_t, std::uint64_t>> cuts;
	std::vector<const Mapping *> put;
	for (const Change &c : changes) {
		if (c.kind == Kind::went || c.kind == Kind::shrank) {
			cuts.emplace_back(c.start, c.end);
			continue;
		}
		cuts.emplace_back(c.after.start, c.after.end);
		if (put.empty() || put.back()->start != c.after.start)
			put.push_back(&c.after);
	}
	std::sort(cuts.begin(), cuts.end());
	std::sort(put.begin(), put.end(), [](const Mapping *a, const Mapping *b) { return a->start < b->start; });

	std::vector<Mapping> out;
	out.reserve(map.size() + put.size());
	auto piece = [&](const Mapping &m, std::uint64_t from, std::uint64_t to) {
		Mapping kept = m;
		kept.start = from;
		kept.end = to;
		if (from != m.start || to != m.end)
			kept.line.clear();
		out.push_back(std::move(kept));
	};
	std::size_t k = 0;
	for (const Mapping &m : map) {
		while (k < cuts.size() && cuts[k].second <= m.start)
			++k;
		std::uint64_t at = m.start;
		for (std::size_t j = k; j < cuts.size() && cuts[j].first < m.end && at < m.end; ++j) {
			if (cuts[j].first > at)
				piece(m, at, cuts[j].first);
			at = std::max(at, cuts[j].second);
		}
		if (at < m.end)
			piece(m, at, m.end);
	}
	std::size_t from = out.size();
	for (const Mapping *m : put) {
		out.push_back(*m);
		out.back().line.clear();
	}
	std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
	    [](const Mapping &a, const Mapping &b) { return a.start < b.start; });
	return out;
}

std::vector<Mapping>
map_at(const Timeline &t, std::size_t k)
{
	std::vector<Mapping> map;
	for (std::size_t i = 0; i <= k && i < t.steps.size(); ++i)
		if (!t.steps[i].changes.empty())
			map = steps::apply(map, t.steps[i].changes);
	return map;
}

} // namespace steps
