// The rules: each judges what the runs showed, and where it fails, says
// what was expected, what came, and the likely cause.
#include "modes/check/check_rules.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <tuple>

#include "modes/check/rule_table.h"
#include "modes/place/layout.h"

namespace check {

using namespace report;

// b - a with its sign.
std::string
step(std::uint64_t a, std::uint64_t b)
{
	// The operands are unsigned, so the smaller is always taken from the larger and the sign put
	// on by hand: from 0x1000 to 0x1010 gives "+" with 0x10, the other way "-" with 0x10. Equal
	// addresses give "+" with zero.
	return b >= a ? "+" + hex(b - a) : "-" + hex(a - b);
}

Finding
pass(const char *rule)
{
	// Sets no result, so a pass rests on the value a new Finding starts with; skip and fail set
	// theirs.
	Finding f;
	f.rule = rule;
	return f;
}

// An empty reason is allowed: judge replaces it, in its last loop, with the one that says there
// was no report.
Finding
skip(const char *rule, const std::string &reason)
{
	Finding f;
	f.rule = rule;
	f.result = Result::skip;
	f.reason = reason;
	return f;
}

Finding
fail(const char *rule, const std::string &expected, const std::string &came, const std::string &hint)
{
	Finding f;
	f.rule = rule;
	f.result = Result::fail;
	f.expected = expected;
	f.came = came;
	f.hint = hint;
	return f;
}

// Addresses of lines from a run; the lines must be there (the rules that
// call this need the report).
addresses
addresses_written(const Run &r)
{
	// Zeroed because the answer of lenient is dropped below: no element is left indeterminate even
	// if the lines cannot be read.
	addresses a{};
	(void)lenient(r.out, a);
	return a;
}

namespace {

std::string
how_it_ended(const Run &r)
{
	return r.what + ": it " + r.ended.describe();
}

// Whether the run was made, came to its end in time and left through an exit. Any exit status
// counts, not 42 alone; output_fails compares the status itself.
bool
exited(const Run &r)
{
	return r.ended.error.empty() && !r.ended.timed_out && WIFEXITED(r.ended.wait_status);
}

// The hint for a run that did not go on as it should, from how it ended.
std::string
ending_hint(const Run &r, const std::string &when)
{
	// Signals come first, as the last hint suits a run that exited by itself. SIGPIPE and SIGABRT
	// have hints of their own, and any other signal is told as a crash.
	if (WIFSIGNALED(r.ended.wait_status)) {
		int sig = WTERMSIG(r.ended.wait_status);
		if (sig == SIGPIPE)
			return "a write to a pipe whose reader has gone kills it with SIGPIPE: ignore SIGPIPE "
			       "(signal(SIGPIPE, SIG_IGN)), so that a lost line costs nothing else";
		if (sig == SIGABRT)
			return "it aborted " + when + " (C++'s new throws where memory runs out: new (std::nothrow), or malloc, gives the null address)";
		return "it crashed " + when + " (does it use what it was given, such as a null pointer?)";
	}
	return "it stops, or changes its status, " + when + ": the program looks at nothing, and goes on to exit 42";
}

// Why none of runs could be judged: each ended before its time, or was
// not made.
std::string
none_judged(const Observed &seen, const std::vector<Run> &runs)
{
	char limit[32];
	(void)std::snprintf(limit, sizeof limit, "%g s", seen.timeout);
	// Three passes rather than one, so that a run out of time anywhere in the list is told before
	// too many processes, and that before any other error, whatever the order of the runs.
	for (const Run &r : runs)
		if (r.ended.timed_out)
			return r.what + ", it did not end within " + limit + ", and was ended (see time)";
	for (const Run &r : runs)
		if (r.ended.too_many_processes)
			return r.what + ", it started too many processes, and was ended (see status)";
	for (const Run &r : runs)
		if (!r.ended.error.empty())
			return r.what + ": " + r.ended.error;
	return "none of its runs could be made";
}

// The first run whose lines came, in part, from another process: its own
// writes are not all that reached its stdout.
const Run *
lines_from_elsewhere(const Observed &seen)
{
	for (const Run &r : seen.plain) {
		// The comparison below needs the whole of what the process wrote: a run with no stops was
		// not watched, and a truncated log would look short though nothing came from elsewhere.
		if (!r.made || r.stops == 0 || r.watch.truncated || r.ended.timed_out || !r.ended.error.empty())
			continue;
		std::string own = r.watch.all();
		// Sizes are enough here: if 200 bytes reached stdout and the process wrote 120 of them,
		// the other 80 had another writer.
		if (own.size() < r.out.size())
			return &r;
	}
	// Null also where no run could be compared, so it is no proof that the process wrote its lines
	// itself.
	return nullptr;
}

Finding
form(const Observed &seen)
{
	std::vector<const Run *> runs;
	for (const Run &r : seen.plain)
		runs.push_back(&r);
	// With an allocation refused, what it wrote is judged where it wrote a
	// report at all: whether it did is the rule of its own.
	addresses a;
	for (const Run &r : seen.refused)
		if (lenient(r.out, a))
			runs.push_back(&r);
	// Counts the runs looked at, to tell a pass from a rule that had nothing to judge.
	std::size_t judged = 0;
	for (const Run *r : runs) {
		// Where out is not all that was written, a missing line could be lost evidence and not the
		// program's fault, so the run is passed over.
		if (!r->ended.error.empty() || r->ended.timed_out || !r->out_seen)
			continue;
		++judged;
		if (std::optional<Fault> f = form_fault(r->out, seen.pointer_bits))
			return fail("form", f->expected, r->what + ": " + f->came, f->hint);
	}
	// Comes after the form of the lines, since a child process can write a report in perfect form:
	// the text alone would pass.
	if (const Run *r = lines_from_elsewhere(seen)) {
		std::size_t all = static_cast<std::size_t>(std::count(r->out.begin(), r->out.end(), '\n'));
		std::string own = r->watch.all();
		std::size_t its = static_cast<std::size_t>(std::count(own.begin(), own.end(), '\n'));
		return fail("form", "six lines, written by the program's own process",
		    r->what + ": " + std::to_string(all) + " lines reached its stdout, " + std::to_string(its) + " of them from its process",
		    "the lines came from another process, one it started (fork, system, popen): the program writes its "
		    "report itself, from its one process");
	}
	return judged > 0 ? pass("form") : skip("form", none_judged(seen, seen.plain));
}

Finding
status(const Observed &seen)
{
	for (const Run &r : seen.plain) {
		// Asked before the test for errors below, which would pass over this run if its end was
		// also recorded as an error.
		if (r.ended.too_many_processes)
			return fail("status", "its end, as one process", r.what + ": it had more than " +
			    std::to_string(seen.max_running) + " processes of its own running at once, and was ended",
			    "it starts processes without end (fork in a loop?): the program is one process");
		if (!r.ended.error.empty() || r.ended.timed_out)
			continue;   // a run that could not be made here (no terminal?), or time's
		if (!r.ended.left_running.empty()) {
			std::string which;
			for (const std::string &p : r.ended.left_running)
				which += (which.empty() ? "" : ", ") + p;
			return fail("status", "its end, and nothing of it left running",
			    r.what + ": it exited, and left " + which + " running (ended by this tool)",
			    "it starts a process that outlives it (fork, daemon): the program is one process, which ends");
		}
		if (!r.ended.exited_with(42)) {
			addresses a_report;
			// The order of the cases matters: the two resource limits are signals too and must be
			// asked before the general crash, and WEXITSTATUS has a meaning only once a signal is
			// ruled out.
			std::string hint = WIFSIGNALED(r.ended.wait_status) && WTERMSIG(r.ended.wait_status) == SIGXFSZ
			    ? "it writes far more than six lines, to its stdout or to a file (" + (r.folder.empty() ? std::string("none left") : r.folder) +
				"), and was stopped at the limit on a file's size: the program writes its six lines and nothing else"
			    : WIFSIGNALED(r.ended.wait_status) && WTERMSIG(r.ended.wait_status) == SIGXCPU
			    ? "it used more than its time of the processor, and was stopped: it ends by itself, at once"
			    : WIFSIGNALED(r.ended.wait_status) ? "it crashed" + std::string(lenient(r.out, a_report) ? " after its six lines" : "") +
				": it " + r.ended.describe()
			    : WEXITSTATUS(r.ended.wait_status) == 0 ? "main returns 0 (or runs off its end): it returns 42"
								    : "main returns 42, and nothing exits with another status";
			return fail("status", "exit status 42", how_it_ended(r), hint);
		}
		// Reached only with exit status 42, so a crash is told by its ending and not by what it
		// left on stderr.
		if (!r.ended.err.empty())
			return fail("status", "nothing on stderr", r.what + ": stderr got " + render::quoted(r.ended.err, 80),
			    "it writes to its standard error: the program writes nothing but the six lines, on stdout");
		if (!r.folder.empty())
			return fail("status", "its working folder left as it was", r.what + ": " + r.folder,
			    "it writes, or removes, files: the program writes nothing but its six lines, on stdout");
		// (Where its lines came from another process, form tells of it.)
		if (r.ended.started_since_exec > 0 && lines_from_elsewhere(seen) == nullptr)
			return fail("status", "its end, as one process, which starts no other",
			    r.what + ": it started " + std::to_string(r.ended.started_since_exec) + " other process" +
				(r.ended.started_since_exec == 1 ? "" : "es") + ", and exited",
			    "it starts another process (fork, system, popen), even one that it waits for: the program "
			    "is one process");
	}
	return pass("status");
}

// The report with each run of hexadecimal digits as one #: what must be the
// same however it is run.
std::vector<std::string>
shape(const std::string &out)
{
	// Starts with one row and adds one at each newline, so text that ends in a newline has an
	// empty last row. Letters A to F in labels count as digits too: "HEAP: 0x1F" becomes "H#P:
	// #x#", which does no harm as both sides are treated alike.
	std::vector<std::string> rows(1);
	for (char c : out) {
		if (c == '\n') {
			rows.emplace_back();
		} else if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
			// A character that is no digit ends the run of digits, so the next digit starts a new
			// #.
			rows.back() += c;
		} else if (rows.back().empty() || rows.back().back() != '#') {
			// Reached only where the row does not already end in #, so 1F and 7FFF both come out
			// as one # and the length of an address does not matter.
			rows.back() += '#';
		}
	}
	return rows;
}

Finding
arguments(const Observed &seen)
{
	// The first plain run is the measure for all of these; judge calls this rule only when that
	// run wrote a report.
	const Run &plain = seen.plain[0];
	std::size_t judged = 0;
	for (const Run &r : seen.arguments) {
		if (r.ended.timed_out || !r.ended.error.empty())
			continue;
		++judged;
		const char *hint = "it looks at its arguments: whatever it is given, it does the same";
		// (Ended as it ends without them, by a crash say, is status's fault.)
		if (r.ended.wait_status != plain.ended.wait_status)
			return fail("arguments", "what it does with none: " + plain.ended.describe(), how_it_ended(r), hint);
		// Shapes are compared, not the text itself, because addresses may differ from run to run
		// while the rest of the lines must not.
		std::vector<std::string> with = shape(r.out), without = shape(plain.out);
		std::vector<std::string> rows;
		// Goes on to the longer of the two, so that lines added after the usual ones count as a
		// difference as well.
		for (std::size_t k = 0; k < std::max(with.size(), without.size()); ++k) {
			if (k < with.size() && k < without.size() && with[k] == without[k])
				continue;
			std::size_t line = 0, at = 0;
			for (; line < k && at != std::string::npos; ++line)
				at = r.out.find('\n', at) + 1;
			std::string came = k < with.size() - 1 || !with[k].empty()
			    ? "line " + std::to_string(k + 1) + " " + render::quoted(r.out.substr(at, r.out.find('\n', at) - at), 80)
			    : "no line " + std::to_string(k + 1);
			return fail("arguments", "the same lines as with none", r.what + ": " + came, hint);
		}
	}
	// Passed only where every run was judged.
	return judged == seen.arguments.size() ? pass("arguments") : skip("arguments", none_judged(seen, seen.arguments));
}

Finding
reads_nothing(const Observed &seen)
{
	bool watched = false;
	for (const Run &r : seen.plain) {
		// Without system-call stops an empty list of reads proves nothing, so such a run does not
		// count as watched.
		if (r.stops == 0)
			continue;
		watched = true;
		if (!r.watch.reads.empty())
			return fail("reads_nothing", "no read of its standard input",
			    r.what + ": " + std::to_string(r.watch.reads.size()) + " " + r.watch.reads[0] + " of descriptor 0",
			    "it reads its standard input (getchar, scanf, fgets, read...): the program reads nothing");
	}
	// One watched run is enough for a pass, unlike the rules that ask for every run to be judged.
	return watched ? pass("reads_nothing") : skip("reads_nothing", "its system calls could not be watched here (may this tool trace its child?)");
}

Finding
one_line_at_a_time(const Observed &seen)
{
	std::size_t judged = 0;
	for (const Run &r : seen.plain) {
		// The offsets worked out below index into r.out by the sizes of the writes, which holds
		// only if the writes put together are exactly r.out.
		if (r.stops == 0 || r.watch.truncated || r.watch.all() != r.out || r.ended.timed_out)
			continue;   // not all it wrote was seen
		++judged;
		// This decides the matter; the loop below only looks for the first write that explains the
		// failure.
		if (a_write_each(r))
			continue;
		const char *expected = "each line whole in a write of its own, six writes in all";
		// Where in r.out the current write begins, until it is moved past that write further down.
		std::size_t at = 0;
		for (std::size_t k = 0; k < r.watch.writes.size(); ++k) {
			const std::string &bytes = r.watch.writes[k].bytes;
			std::size_t newlines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
			std::size_t line = static_cast<std::size_t>(std::count(r.out.begin(), r.out.begin() + static_cast<long>(at), '\n'));
			std::string came = r.what + ": write " + std::to_string(k + 1) + " of " +
			    std::to_string(r.watch.writes.size()) + " held " + render::quoted(bytes, 60);
			at += bytes.size();
			if (newlines > 1)
				return fail("one_line_at_a_time", expected,
				    came + " (lines " + std::to_string(line + 1) + " to " + std::to_string(line + newlines) + ")",
				    "the lines wait in stdout's buffer, which is not flushed at each line when stdout is not a "
				    "terminal: flush it after each line (fflush(stdout))");
			// Zero newlines is asked first, which also keeps back() from an empty write. As at has
			// already moved on, at - bytes.size() is where this write began, and the byte before
			// it must be a newline for the write to start a line.
			if (newlines == 0 || bytes.back() != '\n' || (at > bytes.size() && r.out[at - bytes.size() - 1] != '\n'))
				return fail("one_line_at_a_time", expected, came + " (a piece of line " + std::to_string(line + 1) + ")",
				    "a line leaves in pieces: build it whole and write it at once, then flush (unbuffered "
				    "stdout, or a call for each piece, sends each piece apart)");
		}
		// Every write was one whole line, so what is wrong is their number, such as seven lines in
		// seven writes.
		return fail("one_line_at_a_time", expected, r.what + ": " + std::to_string(r.watch.writes.size()) + " writes",
		    "each of the six lines leaves in a write of its own");
	}
	if (judged > 0)
		return pass("one_line_at_a_time");
	return skip("one_line_at_a_time", lines_from_elsewhere(seen) != nullptr
		? "its lines came from another process, whose writes are not watched (see form)"
		: "its writes could not all be watched here (may this tool trace its child?)");
}

Finding
across_runs(const Observed &seen)
{
	// Sets, so that equal distances fall together: one element left at the end means that the
	// distance was the same in every report.
	std::set<std::uint64_t> code_to_data, frame_to_frame;
	std::size_t reports = 0;
	for (const std::vector<Run> *runs : {&seen.plain, &seen.arguments})
		for (const Run &r : *runs) {
			addresses a;
			if (!lenient(r.out, a))
				continue;
			++reports;
			// A negative distance wraps round in 64 bits, but wraps to the same value each time,
			// so it can still be compared; the sign comes back when it is printed.
			code_to_data.insert(a[static_data] - a[report::text]);
			frame_to_frame.insert(a[stack_2] - a[stack_1]);
		}
	// A single report has one distance by necessity and would pass without having shown anything.
	if (reports < 2)
		return skip("across_runs", "fewer than two runs wrote a report");
	for (const auto &[values, what, hint] :
	    {std::tuple{&code_to_data, "TEXT to STATIC DATA", std::string("code and data are loaded together: TEXT is main and STATIC DATA a variable of the program")},
		std::tuple{&frame_to_frame, "STACK to STACK", "the frame of " + stack_function(seen) + " changes size from run to run (an array of variable length, or alloca?)"}}) {
		// The set cannot be empty here, as at least two reports were added to both.
		if (values->size() == 1)
			continue;
		std::string came;
		// A value with its top bit set is a wrapped negative: 2^64 - 0x10 is printed as "-" with
		// 0x10.
		for (std::uint64_t v : *values)
			came += (came.empty() ? "" : ", ") + (static_cast<std::int64_t>(v) < 0 ? "-" + hex(-v) : "+" + hex(v));
		return fail("across_runs", std::string("one distance ") + what + " on every run",
		    std::to_string(values->size()) + " distances over " + std::to_string(reports) + " runs: " + came, hint);
	}
	return pass("across_runs");
}

Finding
allocation_refused(const Observed &seen)
{
	if (!seen.refused_skip.empty())
		return skip("allocation_refused", seen.refused_skip);
	if (!seen.library_broken.empty()) {
		Finding f = skip("allocation_refused", "the library that refuses allocations, which this tool preloads, is broken: " +
		    render::quoted(seen.library_broken, 200) + " (reinstall address_layout)");
		// Marks the skip as the fault of the tool's installation, apart from skips that come of
		// the program or the system.
		f.tool_fault = true;
		return f;
	}
	const Run &plain = seen.plain[0];
	std::size_t judged = 0;
	for (std::size_t k = 0; k < seen.refused.size(); ++k) {
		const Run &r = seen.refused[k];
		if (r.ended.timed_out || !r.ended.error.empty())
			continue;
		++judged;
		// The position in seen.refused says what was refused: k = 0 gives first alone, k = 1
		// second alone, and k = 2 makes both true. The runs must therefore stay in that order.
		bool first = k != 1, second = k != 0;   // refused: first, second, all
		std::string expected = std::string("six lines, the ") + (k == 2 ? "HEAP lines" : first ? "first HEAP line" : "second HEAP line") +
		    " showing the null address, and " + plain.ended.describe();
		addresses a;
		if (!lenient(r.out, a)) {
			// How far it got before it ended: the count of newlines, so a last line cut off in the
			// middle is not included.
			std::size_t written = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
			return fail("allocation_refused", expected, how_it_ended(r) + " after " + std::to_string(written) + " lines",
			    ending_hint(r, "when malloc gives NULL"));
		}
		// (Ended as it ends with them given, by a crash say, is status's fault.)
		if (r.ended.wait_status != plain.ended.wait_status)
			return fail("allocation_refused", expected, how_it_ended(r), ending_hint(r, "when malloc gives NULL"));
		// An address must be null exactly where its allocation was refused, so both ways of going
		// wrong are caught: a block given where none should be, and a null where one was given.
		for (auto [i, refused] : {std::pair{heap_1, first}, std::pair{heap_2, second}}) {
			if ((a[i] == 0) == refused)
				continue;
			return fail("allocation_refused", expected, r.what + ": " + render::quoted(line_text(i, a[i])),
			    refused ? "its block was not refused: does it allocate with malloc, once for each HEAP line?"
				    : "this block was not refused, yet shows the null address: does it print one block twice?");
		}
	}
	// Passed only where every run was judged.
	return judged == seen.refused.size() ? pass("allocation_refused") : skip("allocation_refused", none_judged(seen, seen.refused));
}

Finding
output_fails(const Observed &seen)
{
	const Run &plain = seen.plain[0];
	// If the plain run did not exit, its ending is no measure for the runs with failing output,
	// and the fault belongs to status.
	if (!exited(plain))
		return skip("output_fails", "it does not exit as it should even when its output does not fail (see status)");
	std::size_t judged = 0;
	for (const Run &r : seen.output_fails) {
		if (r.ended.timed_out || !r.ended.error.empty())
			continue;
		++judged;
		// Compared with the plain run's status and not with 42, so that a program that returns 0
		// throughout fails status but not this rule too.
		if (!exited(r) || r.ended.wait_status != plain.ended.wait_status)
			return fail("output_fails", plain.ended.describe() + ", as when its output does not fail", how_it_ended(r),
			    ending_hint(r, "when a write fails"));
	}
	// Passed only where every run was judged.
	return judged == seen.output_fails.size() ? pass("output_fails") : skip("output_fails", none_judged(seen, seen.output_fails));
}

Finding
time_rule(const Observed &seen)
{
	char limit[32];
	(void)std::snprintf(limit, sizeof limit, "%g s", seen.timeout);
	// Takes in all four groups, and stops at the first run that took too long.
	for (const std::vector<Run> *runs : {&seen.plain, &seen.arguments, &seen.output_fails, &seen.refused})
		for (const Run &r : *runs) {
			if (r.ended.timed_out)
				return fail("time", std::string("its end within ") + limit + " of its own time",
				    r.what + ": it was still running after " + limit + " of its own time (" +
				        seconds(std::round(r.ended.after * 10) / 10) + " s by the clock)" +
				        (r.ended.doing.empty() ? "" : ", " + r.ended.doing + ",") + " and was ended",
				    "it waits (for input? for a signal?) or loops: it ends by itself, at once");
			// Stopped at its limit on the processor's time, which a program
			// that loops in several threads reaches before its timeout.
			if (r.ended.error.empty() && WIFSIGNALED(r.ended.wait_status) && WTERMSIG(r.ended.wait_status) == SIGXCPU)
				return fail("time", std::string("its end within ") + limit + " of its own time",
				    r.what + ": it used more than its time of the processor (" +
				        seconds(std::round(r.ended.after * 10) / 10) + " s by the clock), and was stopped by SIGXCPU",
				    "it loops (in several threads?): it used more than its time of the processor; it ends by itself, at once");
		}
	return pass("time");
}

// The first line of a 64-bit program's report whose address lies in no
// mapping, but is the low 32 bits of an address in one: the address was
// cut to 32 bits on its way to the line. Where it is, what it was cut from.
std::optional<std::pair<line, std::uint64_t>>
cut_to_32_bits(const Observed &seen, const addresses &a, const std::vector<Mapping> &maps)
{
	if (seen.pointer_bits != 64)
		return std::nullopt;
	// The end of a mapping is the first address after it, so it does not count as inside.
	auto mapped = [&](std::uint64_t x) {
		return std::any_of(maps.begin(), maps.end(), [x](const Mapping &m) { return x >= m.start && x < m.end; });
	};
	for (std::size_t k = 0; k < lines; ++k) {
		std::uint64_t low = a[k];
		// An address above 32 bits was not cut, zero is the null address, and a low address that
		// is mapped is good as it stands.
		if (low > 0xFFFFFFFFu || low == 0 || mapped(low))
			continue;
		// Puts back the upper half from the mapping's first and last byte, which differ where it
		// crosses a 4 GiB boundary. For 7F12FFFFF000 to 7F1300001000 and a low half of 800, 7F12
		// gives 7F1200000800, below the start, but 7F13 gives 7F1300000800, which lies inside.
		for (const Mapping &m : maps)
			for (std::uint64_t high : {m.start >> 32, (m.end - 1) >> 32}) {
				std::uint64_t whole = high << 32 | low;
				// With an upper half of zero the whole would be the low address again, already
				// found not to be mapped.
				if (high != 0 && whole >= m.start && whole < m.end)
					return std::pair{static_cast<line>(k), whole};
			}
	}
	return std::nullopt;
}

} // namespace

// Whether run r's writes are its lines, one each, in order.
bool
a_write_each(const Run &r)
{
	// With the number fixed first, the loop takes one line for each write; bytes of r.out after
	// the sixth line are not looked at, which is why one_line_at_a_time compares the whole output
	// beforehand.
	if (r.watch.writes.size() != lines)
		return false;
	std::size_t at = 0;
	for (const Stdio_log::Write &w : r.watch.writes) {
		std::size_t end = r.out.find('\n', at);
		// A last line without its newline fails here, since the newline is part of the write that
		// is expected.
		if (end == std::string::npos || w.bytes != r.out.substr(at, end + 1 - at))
			return false;
		at = end + 1;
	}
	return true;
}

// Runs the rules in a fixed order and then goes over the findings, to drop what repeats another
// fault and to fill in reasons. seen.plain must hold at least one run, even if that run ended
// badly.
std::vector<Finding>
judge(const Observed &seen)
{
	const Run &first = seen.plain[0];
	std::vector<Finding> findings;
	if (!seen.ended_in_time) {
		char limit[32];
		(void)std::snprintf(limit, sizeof limit, "%g s", seen.timeout);
		bool processes = first.ended.too_many_processes;
		std::string why = processes
		    ? "it had more than " + std::to_string(seen.max_running) + " processes running at once, and was ended (see status)"
		    : std::string("it did not end within ") + limit + " (see time)";
		// The other runs were not made, so every rule in the table gets a finding but only time,
		// and status where processes were the cause, is really judged.
		for (const Rule_row &r : rule_table) {
			// A string_view makes the comparisons below go by the text and not by the pointer.
			std::string_view rule = r.name;
			findings.push_back(rule == "time" ? time_rule(seen)
			        : processes && rule == "status" ? status(seen) : skip(r.name, why));
		}
		return findings;
	}
	addresses a;
	// The array a has a meaning only where report is true; the uses below all ask for that first.
	bool report = lenient(first.out, a);
	// Must stay the first finding: the case of addresses cut to 32 bits overwrites findings[0].
	findings.push_back(form(seen));
	findings.push_back(status(seen));
	findings.push_back(report ? arguments(seen) : skip("arguments", ""));
	findings.push_back(reads_nothing(seen));
	findings.push_back(report ? one_line_at_a_time(seen) : skip("one_line_at_a_time", ""));
	// The four cases exclude each other, and the order counts: the map read is that of the watched
	// process, so lines from another process must be ruled out before any address is looked up in
	// it.
	if (report && lines_from_elsewhere(seen) != nullptr) {
		for (const Rule_row &r : rule_table)
			if (r.needs == Rule_row::map)
				findings.push_back(skip(r.name, "its lines came from another process, whose map was not read (see form)"));
	} else if (std::optional<std::pair<line, std::uint64_t>> cut =
		       report && first.at_exit ? cut_to_32_bits(seen, a, parse_maps(first.maps)) : std::nullopt) {
		// One fault, one FAIL: the form of the line, not where it lies.
		findings[0] = fail("form", "each address whole, " + std::to_string(seen.pointer_bits) + " bits",
		    first.what + ": " + render::quoted(line_text(cut->first, a[cut->first])) + ", the low 32 bits of " +
			hex(cut->second) + ", which is mapped",
		    "the address was cut to 32 bits: it is printed from an unsigned int; print a uintptr_t with PRIXPTR");
		for (const Rule_row &r : rule_table)
			if (r.needs == Rule_row::map)
				findings.push_back(skip(r.name, "its addresses were cut to 32 bits (see form)"));
	} else if (report && first.at_exit && !first.maps.empty()) {
		// Only here are the addresses known to be whole and from the process whose map was read,
		// which the four rules on the layout depend on.
		Layout layout = join(a, parse_maps(first.maps));
		findings.push_back(text_rule(seen, first, layout));
		findings.push_back(static_data_rule(seen, first, layout));
		findings.push_back(heap_rule(seen, first, layout));
		findings.push_back(stack_rule(seen, first, layout));
	} else {
		for (const Rule_row &r : rule_table)
			if (r.needs == Rule_row::map)
				findings.push_back(skip(r.name, report ? "its map could not be read as it exited (may this tool trace its child?)" : ""));
	}
	findings.push_back(report ? across_runs(seen) : skip("across_runs", ""));
	findings.push_back(report ? allocation_refused(seen) : skip("allocation_refused", ""));
	// This rule and the next judge how runs end, not what they print, so they are called even
	// without a report.
	findings.push_back(output_fails(seen));
	findings.push_back(time_rule(seen));
	// Two lines from one block: the refusals show that fault again.
	bool one_block = std::any_of(findings.begin(), findings.end(), [](const Finding &f) {
		// Knows the heap finding by its exact words, so this text and the one heap_rule gives must
		// be changed together, or the repeated fault is told twice.
		return f.rule == "heap" && f.result == Result::fail && f.expected == "two blocks, each from a malloc of its own";
	});
	for (Finding &f : findings)
		if (one_block && f.rule == "allocation_refused" && f.result == Result::fail)
			f = skip("allocation_refused", "its two HEAP lines are in one block (see heap)");
	// Last of all, since it can replace any finding made above, a FAIL included, where the process
	// is not the program's own.
	for (Finding &f : findings) {
		const Rule_row *row = rule_row(f.rule);
		bool of_its_process = row != nullptr && row->of_its_process;
		// skip builds a new Finding with its own copy of the name before f is assigned, so passing
		// f's own string is no trouble.
		if (!seen.foreign.empty() && of_its_process)
			f = skip(f.rule.c_str(), seen.foreign);
		// Fills the empty reasons given above where the first run wrote no report; reasons already
		// set are kept.
		if (f.result == Result::skip && f.reason.empty())
			f.reason = "no report to judge (see form)";
	}
	return findings;
}

} // namespace check
