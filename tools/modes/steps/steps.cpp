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
#include <sstream>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "proc/elf_file.h"
#include "process/output_watch.h"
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
	if (name == "write")
		return n + "(1, " + std::to_string(call.failed ? a[2] : static_cast<std::uint64_t>(call.result)) +
		    " bytes)";
	return n;
}

bool
changes_the_map(std::string_view name)
{
	for (std::string_view n : {"brk", "mmap", "mmap2", "munmap", "mremap", "mprotect"})
		if (name == n)
			return true;
	return false;
}

// The bytes a write of the child's gave, up to max_text of them.
std::string
written(pid_t pid, std::uint64_t address, std::uint64_t count)
{
	return read_memory(pid, address, static_cast<std::size_t>(std::min<std::uint64_t>(count, max_text)));
}

// A breakpoint at one address of the child: the first byte of its code
// there replaced with a trap, and put back once it is reached.
class Breakpoint {
public:
	// Plants it at main of the program pid now runs; "" or why it is not.
	std::string
	plant_at_main(pid_t pid)
	{
		planted = false;
		std::string exe = "/proc/" + std::to_string(pid) + "/exe";
		Elf_file file = read_elf(exe, {"main"});
		if (!file.error.empty())
			return "its file cannot be read as ELF (" + file.error + ")";
		if (!file.has_symbol_table)
			return "its file has no symbol table";
		auto main = file.symbols.find("main");
		if (main == file.symbols.end())
			return "its symbol table has no main";
		std::optional<std::uint64_t> bias = load_bias(pid, file);
		if (!bias)
			return "where its file was loaded cannot be read";
		address = *bias + main->second;
#if defined(__x86_64__) || defined(__i386__)
		errno = 0;
		saved = ptrace(PTRACE_PEEKTEXT, pid, at(), nullptr);
		long trap = static_cast<long>((static_cast<unsigned long>(saved) & ~0xFFul) | 0xCC);   // int3
		if (errno != 0 || ptrace(PTRACE_POKETEXT, pid, at(), trap) != 0)
			return "its code at main cannot be written (" + std::string(std::strerror(errno)) + ")";
		planted = true;
		return "";
#else
		return "this build of address_layout sets no breakpoints on this machine";
#endif
	}

	// At a SIGTRAP: whether it was this breakpoint's, which is then taken
	// away and the child set back to run main's first instruction.
	bool
	reached(pid_t pid)
	{
		if (!planted)
			return false;
#if defined(__x86_64__) || defined(__i386__)
		user_regs_struct regs;
		if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
			return false;
#if defined(__x86_64__)
		auto &ip = regs.rip;
#else
		auto &ip = regs.eip;
#endif
		// after the trap, the instruction pointer is past its one byte
		if (static_cast<std::uint64_t>(static_cast<unsigned long>(ip)) != address + 1)
			return false;
		ip = static_cast<std::remove_reference_t<decltype(ip)>>(address);
		if (ptrace(PTRACE_POKETEXT, pid, at(), saved) != 0 || ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0)
			return false;
		planted = false;
		return true;
#else
		(void)pid;
		return false;
#endif
	}

	std::uint64_t address = 0;

private:
	void *
	at() const
	{
		return reinterpret_cast<void *>(static_cast<std::uintptr_t>(address));
	}


	bool planted = false;
	long saved = 0;
};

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

Timeline
watch(Command command)
{
	Timeline t;
	t.program = command.argv.empty() ? "" : command.argv[0];
	t.environment = command.environment;
	Breakpoint breakpoint;
	std::size_t map_text_kept = 0;
	std::uint64_t program_break = 0;
	bool break_known = false;

	auto maps_of = [](pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/maps", max_map_bytes); };
	auto keep = [&](pid_t pid, Step step) {
		if (!t.limit.empty()) {
			++t.not_kept;
			return;
		}
		std::string maps = t.steps.size() < max_steps ? maps_of(pid) : "";
		if (t.steps.size() >= max_steps || map_text_kept + maps.size() > max_map_text) {
			t.limit = t.steps.size() >= max_steps ? "the first " + std::to_string(max_steps) + " steps"
			    : "the steps whose maps came to " + human_size(max_map_text) + " in all";
			++t.not_kept;
			return;
		}
		map_text_kept += maps.size();
		step.mappings = parse_maps(maps);
		step.changes = diff(t.steps.empty() ? std::vector<Mapping>() : t.steps.back().mappings, step.mappings);
		t.steps.push_back(std::move(step));
	};
	bool marked = false;
	auto new_program = [&](pid_t pid) {
		// The header tells of the first program whose main was marked, or
		// else why the last one's was not; each main step tells its own.
		std::string note = breakpoint.plant_at_main(pid);
		if (!marked) {
			t.main_note = note;
			t.main_address = note.empty() ? breakpoint.address : 0;
		}
		marked = marked || note.empty();
		break_known = false;
		Step step;
		step.what = Step::exec;
		step.shown = step.name = "execve";
		keep(pid, std::move(step));
	};

	command.at_exec = new_program;
	command.at_syscall = [&](pid_t pid, const Syscall &call) {
		if (call.entering)
			return;
		std::string_view name = name_of(call);
		if (name == "execve") {
			if (!call.failed)
				new_program(pid);
			return;
		}
		bool line = name == "write" && call.args[0] == 1;
		if (!line && !changes_the_map(name))
			return;
		Step step;
		step.what = line ? Step::line : Step::call;
		step.name = name;
		step.shown = shown_call(name, call, program_break, break_known);
		step.result = call.result;
		step.failed = call.failed;
		if (call.failed)
			step.shown += " failed: " + std::string(std::strerror(static_cast<int>(-call.result)));
		if (line && !call.failed)
			step.text = written(pid, call.args[1], static_cast<std::uint64_t>(call.result));
		if (name == "brk") {
			program_break = static_cast<std::uint64_t>(call.result);
			break_known = true;
		}
		keep(pid, std::move(step));
	};
	command.at_trap = [&](pid_t pid) {
		if (!breakpoint.reached(pid))
			return false;
		Step step;
		step.what = Step::main;
		step.shown = "main begins, at " + hex(breakpoint.address);
		keep(pid, std::move(step));
		return true;
	};
	command.at_exit = [&](pid_t pid) {
		t.final_map = parse_maps(maps_of(pid));
		Proc_view view = read_proc(pid, 0);
		t.exe = std::move(view.exe);
		t.exe_inode = view.exe_inode;
		Step step;
		step.what = Step::exit;
		step.shown = "exit";
		unsigned long status = 0;
		if (ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &status) == 0) {
			int s = static_cast<int>(status);
			step.shown = WIFSIGNALED(s) ? "killed by signal " + std::to_string(WTERMSIG(s))
			    : "exit(" + std::to_string(WEXITSTATUS(s)) + ")";
		}
		keep(pid, std::move(step));
	};
	t.ended = run(command);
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
	if (!t.limit.empty())
		out << "\nonly " << t.limit << " were kept: " << t.not_kept << " more were not\n";

	out << "\nThe map as it was about to exit:\n";
	report::addresses addresses;
	if (t.final_map.empty()) {
		out << "(it was not seen)\n";
	} else if (t.ended.out.size() <= report::max_bytes && report::parse(t.ended.out, addresses).empty() &&
	    text_in_program(join(addresses, t.final_map), t.exe, t.exe_inode)) {
		out << table(join(addresses, t.final_map));
	} else {
		for (const Mapping &m : t.final_map)
			put(out, hex(m.start) + "-" + hex(m.end) + " " + printable(m.perms) + " " + name_of(m), 4);
	}
	return out.str();
}

std::string
json(const Timeline &t)
{
	using nlohmann::ordered_json;
	auto map = [](const std::vector<Mapping> &mappings) {
		ordered_json out = ordered_json::array();
		for (const Mapping &m : mappings)
			out.push_back({{"start", m.start}, {"end", m.end}, {"perms", m.perms}, {"name", m.name},
			    {"inode", m.inode}});
		return out;
	};
	ordered_json out;
	out["program"] = t.program;
	out["environment"] = t.environment;
	out["main"] = t.main_note.empty() ? ordered_json({{"address", t.main_address}})
	    : ordered_json({{"address", nullptr}, {"not_marked", t.main_note}});
	out["steps"] = ordered_json::array();
	for (std::size_t i = 0; i < t.steps.size(); ++i) {
		const Step &s = t.steps[i];
		ordered_json step = {{"step", i + 1}, {"what", what_name(s.what)}, {"call", s.name}, {"shown", s.shown}};
		if (s.what == Step::call || s.what == Step::line) {
			step["result"] = s.result;
			step["failed"] = s.failed;
		}
		if (s.what == Step::line)
			step["text"] = s.text;
		step["changes"] = ordered_json::array();
		for (const Change &c : s.changes) {
			const Mapping &m = c.kind == Kind::went || c.kind == Kind::shrank ? c.before : c.after;
			ordered_json change = {{"kind", kind_name(c.kind)}, {"start", c.start}, {"end", c.end},
			    {"name", m.name}, {"perms", m.perms}};
			if (c.kind == Kind::permissions)
				change["perms_before"] = c.before.perms;
			if (c.kind == Kind::grew || c.kind == Kind::shrank)
				change["size_now"] = c.size;
			change["said"] = describe(c);
			step["changes"].push_back(change);
		}
		step["mappings"] = map(s.mappings);
		out["steps"].push_back(step);
	}
	out["not_kept"] = t.not_kept;
	out["limit"] = t.limit.empty() ? ordered_json() : ordered_json(t.limit);
	out["final_map"] = map(t.final_map);
	return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string
svg(const Timeline &t)
{
	// The columns: every step, or where there are too many, some spread evenly.
	std::vector<std::size_t> columns;
	std::size_t n = t.steps.size();
	for (std::size_t k = 0; k < std::min(n, max_columns); ++k)
		columns.push_back(n <= max_columns ? k : k * (n - 1) / (max_columns - 1));

	// The rows: stretches of addresses mapped at some step, over which every
	// column's map is the same; too many are drawn a few to a row.
	std::vector<std::uint64_t> bounds;
	for (std::size_t k : columns)
		for (const Mapping &m : t.steps[k].mappings) {
			bounds.push_back(m.start);
			bounds.push_back(m.end);
		}
	std::sort(bounds.begin(), bounds.end());
	bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
	struct Row {
		std::uint64_t start, end;
	};
	std::vector<Row> stretches;
	for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
		bool mapped = false;
		for (std::size_t c : columns)
			mapped = mapped || at(t.steps[c].mappings, bounds[k]) != nullptr;
		if (mapped)
			stretches.push_back({bounds[k], bounds[k + 1]});
	}
	std::size_t per_row = std::max<std::size_t>(1, (stretches.size() + max_rows - 1) / max_rows);
	std::vector<Row> rows;
	for (std::size_t k = 0; k < stretches.size(); k += per_row)
		rows.push_back({stretches[k].start, stretches[std::min(stretches.size(), k + per_row) - 1].end});
	std::reverse(rows.begin(), rows.end());   // high addresses at the top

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
	out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
	    << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << std::max(width, 900) << "\" height=\"" << height
	    << "\" font-family=\"monospace\" font-size=\"11\">\n"
	    << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
	    << "<text x=\"" << left << "\" y=\"22\" font-size=\"15\" font-weight=\"bold\">"
	    << "The address space at each step of the run (high addresses at the top)";
	if (n > columns.size())
		out << ": " << columns.size() << " of its " << n << " steps, spread evenly";
	if (per_row > 1)
		out << "; up to " << per_row << " stretches a row";
	out << "</text>\n";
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
			named = at(t.steps[columns[j]].mappings, rows[r].start);
		std::string name = named != nullptr ? name_of(*named) : "";
		if (name.size() > 30) {
			std::size_t cut = name.size() - 29;
			while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
				++cut;
			name = "…" + name.substr(cut);
		}
		out << "<text x=\"" << left << "\" y=\"" << row_y[r] + 11 << "\">" << hex(rows[r].start) << " "
		    << padded(human_size(rows[r].end - rows[r].start), 10) << " " << xml(name) << "</text>\n";
		const Mapping *before = nullptr;
		for (std::size_t j = 0; j < columns.size(); ++j) {
			const Mapping *m = at(t.steps[columns[j]].mappings, rows[r].start);
			bool changed = j > 0 && (m == nullptr) != (before == nullptr);
			changed = changed || (m != nullptr && before != nullptr && !same(*m, *before));
			before = m;
			int x = grid_x + col_w * static_cast<int>(j);
			if (m == nullptr && !changed)
				continue;
			out << "<rect x=\"" << x + 1 << "\" y=\"" << row_y[r] + 1 << "\" width=\"" << col_w - 2
			    << "\" height=\"" << row_h - 2 << "\" fill=\"" << (m != nullptr ? render::svg::shade(render::svg::kind_of(m->name, m->perms)).fill : "white") << "\""
			    << (changed ? " stroke=\"#000\" stroke-width=\"1.5\"" : "") << "/>\n";
		}
	}
	int legend_y = y + 28;
	int x = left;
	out << render::svg::legend(x, legend_y - 10, 11);
	out << "<rect x=\"" << x << "\" y=\"" << legend_y - 10
	    << "\" width=\"12\" height=\"12\" fill=\"white\" stroke=\"#000\" stroke-width=\"1.5\"/><text x=\"" << x + 16
	    << "\" y=\"" << legend_y << "\">changed at that step</text>\n"
	    << "</svg>\n";
	return out.str();
}

} // namespace steps
