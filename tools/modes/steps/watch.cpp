#include "modes/steps/steps.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>

#include "modes/steps/map_calls.h"
#include "modes/steps/words.h"
#include "proc/elf_file.h"
#include "proc/held_process.h"
#include "proc/map_query.h"
#include "proc/platform.h"
#include "process/breakpoint.h"
#include "process/stdio_log.h"
#include "render/text.h"

namespace steps {

namespace {

// The most of a map that is read at one step, and of a line that is kept.
constexpr std::size_t max_text = 256;

// A system call as the timeline shows it, from what it was given: a call
// that changes the map by its row, a line by what it wrote.
std::string
shown_call(std::string_view name, const Syscall &syscall, const Call_context &context)
{
	if (!writes_stdout(syscall))
		return shown_map_call(name, syscall, context);
	std::string n(name);
	const auto &a = syscall.args;
	if (!syscall.failed)
		return n + "(1, " + std::to_string(syscall.result) + " bytes)";
	return n + ((row_of(syscall).flags & syscall_kind::vectored) != 0 ? "(1, " + std::to_string(a[2]) + " buffers)"
	    : "(1, " + std::to_string(a[2]) + " bytes)");
}

// Whether task is a thread of pid's process.
bool
is_thread_of(pid_t pid, pid_t task)
{
	return access(platform::task_path(pid, task).c_str(), F_OK) == 0;
}

std::string
maps_text(pid_t pid)
{
	return platform::read(pid, platform::File::maps, max_map_bytes);
}

} // namespace

namespace {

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
	auto first_of_file = [&](pid_t pid, std::string_view name, const Syscall &syscall) {
		if ((name != "mmap" && name != "mmap2") || (syscall.args[3] & MAP_ANONYMOUS) != 0 ||
		    static_cast<int>(syscall.args[4]) < 0)
			return false;
		struct stat file {};
		std::string fd = platform::fd_path(pid, static_cast<int>(syscall.args[4]));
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
	command.syscall_kinds = syscall_kind::writes | syscall_kind::changes_map | syscall_kind::starts_task | syscall_kind::runs_program;
	command.at_syscall = [&](pid_t pid, const Syscall &syscall) {
		if (syscall.entering)
			return;
		const Syscall_row &row = row_of(syscall);
		if ((row.flags & syscall_kind::runs_program) != 0) {
			if (!syscall.failed)
				new_program(pid);
			return;
		}
		if ((row.flags & syscall_kind::starts_task) != 0) {
			if (!syscall.failed && syscall.result > 0 && !is_thread_of(pid, static_cast<pid_t>(syscall.result)) &&
			    t.children++ == 0)
				t.first_child_step = t.steps.size() + t.not_kept;
			return;
		}
		bool line = writes_stdout(syscall);
		if (!line && (row.flags & syscall_kind::changes_map) == 0)
			return;
		Step step;
		step.what = line ? Step::line : Step::call;
		step.name = row.name;
		step.shown = shown_call(row.name, syscall, {program_break, break_known, page});
		step.result = syscall.result;
		step.gives_address = (row.flags & syscall_kind::gives_address) != 0;
		step.failed = syscall.failed;
		if (syscall.failed)
			step.shown += " failed: " + std::string(std::strerror(static_cast<int>(-syscall.result)));
		if (line && !syscall.failed) {
			step.text = bytes_written(pid, syscall, max_text);
			if (step.text.size() > static_cast<std::uint64_t>(syscall.result))
				step.text.resize(static_cast<std::size_t>(syscall.result));
		}
		// A call's map is followed from what it changed, and the calling
		// thread's stack, which grows as it is used; a line's is read whole.
		std::vector<Stretch> stretches;
		if (!line)
			stretches = stretches_of(row.name, syscall, {program_break, break_known, page});
		if (!stretches.empty() || line)
			stretches.emplace_back(syscall.stack_pointer & ~(page - 1), (syscall.stack_pointer & ~(page - 1)) + page);
		if (row.name == "brk") {
			program_break = static_cast<std::uint64_t>(syscall.result);
			break_known = true;
		}
		step.matters = line || row.name == "brk" || (!syscall.failed && first_of_file(pid, row.name, syscall));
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
		// The model of the process at its exit, its map read once (as much of
		// it as of each step's), and parsed once.
		Held_reads reads;
		reads.map_limit = max_map_bytes - 1;
		reads.parse_map = false;
		Held_process held = read_held(pid, reads);
		exit_map = std::move(held.maps);
		t.final_map = lean(parse_maps(exit_map));
		t.exe = std::move(held.exe);
		t.exe_inode = held.exe_inode;
		Step step;
		step.what = Step::exit;
		step.matters = true;
		step.shown = "exit";
		if (std::optional<int> status = exiting_status(pid)) {
			int s = *status;
			step.shown = WIFSIGNALED(s) ? "killed by signal " + std::to_string(WTERMSIG(s))
			    : "exit(" + std::to_string(WEXITSTATUS(s)) + ")";
		}
		exit_step = std::move(step);
	};
	t.ended = run(command);
	if (exit_step) {
		exit_step->map_bytes = exit_map.size();
		exit_step->changes = diff(in_order(map), t.final_map);
		(void)commit(std::move(*exit_step), &t.final_map);
	}
	observe_end(t);
	return t;
}

void
observe_end(Timeline &t)
{
	Held_process held;
	held.exe = t.exe;
	held.exe_inode = t.exe_inode;
	held.map = t.final_map.empty() ? Held_process::Map::unread : Held_process::Map::read;
	held.lines = read_written(t.ended.out, Lines::report, 64);
	held.mappings = std::move(t.final_map);
	t.seen = observe(held);
	t.final_map = std::move(held.mappings);
}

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

} // namespace steps
