#include "modes/steps/steps.h"

#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/user.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <optional>
#include <set>
#include <type_traits>


#include "proc/elf_file.h"
#include "proc/map_query.h"
#include "process/breakpoint.h"
#include "process/output_watch.h"
#include "render/json.h"
#include "render/svg.h"
#include "render/text.h"

namespace steps {

namespace {

// The most of a map that is read at one step, and of a line that is kept.
constexpr std::size_t max_text = 256;

std::string
hex(std::uint64_t value)
{
	return ::hex(value, "0x%" PRIx64);
}

std::string
name_of(const Mapping &m)
{
	return m.name.empty() ? "(anonymous)" : printable(m.name);
}

bool
same(const Mapping &a, const Mapping &b)
{
	return a.perms == b.perms && a.name == b.name && a.inode == b.inode;
}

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

std::string
protection(std::uint64_t prot)
{
	std::string p = "---";
	if (prot & PROT_READ)
		p[0] = 'r';
	if (prot & PROT_WRITE)
		p[1] = 'w';
	if (prot & PROT_EXEC)
		p[2] = 'x';
	return p;
}

std::string
signed_size(std::uint64_t from, std::uint64_t to)
{
	return (to >= from ? "+" : "-") + human_size(to >= from ? to - from : from - to);
}

// A system call as the timeline shows it, from what it was given.
std::string
shown_call(std::string_view name, const Syscall &call, std::uint64_t break_before, bool break_known)
{
	const auto &a = call.args;
	std::string n(name);
	if (name == "brk")
		return a[0] == 0 ? "brk(0)" : break_known ? "brk(" + signed_size(break_before, a[0]) + ")"
		    : "brk(" + hex(a[0]) + ")";
	if (name == "mmap" || name == "mmap2" || name == "munmap")
		return n + "(" + human_size(a[1]) + ")";
	if (name == "mremap")
		return n + "(" + human_size(a[1]) + " to " + human_size(a[2]) + ")";
	if (name == "mprotect")
		return n + "(" + human_size(a[1]) + ", " + protection(a[2]) + ")";
	if (writes_stdout(call)) {
		if (!call.failed)
			return n + "(1, " + std::to_string(call.result) + " bytes)";
		return n + ((row_of(call).flags & call::vectored) != 0 ? "(1, " + std::to_string(a[2]) + " buffers)"
		    : "(1, " + std::to_string(a[2]) + " bytes)");
	}
	return n;
}

// Whether task is a thread of pid's process.
bool
is_thread_of(pid_t pid, pid_t task)
{
	return access(("/proc/" + std::to_string(pid) + "/task/" + std::to_string(task)).c_str(), F_OK) == 0;
}

// A map as the timeline keeps it: without the kernel's lines, which no step
// shows.
std::vector<Mapping>
lean(std::vector<Mapping> map)
{
	for (Mapping &m : map)
		std::string().swap(m.line);
	return map;
}

std::string
maps_text(pid_t pid)
{
	return read_file("/proc/" + std::to_string(pid) + "/maps", max_map_bytes);
}

const char *
kind_name(Kind kind)
{
	switch (kind) {
	case Kind::appeared: return "appeared";
	case Kind::grew: return "grew";
	case Kind::shrank: return "shrank";
	case Kind::went: return "went";
	case Kind::permissions: return "permissions";
	}
	return "";
}

const char *
what_name(Step::What what)
{
	switch (what) {
	case Step::exec: return "exec";
	case Step::call: return "call";
	case Step::main: return "main";
	case Step::line: return "line";
	case Step::exit: return "exit";
	}
	return "";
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

std::string
one_line(std::string text)
{
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	return printable(text);
}

// A column's heading: what the step was, in a few words.
std::string
heading(const Step &s)
{
	std::string said = s.what == Step::line ? one_line(s.text.substr(0, s.text.find(':')))
	    : s.what == Step::main ? "main" : s.shown;
	return said.size() > 26 ? std::string(first_bytes(said, 25)) + "…" : said;
}

// The mapping of a map that holds address, or nullptr.
const Mapping *
at(const std::vector<Mapping> &map, std::uint64_t address)
{
	auto after = std::upper_bound(map.begin(), map.end(), address,
	    [](std::uint64_t a, const Mapping &m) { return a < m.start; });
	if (after == map.begin() || (after - 1)->end <= address)
		return nullptr;
	return &*(after - 1);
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

namespace {

// A stretch of addresses a call changed, [from, to).
using Stretch = std::pair<std::uint64_t, std::uint64_t>;

// The stretches a call that changes the map names, rounded out to pages;
// none where it names none that can be told (shmat's size, say).
std::vector<Stretch>
stretches_of(const Syscall &call, const Call_row &row, std::uint64_t break_before, bool break_known,
    std::uint64_t page)
{
	std::vector<Stretch> out;
	auto add = [&](std::uint64_t from, std::uint64_t length) {
		std::uint64_t lo = from & ~(page - 1), hi = from + length;
		if (hi < from)
			return;   // wraps: not a stretch
		hi = (hi + page - 1) & ~(page - 1);
		out.emplace_back(lo, std::max(hi, lo + page));
	};
	std::uint64_t result = static_cast<std::uint64_t>(call.result);
	if (row.name == "brk") {
		if (!break_known)
			return {};
		std::uint64_t lo = std::min(break_before, result), hi = std::max(break_before, result);
		add(lo, hi - lo);
	} else if (row.name == "mmap" || row.name == "mmap2") {
		if (call.failed)
			return {};
		add(result, call.args[1]);
	} else if (row.name == "munmap" || row.name == "mprotect" || row.name == "pkey_mprotect") {
		add(call.args[0], call.args[1]);
	} else if (row.name == "mremap") {
		add(call.args[0], call.args[1]);
		if (!call.failed)
			add(result, call.args[2]);
	}
	return out;
}

// A map by where each mapping starts, which a call's changes are put in
// at the cost of the mappings they touch, whatever the map's size.
using Map_by_start = std::map<std::uint64_t, Mapping>;

Map_by_start
by_start(const std::vector<Mapping> &map)
{
	Map_by_start out;
	for (const Mapping &m : map)
		out.emplace_hint(out.end(), m.start, m);
	return out;
}

std::vector<Mapping>
in_order(const Map_by_start &map)
{
	std::vector<Mapping> out;
	out.reserve(map.size());
	for (const auto &[start, m] : map)
		out.push_back(m);
	return out;
}

// The first mapping of map that ends above lo.
Map_by_start::iterator
first_above(Map_by_start &map, std::uint64_t lo)
{
	auto at = map.upper_bound(lo);
	if (at != map.begin() && std::prev(at)->second.end > lo)
		--at;
	return at;
}

// The map after a call, made of the map before it (in place) and what the
// kernel says of the stretches it changed: each stretch's mappings put over
// all the range they and it cover. What changed; nullopt, and the map left
// as it was, where the kernel did not answer. Costs a query for each
// mapping of the stretches, and log n in the map for each it touches.
std::optional<std::vector<Change>>
follow(Map_by_start &map, const std::vector<Stretch> &stretches, const Map_query &query)
{
	std::vector<std::vector<Mapping>> told;
	std::vector<Stretch> regions;
	for (auto [from, to] : stretches) {
		std::optional<std::vector<Mapping>> now = query.around(from, to);
		if (!now)
			return std::nullopt;
		std::uint64_t lo = from, hi = to;
		if (!now->empty()) {
			lo = std::min(lo, now->front().start);
			hi = std::max(hi, now->back().end);
		}
		regions.emplace_back(lo, hi);
		told.push_back(std::move(*now));
	}
	// What changed lies in the regions asked of: the mappings of either map
	// there, compared.
	auto within = [&]() {
		Map_by_start part;
		for (const Stretch &region : regions)
			for (auto m = first_above(map, region.first); m != map.end() && m->first < region.second; ++m)
				part.emplace(m->first, m->second);
		return in_order(part);
	};
	std::vector<Mapping> before = within();
	for (std::size_t r = 0; r < regions.size(); ++r) {
		std::uint64_t lo = regions[r].first, hi = regions[r].second;
		auto first = first_above(map, lo);
		auto last = first;
		while (last != map.end() && last->first < hi)
			++last;
		std::vector<Mapping> in;
		if (first != last && first->second.start < lo) {
			in.push_back(first->second);
			in.back().end = lo;   // what lies below the stretch stays
		}
		for (Mapping &m : told[r])
			in.push_back(std::move(m));
		if (first != last && std::prev(last)->second.end > hi) {
			in.push_back(std::prev(last)->second);
			in.back().start = hi;
		}
		map.erase(first, last);
		for (Mapping &m : in) {
			std::uint64_t start = m.start;
			map.insert_or_assign(start, std::move(m));
		}
	}
	return diff(before, within());
}

} // namespace

Timeline
watch(Command command, const std::function<bool(const Timeline &)> &kept, Limits limits)
{
	Timeline t;
	t.program = command.argv.empty() ? "" : command.argv[0];
	t.environment = command.environment;
	Breakpoint breakpoint;
	std::size_t map_text_kept = 0;
	std::uint64_t program_break = 0;
	bool break_known = false;
	Map_by_start map;           // the map at the last step kept
	pid_t group = 0;            // the program's process group, to end it
	bool ending = false;
	std::unique_ptr<Map_query> query;   // of the program it runs now
	std::size_t since_whole = 0;        // steps kept since the whole map was read
	long page_size = sysconf(_SC_PAGESIZE);
	std::uint64_t page = page_size > 0 ? static_cast<std::uint64_t>(page_size) : 4096;

	// Past the limit, the steps that a lesson needs are still kept, up to
	// limits of their own: each line, brk, main, exec,
	// the exit and the first mapping of each file. The ones dropped between
	// them are counted where they were.
	std::size_t lesson_kept = 0, lesson_text = 0;
	auto drop = [&] {
		++t.not_kept;
		if (t.dropped.empty() || t.dropped.back().after != t.steps.size())
			t.dropped.push_back({t.steps.size(), 0});
		++t.dropped.back().steps;
	};
	auto within_lesson = [&](const Step &step) {
		return step.matters && lesson_kept < limits.lesson_steps && lesson_text + step.map_bytes <= limits.lesson_map_text;
	};
	// Keeps a step with its changes and the map after them, unless a limit
	// was reached; whether it was kept.
	// now: the map after it, where it is not map already (followed there).
	auto commit = [&](Step step, std::vector<Mapping> *now) {
		if (t.limit.empty() && (t.steps.size() >= limits.steps || map_text_kept + step.map_bytes > limits.map_text))
			t.limit = t.steps.size() >= limits.steps ? "the first " + std::to_string(limits.steps) + " steps"
			    : "the steps whose maps came to " + human_size(limits.map_text) + " in all";
		if (!t.limit.empty()) {
			if (!within_lesson(step)) {
				drop();
				return false;
			}
			++lesson_kept;
			lesson_text += step.map_bytes;
		} else {
			map_text_kept += step.map_bytes;
		}
		if (t.steps.empty() && now != nullptr)
			t.first_map = *now;
		if (now != nullptr)
			map = by_start(*now);
		t.steps.push_back(std::move(step));
		if (kept && !ending && !kept(t)) {
			// what the steps are written to is gone: nothing more is worth watching
			ending = true;
			if (group > 0)
				(void)kill(-group, SIGKILL);
		}
		return true;
	};
	// A step whose map is followed from the stretches it changed (a call's),
	// or, at the first step, every so many, and where there are none, read
	// whole; where both are had, they are compared. After steps that were
	// dropped, the map kept is not the one before this step: it is read whole.
	auto keep = [&](pid_t pid, Step step, const std::vector<Stretch> &stretches = {}, bool whole = true) {
		if ((!t.limit.empty() || t.steps.size() >= limits.steps) && !(step.matters && within_lesson(step))) {
			commit(std::move(step), nullptr);
			return;
		}
		bool stale = !t.dropped.empty() && t.dropped.back().after == t.steps.size();
		whole = whole || stale;
		// map is followed in place: it is the last step's again where this
		// one is read whole, and it differs
		std::vector<Mapping> last = whole || since_whole + 1 >= limits.checkpoint ? in_order(map) : std::vector<Mapping>{};
		std::optional<std::vector<Change>> followed;
		if (!stretches.empty() && !t.steps.empty() && !stale && query && query->usable())
			followed = follow(map, stretches, *query);
		whole = whole || !followed || since_whole + 1 >= limits.checkpoint;
		if (!whole) {
			step.changes = std::move(*followed);
			++t.followed;
			if (commit(std::move(step), nullptr))
				++since_whole;
			return;
		}
		if (!followed)
			last = in_order(map);
		std::string text = maps_text(pid);
		step.map_bytes = text.size();
		std::vector<Mapping> now = lean(parse_maps(text));
		bool alike = false;
		if (followed) {
			++t.followed;
			std::vector<Mapping> derived = in_order(map);
			alike = std::equal(derived.begin(), derived.end(), now.begin(), now.end(), same_mapping);
			if (!alike)
				t.unfollowed.push_back(t.steps.size() + t.not_kept + 1);
		}
		// Where the kernel's map is the one followed, so are the changes;
		// else (and where every step is read whole, to hold the two apart)
		// they are the kernel's maps' difference.
		step.changes = alike && limits.checkpoint > 1 ? std::move(*followed) : diff(last, now);
		if (commit(std::move(step), &now))
			since_whole = 0;
	};
	// The files mapped so far, by device and inode: a step that maps one
	// for the first time is one the lesson needs.
	std::set<std::pair<std::uint64_t, std::uint64_t>> files_mapped;
	auto first_of_file = [&](pid_t pid, std::string_view name, const Syscall &call) {
		if ((name != "mmap" && name != "mmap2") || (call.args[3] & MAP_ANONYMOUS) != 0 ||
		    static_cast<int>(call.args[4]) < 0)
			return false;
		struct stat file {};
		std::string fd = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(static_cast<int>(call.args[4]));
		if (stat(fd.c_str(), &file) != 0)
			return false;
		return files_mapped.insert({file.st_dev, file.st_ino}).second;
	};
	bool marked = false;
	// The end as the kernel told it last: a thread that runs another program
	// ends the others first, and the process goes on.
	std::optional<Step> exit_step;
	std::string exit_map;
	auto new_program = [&](pid_t pid) {
		if (group == 0)
			group = getpgid(pid);
		exit_step.reset();
		// The header tells of the first program whose main was marked, or
		// else why the last one's was not; each main step tells its own.
		std::string note = breakpoint.plant_at_main(pid);
		if (!marked) {
			t.main_note = note;
			t.main_address = note.empty() ? breakpoint.address : 0;
		}
		marked = marked || note.empty();
		break_known = false;
		query = std::make_unique<Map_query>(pid);
		Step step;
		step.what = Step::exec;
		step.shown = step.name = "execve";
		step.matters = true;
		keep(pid, std::move(step));
	};

	command.at_exec = new_program;
	command.syscall_kinds = call::writes | call::changes_map | call::starts_task | call::runs_program;
	command.at_syscall = [&](pid_t pid, const Syscall &call) {
		if (call.entering)
			return;
		const Call_row &row = row_of(call);
		if ((row.flags & call::runs_program) != 0) {
			if (!call.failed)
				new_program(pid);
			return;
		}
		if ((row.flags & call::starts_task) != 0) {
			if (!call.failed && call.result > 0 && !is_thread_of(pid, static_cast<pid_t>(call.result)) &&
			    t.children++ == 0)
				t.first_child_step = t.steps.size() + t.not_kept;
			return;
		}
		bool line = writes_stdout(call);
		if (!line && (row.flags & call::changes_map) == 0)
			return;
		Step step;
		step.what = line ? Step::line : Step::call;
		step.name = row.name;
		step.shown = shown_call(row.name, call, program_break, break_known);
		step.result = call.result;
		step.gives_address = (row.flags & call::gives_address) != 0;
		step.failed = call.failed;
		if (call.failed)
			step.shown += " failed: " + std::string(std::strerror(static_cast<int>(-call.result)));
		if (line && !call.failed) {
			step.text = bytes_written(pid, call, max_text);
			if (step.text.size() > static_cast<std::uint64_t>(call.result))
				step.text.resize(static_cast<std::size_t>(call.result));
		}
		// A call's map is followed from what it changed, and the calling
		// thread's stack, which grows as it is used; a line's is read whole.
		std::vector<Stretch> stretches;
		if (!line)
			stretches = stretches_of(call, row, program_break, break_known, page);
		if (!stretches.empty() || line)
			stretches.emplace_back(call.stack_pointer & ~(page - 1), (call.stack_pointer & ~(page - 1)) + page);
		if (row.name == "brk") {
			program_break = static_cast<std::uint64_t>(call.result);
			break_known = true;
		}
		step.matters = line || row.name == "brk" || (!call.failed && first_of_file(pid, row.name, call));
		keep(pid, std::move(step), stretches, line || stretches.empty());
	};
	command.at_trap = [&](pid_t pid) {
		if (!breakpoint.reached(pid))
			return false;
		Step step;
		step.what = Step::main;
		step.shown = "main begins, at " + hex(breakpoint.address);
		step.matters = true;
		keep(pid, std::move(step));
		return true;
	};
	command.at_signal = [&](pid_t, int sig) {
		if (sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU)
			++t.stops;
	};
	command.at_exit = [&](pid_t pid) {
		exit_map = maps_text(pid);
		t.final_map = lean(parse_maps(exit_map));
		Proc_view view = read_proc(pid, 0);
		t.exe = std::move(view.exe);
		t.exe_inode = view.exe_inode;
		Step step;
		step.what = Step::exit;
		step.matters = true;
		step.shown = "exit";
		unsigned long status = 0;
		if (ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &status) == 0) {
			int s = static_cast<int>(status);
			step.shown = WIFSIGNALED(s) ? "killed by signal " + std::to_string(WTERMSIG(s))
			    : "exit(" + std::to_string(WEXITSTATUS(s)) + ")";
		}
		exit_step = std::move(step);
	};
	t.ended = run(command);
	if (exit_step) {
		exit_step->map_bytes = exit_map.size();
		std::vector<Mapping> now = lean(parse_maps(exit_map));
		exit_step->changes = diff(in_order(map), now);
		(void)commit(std::move(*exit_step), &now);
	}
	return t;
}

namespace {

// The most columns of a line of the timeline, as the table and the study keep.
constexpr std::size_t width = line_columns;

// A line of the timeline within width, what does not fit on lines below it;
// a size is never parted from its unit.
void
put(std::ostream &out, std::string line, std::size_t indent)
{
	for (const char *unit : {" bytes", " KiB", " MiB", " GiB", " TiB", " PiB", " EiB"})
		for (std::size_t at = 0; (at = line.find(unit, at)) != std::string::npos; ++at)
			line[at] = '\x1f';
	for (const std::string &l : wrapped(line, width, std::string(indent, ' ')))
		out << l << "\n";
}

} // namespace

std::string
text(const Timeline &t)
{
	std::ostringstream out;
	if (t.main_note.empty())
		put(out, "main's start: marked by a breakpoint at " + hex(t.main_address), 4);
	else
		put(out, "main's start: not marked: " + t.main_note, 4);
	out << "\n";
	for (std::size_t i = 0; i < t.steps.size(); ++i) {
		const Step &s = t.steps[i];
		std::string line = padded(std::to_string(i + 1), 4, true) + "  " + s.shown;
		if (s.what == Step::line && !s.failed)
			line += ": " + one_line(s.text);
		if (s.changes.size() == 1)
			line += (s.what == Step::line || s.what == Step::main ? "; " : ": ") + describe(s.changes[0]);
		else if (s.changes.empty() && s.what == Step::call)
			line += ": the map did not change";
		put(out, line, 10);
		if (s.changes.size() > 1)
			for (const Change &c : s.changes)
				put(out, "        " + describe(c), 10);
	}
	if (!t.limit.empty()) {
		out << "\nonly " << t.limit << " were kept: " << t.not_kept << " more were not\n";
		if (t.dropped.size() > 0 && t.dropped.size() <= 20)
			for (const Timeline::Dropped &d : t.dropped)
				out << "    " << d.steps << " not kept after step " << d.after << "\n";
		else if (!t.dropped.empty())
			out << "    in " << t.dropped.size() << " stretches; the JSON says where\n";
	}
	for (const std::string &note : notes(t))
		put(out, "\n" + note, 4);

	out << "\nThe map as it was about to exit:\n";
	Observation seen = observe(t.ended.out, t.final_map, t.exe, t.exe_inode, Lines::report, 64);
	if (t.final_map.empty()) {
		out << "(it was not seen)\n";
	} else if (seen.placed()) {
		out << table(seen.layout);
	} else {
		for (const Mapping &m : t.final_map)
			put(out, hex(m.start) + "-" + hex(m.end) + " " + printable(m.perms) + " " + name_of(m), 4);
	}
	return out.str();
}

namespace {

render::json::value
mapping_json(const Mapping &m)
{
	return {{"start", render::json::address(m.start)}, {"end", render::json::address(m.end)}, {"perms", m.perms},
	    {"name", m.name}, {"inode", m.inode},
	    {"shade", render::svg::shade(render::svg::kind_of(m.name, m.perms)).name}};
}

render::json::value
map_json(const std::vector<Mapping> &mappings)
{
	render::json::value out = render::json::value::array();
	for (const Mapping &m : mappings)
		out.push_back(mapping_json(m));
	return out;
}

// A piece of a document: its text without the newline that dump() ends it with.
std::string
piece(const render::json::value &value)
{
	std::string text = render::json::dump(value);
	text.pop_back();
	return text;
}

} // namespace

std::vector<std::string>
notes(const Timeline &t)
{
	std::vector<std::string> said;
	if (t.children > 0)
		said.push_back("not followed: " + std::to_string(t.children) + (t.children == 1 ? " process" : " processes") +
		    " that it started (the first after step " + std::to_string(t.first_child_step) +
		    "), each with a map of its own");
	if (t.stops > 0)
		said.push_back("not kept: " + std::to_string(t.stops) + " signal" + (t.stops == 1 ? "" : "s") +
		    " to stop it (SIGSTOP and the like); a traced program goes on");
	if (!t.unfollowed.empty())
		said.push_back("not as its calls told: the map at " + std::to_string(t.unfollowed.size()) +
		    (t.unfollowed.size() == 1 ? " step" : " steps") + " (the first: step " + std::to_string(t.unfollowed[0]) +
		    "), which changed where no call it made said; taken from the kernel's");
	return said;
}

std::string
json_start(const Timeline &t)
{
	render::json::value head = render::json::document("steps");
	head["program"] = t.program;
	head["environment"] = t.environment;
	std::string text = piece(head);
	text.pop_back();   // the closing brace: the steps follow
	return text + ",\"steps\":[\n";
}

std::string
json_step(const Timeline &t, std::size_t k)
{
	const Step &s = t.steps[k];
	render::json::value step = {{"step", k + 1}, {"what", what_name(s.what)}, {"call", s.name}, {"shown", s.shown}};
	if (s.what == Step::call || s.what == Step::line) {
		// an address that a call gives is one, as every address is
		step["result"] = s.gives_address && !s.failed
		    ? render::json::address(static_cast<std::uint64_t>(s.result)) : render::json::value(s.result);
		step["failed"] = s.failed;
	}
	if (s.what == Step::line)
		step["text"] = s.text;
	// The changes, which may be many (the first step after steps not kept
	// holds all of theirs), are written one at a time where a mark holds
	// their place.
	step["changes"] = "\x01";
	if (k == 0)
		step["mappings"] = map_json(t.first_map.empty() ? steps::apply({}, s.changes) : t.first_map);
	std::string head = piece(step), changes = "[";
	for (const Change &c : s.changes) {
		bool gone = c.kind == Kind::went || c.kind == Kind::shrank;
		const Mapping &m = gone ? c.before : c.after;
		render::json::value change = {{"kind", kind_name(c.kind)}, {"start", render::json::address(c.start)},
		    {"end", render::json::address(c.end)}, {"name", m.name}, {"perms", m.perms}, {"inode", m.inode}};
		if (c.kind == Kind::permissions)
			change["perms_before"] = c.before.perms;
		if (c.kind == Kind::grew || c.kind == Kind::shrank)
			change["size_now"] = c.size;
		if (!gone)
			change["mapping"] = {{"start", render::json::address(c.after.start)},
			    {"end", render::json::address(c.after.end)}};
		change["said"] = describe(c);
		// the kind of mapping, as the pictures colour it
		change["shade"] = render::svg::shade(render::svg::kind_of(m.name, m.perms)).name;
		changes += (changes.size() > 1 ? "," : "") + piece(change);
	}
	changes += "]";
	const std::string mark = "\"changes\":\"\\u0001\"";
	std::size_t at = head.find(mark);
	return (k == 0 ? "" : ",") + head.substr(0, at) + "\"changes\":" + changes + head.substr(at + mark.size()) + "\n";
}

std::string
json_end(const Timeline &t)
{
	render::json::value end;
	end["main"] = t.main_note.empty() ? render::json::value({{"address", render::json::address(t.main_address)}})
	    : render::json::value({{"address", nullptr}, {"not_marked", t.main_note}});
	end["not_kept"] = t.not_kept;
	end["dropped"] = render::json::value::array();
	for (const Timeline::Dropped &d : t.dropped)
		end["dropped"].push_back({{"after_step", d.after}, {"steps", d.steps}});
	end["limit"] = t.limit.empty() ? render::json::value() : render::json::value(t.limit);
	end["not_followed"] = notes(t);
	end["final_map"] = render::json::value::array();
	std::string text = piece(end);
	// the map, which may be large, a mapping at a time into its array
	text.erase(text.size() - 3);   // "[]}"
	for (std::size_t i = 0; i < t.final_map.size(); ++i)
		text += (i == 0 ? "[" : ",") + piece(mapping_json(t.final_map[i]));
	return "]," + text.substr(1) + (t.final_map.empty() ? "[" : "") + "]}\n";
}

void
json(std::string &text, const Timeline &t)
{
	text += json_start(t);
	for (std::size_t k = 0; k < t.steps.size(); ++k)
		text += json_step(t, k);
	text += json_end(t);
}

std::string
json(const Timeline &t)
{
	std::string out;
	json(out, t);
	return out;
}

std::string
svg(const Timeline &t)
{
	// The columns: every step, or where there are too many, some spread evenly.
	std::vector<std::size_t> columns;
	std::size_t n = t.steps.size();
	for (std::size_t k = 0; k < std::min(n, max_columns); ++k)
		columns.push_back(n <= max_columns ? k : k * (n - 1) / (max_columns - 1));

	// The maps at the columns, rebuilt from the changes one step after
	// another: one map at a time is held.
	auto replay = [&](const std::function<void(std::size_t, const std::vector<Mapping> &)> &at_column) {
		std::vector<Mapping> map;
		for (std::size_t k = 0, j = 0; k < n && j < columns.size(); ++k) {
			if (!t.steps[k].changes.empty())
				map = steps::apply(map, t.steps[k].changes);
			for (; j < columns.size() && columns[j] == k; ++j)
				at_column(j, map);
		}
	};

	// The rows: stretches of addresses mapped at some step, over which every
	// column's map is the same; too many are drawn a few to a row.
	std::vector<std::uint64_t> bounds;
	std::vector<std::pair<std::uint64_t, std::uint64_t>> mapped;   // at some column, joined
	replay([&](std::size_t, const std::vector<Mapping> &map) {
		std::vector<std::uint64_t> these, all;
		std::vector<std::pair<std::uint64_t, std::uint64_t>> spans, joined;
		for (const Mapping &m : map) {
			these.push_back(m.start);
			these.push_back(m.end);
			spans.emplace_back(m.start, m.end);
		}
		std::sort(these.begin(), these.end());
		std::merge(bounds.begin(), bounds.end(), these.begin(), these.end(), std::back_inserter(all));
		all.erase(std::unique(all.begin(), all.end()), all.end());
		bounds.swap(all);
		std::sort(spans.begin(), spans.end());
		std::merge(mapped.begin(), mapped.end(), spans.begin(), spans.end(), std::back_inserter(joined));
		mapped.clear();
		for (const auto &span : joined)
			if (!mapped.empty() && span.first <= mapped.back().second)
				mapped.back().second = std::max(mapped.back().second, span.second);
			else
				mapped.push_back(span);
	});
	auto is_mapped = [&](std::uint64_t address) {
		auto after = std::upper_bound(mapped.begin(), mapped.end(), address,
		    [](std::uint64_t a, const std::pair<std::uint64_t, std::uint64_t> &span) { return a < span.first; });
		return after != mapped.begin() && address < (after - 1)->second;
	};
	struct Row {
		std::uint64_t start, end;
	};
	std::vector<Row> stretches;
	for (std::size_t k = 0; k + 1 < bounds.size(); ++k)
		if (is_mapped(bounds[k]))
			stretches.push_back({bounds[k], bounds[k + 1]});
	std::size_t per_row = std::max<std::size_t>(1, (stretches.size() + max_rows - 1) / max_rows);
	std::vector<Row> rows;
	for (std::size_t k = 0; k < stretches.size(); k += per_row)
		rows.push_back({stretches[k].start, stretches[std::min(stretches.size(), k + per_row) - 1].end});
	std::reverse(rows.begin(), rows.end());   // high addresses at the top

	// What holds the start of each row at each column.
	std::vector<std::vector<std::optional<Mapping>>> cells(rows.size(),
	    std::vector<std::optional<Mapping>>(columns.size()));
	replay([&](std::size_t j, const std::vector<Mapping> &map) {
		for (std::size_t r = 0; r < rows.size(); ++r)
			if (const Mapping *m = at(map, rows[r].start))
				cells[r][j] = Mapping{m->start, m->end, m->perms, m->name, m->inode, ""};
	});

	const int left = 10, label_w = 420, row_h = 14, gap_h = 8, head_h = 185, top = 40;
	const int col_w = static_cast<int>(std::clamp<std::size_t>(1600 / std::max<std::size_t>(columns.size(), 1), 8, 24));
	const int grid_x = left + label_w;
	std::vector<int> row_y;
	int y = top + head_h;
	for (std::size_t r = 0; r < rows.size(); ++r) {
		if (r > 0 && rows[r].end != rows[r - 1].start)
			y += gap_h;
		row_y.push_back(y);
		y += row_h;
	}
	int width = grid_x + col_w * static_cast<int>(columns.size()) + 20, height = y + 60;

	std::ostringstream out;
	std::string title = "The address space at each step of the run (high addresses at the top)";
	if (n > columns.size())
		title += ": " + std::to_string(columns.size()) + " of its " + std::to_string(n) + " steps, spread evenly";
	if (per_row > 1)
		title += "; up to " + std::to_string(per_row) + " stretches a row";
	out << render::svg::start(std::max(width, 900), height, 11) << render::svg::title(left, 22, title);
	for (std::size_t j = 0; j < columns.size(); ++j) {
		int x = grid_x + col_w * static_cast<int>(j) + col_w / 2 + 4;
		const Step &s = t.steps[columns[j]];
		out << "<text transform=\"translate(" << x << "," << top + head_h - 6 << ") rotate(-90)\""
		    << (s.what == Step::line || s.what == Step::main ? " fill=\"#900\" font-weight=\"bold\"" : "") << ">"
		    << columns[j] + 1 << " " << xml(heading(s)) << "</text>\n";
	}
	for (std::size_t r = 0; r < rows.size(); ++r) {
		// named after what holds it last
		const Mapping *named = nullptr;
		for (std::size_t j = columns.size(); j-- > 0 && named == nullptr;)
			named = cells[r][j] ? &*cells[r][j] : nullptr;
		std::string name = named != nullptr ? name_of(*named) : "";
		if (name.size() > 30)
			name = cut(name, 29, true);
		out << "<text x=\"" << left << "\" y=\"" << row_y[r] + 11 << "\">" << hex(rows[r].start) << " "
		    << padded(human_size(rows[r].end - rows[r].start), 10) << " " << xml(name) << "</text>\n";
		const Mapping *before = nullptr;
		for (std::size_t j = 0; j < columns.size(); ++j) {
			const Mapping *m = cells[r][j] ? &*cells[r][j] : nullptr;
			bool changed = j > 0 && (m == nullptr) != (before == nullptr);
			changed = changed || (m != nullptr && before != nullptr && !same(*m, *before));
			before = m;
			int x = grid_x + col_w * static_cast<int>(j);
			if (m == nullptr && !changed)
				continue;
			out << "<rect x=\"" << x + 1 << "\" y=\"" << row_y[r] + 1 << "\" width=\"" << col_w - 2
			    << "\" height=\"" << row_h - 2 << "\" fill=\""
			    << (m != nullptr ? render::svg::shade(render::svg::kind_of(m->name, m->perms)).fill : "white") << "\""
			    << (changed ? " stroke=\"#000\" stroke-width=\"1.5\"" : "") << "/>\n";
		}
	}
	int legend_y = y + 28;
	int x = left;
	out << render::svg::legend(x, legend_y - 10, 11);
	out << "<rect x=\"" << x << "\" y=\"" << legend_y - 10
	    << "\" width=\"12\" height=\"12\" fill=\"white\" stroke=\"#000\" stroke-width=\"1.5\"/><text x=\"" << x + 16
	    << "\" y=\"" << legend_y << "\">changed at that step</text>\n"
	    << render::svg::end;
	return out.str();
}

} // namespace steps
