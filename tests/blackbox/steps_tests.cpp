// address_layout --steps, on the real program and against programs that do
// not behave: what the run's timeline shows, as the user and a script see it.
#include "blackbox.h"
#include "case_name.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "modes/place/layout.h"
#include "modes/steps/steps.h"
#include "render/text.h"

namespace {

using namespace report;
using ::operator<<;
using nlohmann::json;

class Steps : public LayoutToolTest {
protected:

	// The timeline of a run of the program, as --json gives it.
	json
	timeline(const std::string &program)
	{
		Ended ended = tool({"--steps", "--json", program});
		EXPECT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
		EXPECT_EQ(ended.err, "");
		json steps = json::parse(ended.out, nullptr, false);
		EXPECT_FALSE(steps.is_discarded()) << ended.out;
		return steps;
	}
};

// The steps at which the program wrote each line, in order.
std::vector<std::size_t>
line_steps(const json &timeline)
{
	std::vector<std::size_t> lines;
	for (std::size_t i = 0; i < timeline["steps"].size(); ++i)
		if (timeline["steps"][i]["what"] == "line")
			lines.push_back(i);
	return lines;
}

std::optional<std::size_t>
step_of(const json &timeline, const std::string &what)
{
	for (std::size_t i = 0; i < timeline["steps"].size(); ++i)
		if (timeline["steps"][i]["what"] == what)
			return i;
	return std::nullopt;
}

// An address as the JSON writes it, "0x" and upper-case hexadecimal.
std::uint64_t
address_of(const json &value)
{
	std::string text = value.get<std::string>();
	EXPECT_EQ(text.rfind("0x", 0), 0u) << text;
	EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 2), std::string::npos) << text;
	return std::stoull(text.substr(2), nullptr, 16);
}

Mapping
mapping_of(const json &m)
{
	return {address_of(m["start"]), address_of(m["end"]), m["perms"], m["name"], m["inode"], ""};
}

// The map at each step, rebuilt as the man page tells a reader of the JSON
// to: the first step's mappings, then each step's changes in turn, a change
// that went or shrank cutting its stretch out, any other putting its
// mapping over all that mapping's range.
std::vector<std::vector<Mapping>>
maps_of(const json &timeline)
{
	std::map<std::uint64_t, Mapping> map;
	auto cut = [&](std::uint64_t start, std::uint64_t end) {
		std::vector<Mapping> left;
		for (auto it = map.begin(); it != map.end();) {
			Mapping m = it->second;
			if (m.end <= start || m.start >= end) {
				++it;
				continue;
			}
			it = map.erase(it);
			if (m.start < start)
				left.push_back({m.start, start, m.perms, m.name, m.inode, ""});
			if (m.end > end)
				left.push_back({end, m.end, m.perms, m.name, m.inode, ""});
		}
		for (const Mapping &m : left)
			map[m.start] = m;
	};
	std::vector<std::vector<Mapping>> maps;
	for (std::size_t i = 0; i < timeline["steps"].size(); ++i) {
		const json &step = timeline["steps"][i];
		if (i == 0)
			for (const json &m : step["mappings"])
				map[address_of(m["start"])] = mapping_of(m);
		else
			for (const json &c : step["changes"]) {
				if (c["kind"] == "went" || c["kind"] == "shrank") {
					cut(address_of(c["start"]), address_of(c["end"]));
					continue;
				}
				Mapping m = mapping_of(c);
				m.start = address_of(c["mapping"]["start"]);
				m.end = address_of(c["mapping"]["end"]);
				cut(m.start, m.end);
				map[m.start] = m;
			}
		std::vector<Mapping> now;
		for (const auto &[start, m] : map)
			now.push_back(m);
		maps.push_back(now);
	}
	return maps;
}

bool
has_heap(const std::vector<Mapping> &map)
{
	return std::any_of(map.begin(), map.end(), [](const Mapping &m) { return m.name == "[heap]"; });
}

// The first step at which [heap] appeared, and by which call.
std::optional<std::size_t>
heap_born(const json &timeline)
{
	for (std::size_t i = 0; i < timeline["steps"].size(); ++i)
		for (const json &c : timeline["steps"][i]["changes"])
			if (c["kind"] == "appeared" && c["name"] == "[heap]")
				return i;
	return std::nullopt;
}

// The six lines, as written at their steps, read as a report.
addresses
report_of(const json &timeline)
{
	std::string written;
	for (std::size_t i : line_steps(timeline))
		written += timeline["steps"][i]["text"].get<std::string>();
	addresses a{};
	EXPECT_EQ(parse(written, a, options.line_end, options.pointer_bytes), "") << written;
	return a;
}

// Where the heap is born and what it holds: with the C library's own
// allocator, brk makes [heap] between the STATIC DATA line and the first
// HEAP line (in a static program, the C library's start-up has made it
// before main), and the second HEAP line needs no new mapping.
TEST_F(Steps, TheHeapIsBornByBrkAndTheSecondBlockNeedsNoNewMapping)
{
	json t = timeline(options.program);
	std::vector<std::size_t> lines = line_steps(t);
	ASSERT_EQ(lines.size(), std::size_t{report::lines}) << t.dump(1);
	for (std::size_t i = 0; i < report::lines; ++i) {
		std::string text = t["steps"][lines[i]]["text"];
		EXPECT_EQ(text.rfind(std::string(labels[i]) + ": 0x", 0), 0u) << "line " << i + 1 << ": " << text;
	}
	addresses a = report_of(t);

	std::optional<std::size_t> main = step_of(t, "main");
	ASSERT_TRUE(main.has_value()) << "main's start was not marked: " << t["main"];
	EXPECT_LT(*main, lines[text]);
	EXPECT_EQ(address_of(t["main"]["address"]), a[text]) << "the breakpoint was not at main";
	EXPECT_EQ(t["steps"].back()["shown"], "exit(42)");
	EXPECT_EQ(t["steps"][0]["what"], "exec");

	if (options.sanitized)
		GTEST_SKIP() << "AddressSanitizer's allocator keeps its blocks in mappings of its own";
	std::vector<std::vector<Mapping>> maps = maps_of(t);
	std::optional<std::size_t> born = heap_born(t);
	ASSERT_TRUE(born.has_value()) << "[heap] never appeared";
	EXPECT_EQ(t["steps"][*born]["call"], "brk");
	if (statically_linked()) {
		EXPECT_LT(*born, *main);
	} else {
		EXPECT_FALSE(has_heap(maps[lines[text]])) << "at the TEXT line";
		EXPECT_FALSE(has_heap(maps[lines[static_data]])) << "at the STATIC DATA line";
		EXPECT_TRUE(has_heap(maps[lines[heap_1]])) << "at the first HEAP line";
		EXPECT_GT(*born, lines[static_data]);
		EXPECT_LT(*born, lines[heap_1]);
	}
	for (std::size_t i = lines[heap_1] + 1; i <= lines[heap_2]; ++i)
		EXPECT_EQ(t["steps"][i]["changes"].size(), 0u) << "between the HEAP lines: " << t["steps"][i];
	const std::vector<Mapping> &at_second = maps[lines[heap_2]];
	int heap_mapping = holding(at_second, a[heap_1]);
	ASSERT_GE(heap_mapping, 0);
	EXPECT_EQ(at_second[static_cast<std::size_t>(heap_mapping)].name, "[heap]");
	EXPECT_EQ(holding(at_second, a[heap_2]), heap_mapping);
}

// What a reader rebuilds from the changes is the kernel's map: at the exit
// step, the map the kernel gave as the program was about to exit, with the
// same stretches, permissions and names.
TEST_F(Steps, TheMapRebuiltFromTheChangesIsTheKernels)
{
	json t = timeline(options.program);
	ASSERT_FALSE(t["steps"].empty());
	ASSERT_EQ(t["steps"].back()["what"], "exit");
	std::vector<std::vector<Mapping>> maps = maps_of(t);
	auto stretches = [](const std::vector<Mapping> &map) {
		std::map<std::uint64_t, std::string> at;   // where each stretch starts: what holds it
		for (const Mapping &m : map)
			at[m.start] = hex_range(m.start, m.end) + " " + m.perms + " " + m.name;
		return at;
	};
	std::vector<Mapping> final_map;
	for (const json &m : t["final_map"])
		final_map.push_back(mapping_of(m));
	EXPECT_EQ(stretches(maps.back()), stretches(final_map));
	// and the first step's mappings are what its changes made of nothing
	std::size_t appeared = 0;
	for (const json &c : t["steps"][0]["changes"])
		appeared += c["kind"] == "appeared";
	EXPECT_EQ(appeared, t["steps"][0]["changes"].size());
	EXPECT_FALSE(t["steps"][0]["mappings"].empty());
	for (std::size_t i = 1; i < t["steps"].size(); ++i)
		EXPECT_FALSE(t["steps"][i].contains("mappings")) << "step " << i + 1 << " repeats its map";
}

// The dynamic loader protects what it has relocated with mprotect: each is
// a step, which changes the map's permissions.
TEST_F(Steps, MprotectIsAStep)
{
	json t = timeline(options.program);
	bool protected_something = false;
	for (const json &step : t["steps"])
		if (step["call"] == "mprotect")
			for (const json &c : step["changes"])
				protected_something = protected_something || c["kind"] == "permissions";
	EXPECT_TRUE(protected_something) << t.dump(1).substr(0, 4000);
}

// A report written with writev has its six line steps, as --check counts
// its six writes.
TEST_F(Steps, LinesWrittenWithWritevAreSteps)
{
	json t = timeline(options.gallery + "/right_writev");
	std::vector<std::size_t> lines = line_steps(t);
	ASSERT_EQ(lines.size(), std::size_t{report::lines}) << t.dump(1).substr(0, 4000);
	for (std::size_t i = 0; i < lines.size(); ++i) {
		EXPECT_EQ(t["steps"][lines[i]]["call"], "writev");
		std::string text = t["steps"][lines[i]]["text"];
		EXPECT_EQ(text.rfind(std::string(labels[i]) + ": 0x", 0), 0u) << text;
	}
}

// A second thread that runs another program: the timeline goes on with that
// program, to its own end.
TEST_F(Steps, AnExecFromAnotherThreadGoesOn)
{
	std::string dir = options.hostile_report.substr(0, options.hostile_report.rfind('/') + 1);
	json t = timeline(hostile_program("exec '" + dir + "thread_execs' \"$PROGRAM\""));
	ASSERT_FALSE(t["steps"].empty());
	EXPECT_EQ(t["steps"].back()["shown"], "exit(42)") << t["steps"].back();
	std::size_t execs = 0, after_main = 0;
	bool main = false;
	for (const json &step : t["steps"]) {
		main = main || step["what"] == "main";
		execs += step["what"] == "exec";
		after_main += main && step["what"] == "exec";
	}
	EXPECT_EQ(execs, 3u) << "the shell, thread_execs and the program";
	EXPECT_EQ(after_main, 1u) << "the program was not run from thread_execs' thread";
	EXPECT_EQ(line_steps(t).size(), std::size_t{report::lines});
}

// The map each call's step follows from what the call changed is the
// kernel's, at every step, for each of the timeline's programs: with the
// whole map read at every step, and compared, none differs; and the
// timeline followed from the calls is the one read whole.
struct FollowCase {
	const char *name;
	const char *script;   // a script of hostile_program's
};

std::ostream &
operator<<(std::ostream &out, const FollowCase &c)
{
	return out << c.name;
}

class FollowedMap : public Steps, public testing::WithParamInterface<FollowCase> {};

TEST_P(FollowedMap, IsTheKernelsAtEveryStep)
{
	if (options.sanitized)
		GTEST_SKIP() << "AddressSanitizer marks its shadow with madvise, which splits mappings by no call the "
		                "timeline follows (it says so, and takes the kernel's map)";
	std::string dir = options.hostile_report.substr(0, options.hostile_report.rfind('/') + 1);
	Command command;
	command.argv = {hostile_program(std::string("GALLERY='") + options.gallery + "'; BESIDE='" + dir + "'\n" +
	    GetParam().script)};
	command.environment = traced_environment();
	command.no_randomisation = true;
	command.timeout = 60;
	steps::Limits every;
	every.checkpoint = 1;
	steps::Timeline whole = steps::watch(command, {}, every);
	ASSERT_EQ(whole.ended.error, "");
	ASSERT_FALSE(whole.steps.empty());
	if (whole.followed == 0)
		GTEST_SKIP() << "this kernel cannot be asked of a stretch of a map (PROCMAP_QUERY, Linux 6.11)";
	EXPECT_EQ(whole.unfollowed, std::vector<std::size_t>{}) << steps::text(whole);
	steps::Timeline followed = steps::watch(command);
	EXPECT_GT(followed.followed, 0u);
	EXPECT_EQ(followed.unfollowed, std::vector<std::size_t>{});
	EXPECT_EQ(steps::json(followed), steps::json(whole));
}

INSTANTIATE_TEST_SUITE_P(Steps, FollowedMap,
    testing::Values(FollowCase{"report", "exec \"$PROGRAM\""},
	FollowCase{"writev", "exec \"$GALLERY/right_writev\""},
	FollowCase{"threads", "exec \"$THREADS\""},
	FollowCase{"heap_by_mmap", "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=1 exec \"$PROGRAM\""},
	FollowCase{"another_thread_execs", "exec \"$BESIDE/thread_execs\" \"$PROGRAM\""},
	FollowCase{"through_a_shell", "sh -c 'exec \"$0\"' \"$PROGRAM\"; exit 42"}),
    CaseName());

struct LimitCase {
	const char *name;
	std::size_t steps;                // the most kept, or 0 for:
	std::size_t map_steps;            // the maps of so many steps, and half the next's
	const char *says;
};

class StepLimits : public Steps, public testing::WithParamInterface<LimitCase> {};

// Past a limit, the steps are counted but not kept: the first ones are
// kept, as many as the limit lets, and the rest are counted exactly.
TEST_P(StepLimits, KeepsTheFirstAndCountsTheRest)
{
	const LimitCase &c = GetParam();
	Command command;
	command.argv = {options.program};
	command.environment = traced_environment();
	command.no_randomisation = true;
	command.timeout = 60;
	// every map read whole, which the limit on the text counts
	steps::Limits whole;
	whole.checkpoint = 1;
	steps::Timeline all = steps::watch(command, {}, whole);
	ASSERT_TRUE(all.ended.exited_with(42)) << all.ended.describe();
	ASSERT_TRUE(all.limit.empty());
	ASSERT_GT(all.steps.size(), c.steps + c.map_steps + 1);

	steps::Limits limits = whole;
	std::size_t kept = c.steps;
	if (c.steps > 0) {
		limits.steps = c.steps;
	} else {
		limits.map_text = all.steps[c.map_steps].map_bytes / 2;
		for (std::size_t i = 0; i < c.map_steps; ++i)
			limits.map_text += all.steps[i].map_bytes;
		kept = c.map_steps;
	}
	steps::Timeline t = steps::watch(command, {}, limits);
	// past the limit, only the steps a lesson needs: each line, brk, the
	// exit, a file's first mapping
	std::vector<std::string> want, got;
	for (std::size_t i = 0; i < all.steps.size(); ++i)
		if (i < kept || all.steps[i].matters)
			want.push_back(all.steps[i].shown);
	for (const steps::Step &s : t.steps)
		got.push_back(s.shown);
	EXPECT_EQ(got, want);
	std::size_t lines = 0;
	for (const steps::Step &s : t.steps)
		lines += s.what == steps::Step::line;
	EXPECT_EQ(lines, std::size_t{report::lines}) << "every line is kept";
	EXPECT_EQ(t.steps.back().what, steps::Step::exit);
	std::size_t not_kept = all.steps.size() - want.size(), dropped = 0;
	EXPECT_EQ(t.not_kept, not_kept) << "the steps not kept were miscounted";
	for (const steps::Timeline::Dropped &d : t.dropped) {
		EXPECT_GE(d.after, kept) << "steps were dropped before the limit";
		dropped += d.steps;
	}
	EXPECT_EQ(dropped, not_kept) << "the steps dropped are not all said where";
	std::size_t map_text = 0;
	for (std::size_t i = 0; i < kept; ++i)
		map_text += t.steps[i].map_bytes;
	EXPECT_LE(map_text, limits.map_text);
	std::string text = steps::text(t);
	std::string says = c.says + std::to_string(not_kept) + " more were not\n";
	EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Steps, StepLimits,
    testing::Values(LimitCase{"steps", 5, 0, "only the first 5 steps were kept: "},
	LimitCase{"map_text", 0, 7, " in all were kept: "}),
    CaseName());

// A program that never ends: the first 1000 steps are kept, not one more,
// and the JSON ends as a whole document when its time is up.
TEST_F(Steps, AnEndlessRunKeepsItsFirstThousandSteps)
{
	Ended ended = tool({"--steps", "--json", "--timeout", "1", hostile_program("exec yes > /dev/null")});
	EXPECT_TRUE(ended.exited_with(1)) << ended.describe() << "\n" << ended.err;
	json t = json::parse(ended.out, nullptr, false);
	ASSERT_FALSE(t.is_discarded()) << ended.out.substr(ended.out.size() - std::min<std::size_t>(ended.out.size(), 2000));
	// its writes to stdout are lines, which a lesson needs: past the first
	// 1000 steps, up to 1000 of them more
	EXPECT_GE(t["steps"].size(), steps::max_steps);
	EXPECT_LE(t["steps"].size(), 2 * steps::max_steps);
	EXPECT_EQ(t["limit"], "the first 1000 steps");
	EXPECT_GT(t["not_kept"].get<std::size_t>(), 0u);
	for (std::size_t k = steps::max_steps; k < t["steps"].size(); ++k)
		EXPECT_TRUE(t["steps"][k]["what"] == "line" || t["steps"][k]["what"] == "exit") << t["steps"][k];
}

// Interrupted as it runs, the JSON written so far is ended as a whole
// document, and nothing of the program is left running, whichever of the
// signals that end the tool it is.
TEST_F(Steps, AnInterruptedRunEndsItsJson)
{
	for (const char *sig : {"INT", "TERM", "QUIT", "HUP"}) {
		Command command;
		command.argv = {"/bin/sh", "-c", std::string("\"$0\" --steps --json --timeout 30 \"$1\" & tool=$!; sleep 1; "
		    "kill -") + sig + " $tool; wait $tool", options.layout_tool, hostile_program("echo $$ > \"$DIR/child.pid\"; exec yes > /dev/null")};
		command.environment = traced_environment();
		command.timeout = 60;
		Ended ended = run(command);
		EXPECT_FALSE(ended.exited_with(0)) << sig;
		json t = json::parse(ended.out, nullptr, false);
		ASSERT_FALSE(t.is_discarded()) << sig << ": "
		    << ended.out.substr(ended.out.size() - std::min<std::size_t>(ended.out.size(), 2000));
		EXPECT_FALSE(t["steps"].empty()) << sig;
		EXPECT_TRUE(t.contains("final_map")) << sig;
		expect_no_child_left();
	}
}

// In words: the same timeline, each line where it was written, the heap's
// birth in the words, and the table at the end.
TEST_F(Steps, TheTimelineInWords)
{
	Ended ended = tool({"--steps", options.program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	EXPECT_EQ(ended.err, "");
	const std::string &out = ended.out;
	EXPECT_NE(out.find("main's start: marked by a breakpoint at 0x"), std::string::npos) << out;
	std::size_t at = out.find("main begins, at 0x");
	ASSERT_NE(at, std::string::npos) << out;
	for (std::size_t i = 0; i < report::lines; ++i) {
		std::size_t next = out.find(": " + std::string(labels[i]) + ": 0x", at);
		EXPECT_NE(next, std::string::npos) << labels[i] << " not after the line before\n" << out;
		at = next == std::string::npos ? at : next + 1;
	}
	if (!options.sanitized && !statically_linked()) {
		EXPECT_NE(out.find("brk(+132.0 KiB): [heap] appeared at 0x"), std::string::npos) << out;
	}
	std::size_t end = out.find("The map as it was about to exit:\nline ");
	ASSERT_NE(end, std::string::npos) << out;
	EXPECT_NE(out.find("heap block to block (HEAP to HEAP)", end), std::string::npos) << out;
}

// One column a step, the line steps among them, as well-formed XML.
TEST_F(Steps, ThePictureHasAColumnForEachStep)
{
	if (find_program("xmllint").empty())
		GTEST_SKIP() << "xmllint (libxml2-utils) not found, to read the picture";
	std::string picture = scratch + "/steps.svg";
	Ended ended = tool({"--steps", "--json", "--svg", picture, options.program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	json t = json::parse(ended.out, nullptr, false);
	ASSERT_FALSE(t.is_discarded());
	std::string svg = read_file(picture);
	std::size_t columns = 0;
	for (std::size_t at = 0; (at = svg.find("rotate(-90)", at)) != std::string::npos; ++at)
		++columns;
	EXPECT_EQ(columns, std::min(t["steps"].size(), steps::max_columns));
	for (std::size_t i : line_steps(t)) {
		std::string text = t["steps"][i]["text"];
		EXPECT_NE(svg.find(">" + std::to_string(i + 1) + " " + text.substr(0, text.find(':')) + "<"),
		    std::string::npos) << "no column for step " << i + 1;
	}
	Launch lint;
	lint.argv = {"xmllint", "--noout", picture};
	Ended linted = run(lint);
	EXPECT_TRUE(linted.exited_with(0)) << linted.err;
}

// Another allocator preloaded (jemalloc) maps its arenas as the program
// starts: the HEAP lines lie in a mapping that was there before main, and
// no [heap] is ever made.
TEST_F(Steps, APreloadedAllocatorMapsItsArenasBeforeMain)
{
	if (options.sanitized || statically_linked())
		GTEST_SKIP() << "no allocator can be preloaded into this build of the program";
	std::string jemalloc;
	std::istringstream cache(output_of({"/sbin/ldconfig", "-p"}));
	for (std::string line; std::getline(cache, line) && jemalloc.empty();)
		if (line.find("libjemalloc.so.2 (") != std::string::npos && line.find("=> ") != std::string::npos)
			jemalloc = line.substr(line.find("=> ") + 3);
	if (jemalloc.empty())
		GTEST_SKIP() << "libjemalloc2 is not installed";

	Command command;
	command.argv = {options.program};
	command.environment = {"LD_PRELOAD=" + jemalloc};
	command.timeout = 30;
	steps::Timeline t = steps::watch(command);
	ASSERT_TRUE(t.ended.exited_with(42)) << t.ended.describe() << "\n" << t.ended.err;
	addresses a{};
	ASSERT_EQ(parse(t.ended.out, a), "") << t.ended.out;
	std::size_t main = 0;
	while (main < t.steps.size() && t.steps[main].what != steps::Step::main)
		++main;
	ASSERT_LT(main, t.steps.size()) << "main's start was not marked: " << t.main_note;

	bool loaded = false;
	for (std::size_t i = 0; i < main; ++i)
		for (const steps::Change &c : t.steps[i].changes)
			loaded = loaded || (c.kind == steps::Kind::appeared && c.after.name.find("libjemalloc") != std::string::npos);
	EXPECT_TRUE(loaded) << "jemalloc was not mapped before main";
	const std::vector<Mapping> at_main = steps::map_at(t, main);
	for (line i : {heap_1, heap_2}) {
		int k = holding(at_main, a[i]);
		ASSERT_GE(k, 0) << labels[i] << " lies in nothing mapped before main";
		EXPECT_EQ(at_main[static_cast<std::size_t>(k)].name, "") << "not an arena of jemalloc's";
	}
	std::vector<Mapping> map;
	for (const steps::Step &s : t.steps) {
		map = steps::apply(map, s.changes);
		EXPECT_FALSE(has_heap(map)) << "at " << s.shown;
	}
}

// The JSON says what ran and with which variables, as the text's header does.
TEST_F(Steps, TheJsonSaysWhatRanAndWithWhat)
{
	Ended ended = tool({"--steps", "--json", "--env", "LESSON=heap", options.program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	json t = json::parse(ended.out, nullptr, false);
	ASSERT_FALSE(t.is_discarded()) << ended.out;
	EXPECT_EQ(t["program"], options.program);
	EXPECT_EQ(t["environment"], json::array({"LESSON=heap"}));

	// its keys in their order, as a reader of the page takes them
	nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(ended.out);
	std::vector<std::string> keys;
	for (const auto &item : ordered.items())
		keys.push_back(item.key());
	EXPECT_EQ(keys, (std::vector<std::string>{"format", "kind", "program", "environment", "steps", "main", "not_kept",
	    "dropped", "limit", "not_followed", "final_map"}));
	EXPECT_EQ(t["kind"], "steps");
	// and written a step a line, as the steps were made: the start, each
	// step (after the first, behind a comma), the end
	std::vector<std::string> lines;
	std::istringstream text(ended.out);
	for (std::string line; std::getline(text, line);)
		lines.push_back(line);
	ASSERT_EQ(lines.size(), t["steps"].size() + 2);
	EXPECT_EQ(lines.front().rfind("{\"format\":", 0), 0u) << lines.front();
	for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
		json step = json::parse(lines[i].substr(i == 1 ? 0 : 1), nullptr, false);
		ASSERT_FALSE(step.is_discarded()) << lines[i];
		EXPECT_EQ(step, t["steps"][i - 1]);
	}
	EXPECT_EQ(lines.back().rfind("],\"main\":", 0), 0u) << lines.back().substr(0, 200);
}

// A program that runs another once its main has begun: its main step and
// the header keep its own main's address, whatever the next program has.
TEST_F(Steps, AProgramThatRunsAnotherKeepsItsMain)
{
	std::string program = options.hostile_report.substr(0, options.hostile_report.rfind('/') + 1) + "execs_a_shell";
	json t = timeline(program);
	std::optional<std::size_t> main = step_of(t, "main");
	ASSERT_TRUE(main.has_value()) << "main's start was not marked: " << t["main"];
	ASSERT_TRUE(t["main"]["address"].is_string()) << t["main"];
	char address[32];
	(void)std::snprintf(address, sizeof address, "0x%" PRIx64, address_of(t["main"]["address"]));
	EXPECT_EQ(t["steps"][*main]["shown"], std::string("main begins, at ") + address);
	std::size_t execs = 0;
	for (std::size_t i = *main; i < t["steps"].size(); ++i)
		execs += t["steps"][i]["what"] == "exec";
	EXPECT_EQ(execs, 1u) << "the shell was not run after main";

	// in words, in a run of its own
	Ended ended = tool({"--steps", program});
	const std::string marked = "main's start: marked by a breakpoint at 0x";
	std::size_t at = ended.out.find(marked);
	ASSERT_NE(at, std::string::npos) << ended.out.substr(0, 2000);
	at += marked.size() - 2;
	std::string its = ended.out.substr(at, ended.out.find('\n', at) - at);
	EXPECT_NE(ended.out.find("  main begins, at " + its + "\n"), std::string::npos) << ended.out.substr(0, 4000);
}

// The process a program starts is not followed, and the note that says so
// names the step after which it was started: the line written just before.
TEST_F(Steps, TheNoteOnAProcessStartedNamesTheStepBeforeIt)
{
	std::string program = options.hostile_report.substr(0, options.hostile_report.rfind('/') + 1) + "forks_after_a_line";
	json t = timeline(program);
	std::optional<std::size_t> before;
	for (std::size_t i = 0; i < t["steps"].size(); ++i)
		if (t["steps"][i]["what"] == "line" && t["steps"][i]["text"] == "BEFORE: 0x1\n")
			before = i + 1;   // steps are numbered from 1
	ASSERT_TRUE(before.has_value()) << t.dump().substr(0, 4000);
	ASSERT_EQ(t["not_followed"].size(), 1u) << t["not_followed"];
	std::string note = t["not_followed"][0];
	EXPECT_NE(note.find("1 process that it started (the first after step " + std::to_string(*before) + ")"),
	    std::string::npos) << note;

	// Past the steps it keeps, those it only counted are counted in too.
	Ended ended = tool({"--steps", "--json", "--env", "MANY=1", program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	t = json::parse(ended.out, nullptr, false);
	ASSERT_FALSE(t.is_discarded()) << ended.out.substr(0, 4000);
	ASSERT_GT(t["not_kept"].get<std::size_t>(), 0u) << "the limit on steps was not reached";
	ASSERT_EQ(t["not_followed"].size(), 1u) << t["not_followed"];
	note = t["not_followed"][0];
	std::size_t at = note.find("the first after step ");
	ASSERT_NE(at, std::string::npos) << note;
	EXPECT_GT(std::stoul(note.substr(at + 21)), 1100u) << note;
}

// A timeline or a picture that cannot be written is status 1, said once.
TEST_F(Steps, OutputThatCannotBeWrittenFails)
{
	struct {
		const char *shell;   // runs the tool as $0 on the program as $1
		const char *says;
	} const cases[] = {{"exec \"$0\" --steps \"$1\" > /dev/full", "cannot write the timeline: No space"},
	    {"exec \"$0\" --steps --json \"$1\" > /dev/full", "cannot write the timeline: No space"},
	    {"exec \"$0\" --steps --svg /dev/full \"$1\" > /dev/null", "cannot write \"/dev/full\""}};
	for (const auto &c : cases) {
		Command command;
		command.argv = {"/bin/sh", "-c", c.shell, options.layout_tool, options.program};
		command.environment = traced_environment();
		command.timeout = 60;
		Ended ended = run(command);
		EXPECT_TRUE(ended.exited_with(1)) << c.shell << ": " << ended.describe() << "\n" << ended.err;
		EXPECT_NE(ended.err.find(c.says), std::string::npos) << c.shell << ": " << ended.err;
		EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
	}
}


class HostileSteps : public Steps, public testing::WithParamInterface<HostileCase> {};

// Whatever the program does, the timeline of what was seen is written, the
// tool ends in time with one line for what went wrong, and leaves nothing
// of it running.
TEST_P(HostileSteps, BoundedAndNothingLeftRunning)
{
	const HostileCase &c = GetParam();
	if (std::string(c.script).find("strip") != std::string::npos && find_program("strip").empty())
		GTEST_SKIP() << "strip (binutils) not found";
	// Not a measure of speed: well past its --timeout, on the slowest build
	// of a loaded machine, it would have hung. A traced run's time is the
	// program's own, less its stops, so that a run that makes system calls
	// without end is ended at 20 times its timeout at the latest.
	double limit = 30;
	for (std::size_t k = 0; k + 1 < c.args.size(); ++k)
		if (c.args[k] == "--timeout")
			limit = std::max(limit, 20 * std::stod(c.args[k + 1]) + 5);
	timeout = std::max(timeout, limit + 5);
	std::vector<std::string> args = c.args;
	args.push_back(hostile_program(c.script));
	Ended ended = tool(args);

	EXPECT_LT(seconds, limit) << "it took too long";
	EXPECT_LT(ended.out.size(), steps::max_map_text * 3 / 2) << "the timeline is not bounded";
	expect_hostile(ended, c);
}

INSTANTIATE_TEST_SUITE_P(Steps, HostileSteps,
    testing::Values(
	HostileCase{"endless_system_calls", "echo $$ > \"$DIR/child.pid\"; exec yes > /dev/null",
	    {"--steps", "--timeout", "3"}, 1, "did not exit within 3 s", "only the first 1000 steps were kept"},
	HostileCase{"endless_system_calls_as_json", "echo $$ > \"$DIR/child.pid\"; exec yes > /dev/null",
	    {"--steps", "--json", "--timeout", "1"}, 1, "did not exit within 1 s",
	    "\"not_kept\":"},
	HostileCase{"forks", "sleep 1000 & echo $! > \"$DIR/child.pid\"; exec \"$PROGRAM\"", {"--steps"}, 0,
	    "", "main begins, at 0x"},
	// what the timeline does not follow, it says
	HostileCase{"starts_a_process", "sleep 1000 & echo $! > \"$DIR/child.pid\"; exec \"$PROGRAM\"", {"--steps"},
	    0, "", "\nnot followed: 1 process that it started (the first after step "},
	HostileCase{"stops_itself", "kill -STOP $$; exec \"$PROGRAM\"", {"--steps"}, 0,
	    "", "\nnot kept: 1 signal to stop it (SIGSTOP and the like); a traced program goes on\n"},
	HostileCase{"stripped", "strip -o \"$DIR/stripped\" \"$PROGRAM\"; exec \"$DIR/stripped\"", {"--steps"}, 0,
	    "", "main's start: not marked: its file has no symbol table"},
	HostileCase{"killed_after_its_report", "exec \"$HOSTILE\"", {"--steps"}, 1, "was killed by signal 6",
	    "killed by signal 6"},
	HostileCase{"not_a_report", "exit 3", {"--steps"}, 0, "", "exit(3)"},
	HostileCase{"stdout_closed", "exec >&-; exec \"$PROGRAM\"", {"--steps"}, 0,
	    "", " bytes) failed: Bad file descriptor\n"},
	HostileCase{"traps_itself", "kill -TRAP $$; exec \"$PROGRAM\"", {"--steps"}, 1, "was killed by signal 5",
	    "killed by signal 5"},
	HostileCase{"with_runs", "exit 0", {"--steps", "--runs", "3"}, 2, "--steps does not go with --runs", ""}),
    CaseName());

} // namespace
