// The rules: each judges what the runs showed, and where it fails, says
// what was expected, what came, and the likely cause.
#include "check_rules.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <signal.h>

#include "layout.h"

namespace check {

namespace {

using namespace report;

// Shared tail of the hints for a missing, misplaced or unknown label, so that form_fault and
// label_fault state the sequence in the same words.
const char order[] = "the lines are TEXT, STATIC DATA, HEAP, HEAP, STACK, STACK, in that order";

std::string
hex(std::uint64_t value)
{
	// The longest text is 0x, 16 digits and the terminating null, 19 bytes, so 24 hold any 64-bit
	// value.
	char text[24];
	(void)std::snprintf(text, sizeof text, "0x%" PRIX64, value);
	return text;
}

// b - a with its sign.
std::string
step(std::uint64_t a, std::uint64_t b)
{
	// The smaller is taken from the larger, so the unsigned subtraction does not wrap: from 0x1000
	// to 0xFF0 gives -0x10, not a number near 2^64.
	return b >= a ? "+" + hex(b - a) : "-" + hex(a - b);
}

bool
hex_digit(char c)
{
	// The cast matters: isxdigit is undefined for a negative char, and the bytes judged here come
	// from a program that may write anything.
	return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool
starts_with(std::string_view text, std::string_view prefix)
{
	// substr cuts at the end of text, so a text shorter than the prefix simply compares unequal.
	return text.substr(0, prefix.size()) == prefix;
}

std::string
upper(std::string_view text)
{
	std::string up(text);
	for (char &c : up)
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	return up;
}

Finding
pass(const char *rule)
{
	// Result is not set here, so the default that Finding gives it has to mean a pass.
	Finding f;
	f.rule = rule;
	return f;
}

Finding
skip(const char *rule, const std::string &reason)
{
	Finding f;
	f.rule = rule;
	f.result = Result::skip;
	// The reason may be empty: judge passes "" where there is no report, and puts the common
	// wording in at its end.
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

struct Fault {
	// The three texts that fail takes besides the rule's name; form_fault fills them without
	// knowing which run it judges, and form adds that.
	std::string expected, came, hint;
};

// What is wrong with one line's address part, digits being what follows
// its label's "0x"; "" for nothing.
std::string
digits_fault(std::string_view digits, unsigned bits)
{
	// The tests run from the most telling cause to the most general, and the first that matches
	// wins. A carriage return comes first because otherwise 00401136\r would be reported only as
	// having something after its digits.
	if (!digits.empty() && digits.back() == '\r')
		return "a carriage return ends the line: a line ends with \\n alone (\\r\\n is a Windows line end)";
	if (!digits.empty() && (digits[0] == ' ' || digits[0] == '\t'))
		return "a blank between 0x and the digits: they follow 0x directly (a field width such as %8X, or %16p, pads with blanks)";
	// This has to come before the digits are counted: in 0x00401136 the count would stop after the
	// first 0, at the x, and the hint would speak of something after the digits.
	if (starts_with(upper(digits), "0X"))
		return "a second 0x: the label already ends with 0x, and %#X or %p adds another";
	if (digits == "(nil)")
		return "printf's %p writes (nil) for a null pointer: write the address as a number (\"%08\" PRIXPTR)";
	if (digits.empty())
		return "no digits after 0x";
	// n ends as the length of the leading run of hexadecimal digits in either case; the tests
	// below depend on it.
	std::size_t n = 0;
	bool lower = false;
	for (; n < digits.size() && hex_digit(digits[n]); ++n)
		if (std::islower(static_cast<unsigned char>(digits[n])) != 0)
			lower = true;
	if (lower)
		return "lower-case digits: the letters of the hexadecimal are upper case (%X, PRIXPTR), not %x or %p";
	if (n == 0)
		return "no hexadecimal digits after 0x";
	// Only blanks from n to the end give the first hint; one other character among them gives the
	// second.
	if (n < digits.size())
		return digits.find_first_not_of(" \t", n) == std::string_view::npos
		    ? "a blank after the digits: nothing comes between the digits and the newline"
		    : "something after the digits: nothing comes between the digits and the newline";
	if (n < 8)
		return "fewer than 8 digits: the address is padded with zeros to 8 digits (\"%08\" PRIXPTR)";
	if (bits == 32 && n > 8)
		return "more than 8 digits for a 32-bit address: it takes exactly 8";
	if (n > 16)
		return "more digits than a 64-bit address has";
	// Between 9 and 15 digits, the address must need them all: 7FFC12345678 is accepted,
	// 00007FFC1234 is not. Exactly 16 digits may start with zeros, as a fixed full width.
	if (n > 8 && n < 16 && digits[0] == '0')
		return "a leading zero beyond 8 digits: pad to 8 digits, or to exactly 16, not between";
	return "";
}

// What is wrong with a line whose label is not as it should be.
std::string
label_fault(std::string_view line, std::size_t i)
{
	std::string label = std::string(labels[i]) + ": 0x";
	// form_fault calls this only once the exact label has failed to match, so each test here looks
	// for one near miss and names it.
	if (!line.empty() && (line[0] == ' ' || line[0] == '\t'))
		return "a blank before the label: each line starts with its label";
	// Equal in upper case yet not equal as written means that only the case differs. The match
	// also proves that the line is at least as long as the label, so indexing its last character
	// stays in range. TEXT: 0X gets the first hint, Text: 0x the second.
	if (upper(line.substr(0, label.size())) == upper(label))
		return line[label.size() - 1] == 'X' ? "0X: the label ends with 0x, x in lower case"
						     : "the label is not in upper case: it is written exactly \"" + label + "\"";
	std::string colon = std::string(labels[i]) + ":";
	if (starts_with(line, colon)) {
		// The label and its colon are right from here on, so the fault lies in what stands between
		// the colon and the digits.
		std::string_view rest = line.substr(colon.size());
		if (starts_with(upper(rest), "0X"))
			return "no blank between the colon and 0x: one blank, exactly";
		if (starts_with(rest, " ") || starts_with(rest, "\t"))
			return "a blank too many before 0x: one blank, exactly, between the colon and 0x";
		return "no 0x after the label: it is written exactly \"" + label + "\"";
	}
	// The line may carry another line's label, which points to lines out of order rather than to a
	// misspelt one.
	for (std::size_t k = 0; k < lines; ++k)
		if (starts_with(line, std::string(labels[k]) + ":") && k != i)
			return std::string("a ") + labels[k] + " line where the " + labels[i] + " line was expected: " + order;
	return std::string("the label is written exactly \"") + label + "\": " + order;
}

// The first thing wrong with the form of out, from a program whose pointers
// have bits bits; nothing if it is a report in its exact form.
std::optional<Fault>
form_fault(std::string_view out, unsigned bits)
{
	if (out.empty())
		return Fault{"six lines", "nothing", "it wrote nothing to its standard output"};
	// The limit is checked before the lines are, so a runaway output gets a hint about its size
	// rather than about its seventh line.
	if (out.size() > max_bytes)
		return Fault{"six lines", "more than " + std::to_string(max_bytes) + " bytes", "it writes far more than six lines"};
	std::size_t at = 0;
	for (std::size_t i = 0; i < lines; ++i) {
		std::string where = "line " + std::to_string(i + 1);
		// The text ended right after a newline, so exactly i whole lines came. A last line without
		// its newline is a different fault, caught below.
		if (at == out.size())
			return Fault{"six lines", std::to_string(i) + " lines", std::string("a line is missing: ") + order};
		std::size_t end = out.find('\n', at);
		std::string_view line = out.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
		if (end == std::string_view::npos)
			return Fault{where + " ended by a newline", quoted(line, 80), "the last line needs its newline too"};
		at = end + 1;
		std::string label = std::string(labels[i]) + ": 0x";
		std::string expected = where + ": \"" + label + "\", then the address in upper-case hexadecimal, then a newline";
		// at has already moved to the next line, so the start is found back from end; the extra
		// byte takes in the newline, which lets the message show how the line really ended.
		std::string came = quoted(out.substr(end - line.size(), line.size() + 1), 80);
		if (!starts_with(line, label))
			return Fault{expected, came, label_fault(line, i)};
		// The digits are judged only behind an exact label, so a line with both faults reports the
		// label first.
		if (std::string why = digits_fault(line.substr(label.size()), bits); !why.empty())
			return Fault{expected, came, why};
	}
	if (at < out.size())
		return Fault{"nothing after the sixth line", quoted(out.substr(at), 80), "it writes more than the six lines"};
	return std::nullopt;
}

std::string
describe(const Mapping &m)
{
	char range[64];
	(void)std::snprintf(range, sizeof range, "%" PRIx64 "-%" PRIx64, m.start, m.end);
	// A mapping without a name is shown as (anonymous), so that the message does not end in a
	// blank.
	return std::string(range) + " " + quoted(m.perms) + " " + (m.name.empty() ? "(anonymous)" : quoted(m.name, 120));
}

// Whether m maps the program's own file, named by its path or its inode.
bool
of_program(const Mapping &m, const Run &r)
{
	// The kernel writes a newline in a mapped file's path as \012 in the maps, so the path is put
	// in the same form before it is compared.
	std::string shown;
	for (char c : r.exe)
		shown += c == '\n' ? std::string("\\012") : std::string(1, c);
	// The inode serves where the path in the maps differs from the one the program was run by.
	// Zero means that it is not known, and the leading slash keeps out unnamed mappings and those
	// in brackets, such as [heap].
	return (!r.exe.empty() && m.name == shown) || (r.exe_inode != 0 && m.inode == r.exe_inode && !m.name.empty() && m.name[0] == '/');
}

bool
perm(const Mapping &m, std::size_t i, char c)
{
	// perms is in the order of the maps, as in rw-p: index 0 is r, 1 is w, 2 is x. A string too
	// short for index i counts as not having the permission.
	return m.perms.size() > i && m.perms[i] == c;
}

// Where line i's address lies, for the evidence.
std::string
placed(const Layout &layout, std::size_t i)
{
	// A negative holder means that no mapping contains the address; it must be tested before it is
	// used as an index, here and in the rules below.
	int k = layout.holder[i];
	std::string line = quoted(line_text(static_cast<report::line>(i), layout.addresses[i]));
	return k < 0 ? line + ", in no mapping" : line + ", in " + describe(layout.mappings[static_cast<std::size_t>(k)]);
}

std::string
how_it_ended(const Run &r)
{
	return r.what + ": it " + r.ended.describe();
}

bool
exited(const Run &r)
{
	// True for any exit status, not only 42. Callers compare wait_status themselves, which is
	// meaningful only once this holds.
	return r.ended.error.empty() && !r.ended.timed_out && WIFEXITED(r.ended.wait_status);
}

// The hint for a run that did not go on as it should, from how it ended.
std::string
ending_hint(const Run &r, const std::string &when)
{
	// The status is read without a look at timed_out, so callers pass over runs that timed out
	// first. The argument when is a phrase set into the sentence, such as "when a write fails".
	if (WIFSIGNALED(r.ended.wait_status)) {
		int sig = WTERMSIG(r.ended.wait_status);
		if (sig == SIGPIPE)
			return "a write to a pipe whose reader has gone kills it with SIGPIPE: ignore SIGPIPE "
			       "(signal(SIGPIPE, SIG_IGN)), so that a lost line costs nothing else";
		if (sig == SIGABRT)
			return "it aborted " + when + " (C++'s new throws when memory runs out; malloc gives the null address)";
		return "it crashed " + when + " (does it use what it was given, such as a null pointer?)";
	}
	// No signal ended it, so what differs is an early exit or another status.
	return "it stops, or changes its status, " + when + ": the program looks at nothing, and goes on to exit 42";
}

// Addresses of lines from a run; the lines must be there (the rules that
// call this need the report).
addresses
of(const Run &r)
{
	// The zeros matter because lenient's result is dropped: a line it could not read would show as
	// the null address rather than as an indeterminate value.
	addresses a{};
	(void)lenient(r.out, a);
	return a;
}

Finding
form(const Observed &seen)
{
	// Pointers into the vectors of seen, so no output is copied; they stay valid because seen is
	// not changed while the rules run.
	std::vector<const Run *> runs;
	for (const Run &r : seen.plain)
		runs.push_back(&r);
	// With an allocation refused, what it wrote is judged where it wrote a
	// report at all: whether it did is the rule of its own.
	addresses a;
	for (const Run &r : seen.refused)
		if (lenient(r.out, a))
			runs.push_back(&r);
	std::size_t judged = 0;
	for (const Run *r : runs) {
		// Output that is cut short by a timeout or was not captured would look malformed without
		// the program being at fault, so such a run neither passes nor fails.
		if (!r->ended.error.empty() || r->ended.timed_out || !r->out_seen)
			continue;
		++judged;
		if (std::optional<Fault> f = form_fault(r->out, seen.pointer_bits))
			return fail("form", f->expected, r->what + ": " + f->came, f->hint);
	}
	// With no run judged, a pass would claim something that was not looked at.
	return judged > 0 ? pass("form") : skip("form", "no run ended");
}

Finding
status(const Observed &seen)
{
	for (const Run &r : seen.plain) {
		if (!r.ended.error.empty())
			return fail("status", "exit status 42", r.what + ": " + r.ended.error, "it could not be run");
		// A run that timed out has no exit status of its own; time_rule reports it.
		if (r.ended.timed_out)
			continue;
		if (!r.ended.exited_with(42)) {
			// The signal tests come before WEXITSTATUS, which means something only for a run that
			// exited. SIGXFSZ is the signal for passing the file size limit, so it is told apart
			// from a crash.
			std::string hint = WIFSIGNALED(r.ended.wait_status) && WTERMSIG(r.ended.wait_status) == SIGXFSZ
			    ? "it writes far more than six lines, and was stopped"
			    : WIFSIGNALED(r.ended.wait_status) ? "it crashed: " + r.ended.describe()
			    : WEXITSTATUS(r.ended.wait_status) == 0 ? "main returns 0 (or runs off its end): it returns 42"
								    : "main returns 42, and nothing exits with another status";
			return fail("status", "exit status 42", how_it_ended(r), hint);
		}
		// Looked at only after the status is right, so a crash that also wrote to stderr is
		// reported as the crash.
		if (!r.ended.err.empty())
			return fail("status", "nothing on stderr", r.what + ": stderr got " + quoted(r.ended.err, 80),
			    "it writes to its standard error: the program writes nothing but the six lines, on stdout");
	}
	return pass("status");
}

// The report with each run of hexadecimal digits as one #: what must be the
// same however it is run.
std::vector<std::string>
shape(const std::string &out)
{
	// There is one row more than there are newlines, so text that ends in a newline leaves an
	// empty last row. Letters A to F in the labels count as digits too: HEAP: 0x00401136 becomes
	// H#P: #x#. Both sides of the comparison are treated alike, so this does no harm to equal
	// outputs.
	std::vector<std::string> rows(1);
	for (char c : out) {
		if (c == '\n') {
			rows.emplace_back();
		} else if (!hex_digit(c)) {
			rows.back() += c;
		} else if (rows.back().empty() || rows.back().back() != '#') {
			rows.back() += '#';
		}
	}
	return rows;
}

Finding
arguments(const Observed &seen)
{
	// The first plain run is the yardstick here and in other rules, so seen.plain must hold at
	// least one run.
	const Run &plain = seen.plain[0];
	for (const Run &r : seen.arguments) {
		if (r.ended.timed_out)
			continue;
		const char *hint = "it looks at its arguments: whatever it is given, it does the same";
		// The yardstick is whatever the plain run did, not 42, so a program with a wrong but
		// steady status fails only the status rule.
		if (!r.ended.error.empty() || !exited(r) || r.ended.wait_status != plain.ended.wait_status)
			return fail("arguments", "what it does with none: " + plain.ended.describe(), how_it_ended(r), hint);
		// Shapes are compared rather than texts because the addresses may differ on every run, for
		// instance where the system places programs at random.
		std::vector<std::string> with = shape(r.out), without = shape(plain.out);
		std::vector<std::string> rows;
		for (std::size_t k = 0; k < std::max(with.size(), without.size()); ++k) {
			if (k < with.size() && k < without.size() && with[k] == without[k])
				continue;
			std::size_t line = 0, at = 0;
			for (; line < k && at != std::string::npos; ++line)
				at = r.out.find('\n', at) + 1;
			std::string came = k < with.size() - 1 || !with[k].empty()
			    ? "line " + std::to_string(k + 1) + " " + quoted(r.out.substr(at, r.out.find('\n', at) - at), 80)
			    : "no line " + std::to_string(k + 1);
			return fail("arguments", "the same lines as with none", r.what + ": " + came, hint);
		}
	}
	return pass("arguments");
}

Finding
reads_nothing(const Observed &seen)
{
	bool watched = false;
	for (const Run &r : seen.plain) {
		// With no stops the run was not watched, and its empty list of reads proves nothing; one
		// watched run is enough to give a verdict.
		if (r.stops == 0)
			continue;
		watched = true;
		if (!r.watch.reads.empty())
			return fail("reads_nothing", "no read of its standard input",
			    r.what + ": " + std::to_string(r.watch.reads.size()) + " " + r.watch.reads[0] + " of descriptor 0",
			    "it reads its standard input (getchar, scanf, fgets, read...): the program reads nothing");
	}
	return watched ? pass("reads_nothing") : skip("reads_nothing", "its system calls could not be watched here");
}

// Whether run r's writes are its lines, one each, in order.
bool
a_write_each(const Run &r)
{
	// The exact count comes first, which also lets stack_rule index the writes by line once this
	// function has returned true.
	if (r.watch.writes.size() != lines)
		return false;
	std::size_t at = 0;
	for (const Output_watch::Write &w : r.watch.writes) {
		std::size_t end = r.out.find('\n', at);
		// The bytes must equal the line with its newline, so neither a split line nor two joined
		// ones match, even if there are six writes in all.
		if (end == std::string::npos || w.bytes != r.out.substr(at, end + 1 - at))
			return false;
		at = end + 1;
	}
	return true;
}

Finding
one_line_at_a_time(const Observed &seen)
{
	std::size_t judged = 0;
	for (const Run &r : seen.plain) {
		// The writes seen must add up to the whole output. If some went unseen, a line could seem
		// to be missing or in pieces through no act of the program.
		if (r.stops == 0 || r.watch.truncated || r.watch.all() != r.out || r.ended.timed_out)
			continue;   // not all it wrote was seen
		++judged;
		if (a_write_each(r))
			continue;
		const char *expected = "each line whole in a write of its own, six writes in all";
		// The offset in out at which the current write begins. It can be used as an index because
		// the writes joined together equal out.
		std::size_t at = 0;
		for (std::size_t k = 0; k < r.watch.writes.size(); ++k) {
			const std::string &bytes = r.watch.writes[k].bytes;
			std::size_t newlines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
			// Newlines before this write, which is the zero-based number of the line it starts in;
			// the messages add 1.
			std::size_t line = static_cast<std::size_t>(std::count(r.out.begin(), r.out.begin() + static_cast<long>(at), '\n'));
			std::string came = r.what + ": write " + std::to_string(k + 1) + " of " +
			    std::to_string(r.watch.writes.size()) + " held " + quoted(bytes, 60);
			// Moved on before the tests, so they get back to the start of this write by taking its
			// size off again.
			at += bytes.size();
			if (newlines > 1)
				return fail("one_line_at_a_time", expected,
				    came + " (lines " + std::to_string(line + 1) + " to " + std::to_string(line + newlines) + ")",
				    "the lines wait in stdout's buffer, which is not flushed at each line when stdout is not a "
				    "terminal: flush it after each line (fflush(stdout))");
			// A piece has no newline, does not end in one, or starts in the middle of a line. For
			// TEXT: 0x and then 00401136\n, the first write already fails for lack of a newline.
			// back() is reached only when there is a newline, so bytes is not empty there.
			if (newlines == 0 || bytes.back() != '\n' || (at > bytes.size() && r.out[at - bytes.size() - 1] != '\n'))
				return fail("one_line_at_a_time", expected, came + " (a piece of line " + std::to_string(line + 1) + ")",
				    "a line leaves in pieces: build it whole and write it at once, then flush (unbuffered "
				    "stdout, or a call for each piece, sends each piece apart)");
		}
		// Reached when each write was one whole line but their number is not six.
		return fail("one_line_at_a_time", expected, r.what + ": " + std::to_string(r.watch.writes.size()) + " writes",
		    "each of the six lines leaves in a write of its own");
	}
	return judged > 0 ? pass("one_line_at_a_time")
			  : skip("one_line_at_a_time", "its writes could not be watched here");
}

// The name of the symbol that lies at address, of those read, or "".
std::string
symbol_at(const Observed &seen, std::uint64_t bias, std::uint64_t address)
{
	// Symbol values are as in the file, so the bias is added before comparing with an address from
	// the run. The first match in the table's order is the one named.
	for (const auto &[name, value] : seen.elf.symbols)
		if (bias + value == address)
			return name;
	return "";
}

// The part of the TEXT and STATIC DATA rules that needs the symbol table:
// that line i is the address of symbol.
Finding
is_symbol(const Observed &seen, const Run &r, const char *rule, std::size_t i, const char *symbol, const std::string &seen_so_far)
{
	// What could not be read gives a skip, since it says nothing about the program; a table that
	// was read but lacks the symbol gives a fail.
	if (!seen.elf.error.empty())
		return skip(rule, seen_so_far + "; which symbol it is cannot be told: " + seen.elf.error);
	if (!seen.elf.has_symbol_table)
		return skip(rule, "stripped: " + seen_so_far + ", but with no symbol table, whether it is " + symbol +
		    " cannot be told");
	auto found = seen.elf.symbols.find(symbol);
	if (found == seen.elf.symbols.end())
		return fail(rule, std::string("the address of ") + symbol, std::string("no ") + symbol + " in its symbol table",
		    std::string("the sample is named ") + symbol);
	if (!r.bias)
		return skip(rule, seen_so_far + "; where the program was placed could not be read");
	// With a bias of 0x555555554000 and a symbol value of 0x1139, the line must show
	// 0x555555555139.
	std::uint64_t want = *r.bias + found->second, got = of(r)[i];
	if (got == want)
		return pass(rule);
	// If another symbol lies at the address shown, its name explains more than a distance does;
	// the distance is given only when there is none.
	std::string name = symbol_at(seen, *r.bias, got);
	return fail(rule, std::string(symbol) + " at " + hex(want),
	    quoted(line_text(static_cast<report::line>(i), got)) + (name.empty() ? ", " + step(want, got) + " from it" : ", which is " + name),
	    std::string("the line shows the address of ") + symbol + " itself");
}

Finding
text_rule(const Observed &seen, const Run &r, const Layout &layout)
{
	int k = layout.holder[report::text];
	if (k < 0 || !text_in_program(layout, r.exe, r.exe_inode)) {
		std::string hint = "TEXT is the address of the program's own main, in its code";
		// The general hint stays for an address in no mapping; a known mapping allows a closer
		// one. The program's own file is tested before the x permission, so that its data is not
		// taken for a library's.
		if (k >= 0) {
			const Mapping &m = layout.mappings[static_cast<std::size_t>(k)];
			if (of_program(m, r))
				hint = "that is the program's data, not its code: TEXT is the address of main, not of a variable or a string";
			else if (perm(m, 2, 'x'))
				hint = "that is the code of " + quoted(m.name, 120) + ", not of the program: TEXT is the program's own main";
			else
				hint = "that is not code: TEXT is the address of the function main";
		}
		return fail("text", "an address in an executable mapping of " + quoted(r.exe, 120), placed(layout, report::text), hint);
	}
	return is_symbol(seen, r, "text", report::text, "main", "it lies in the program's code");
}

Finding
static_data_rule(const Observed &seen, const Run &r, const Layout &layout)
{
	int k = layout.holder[static_data];
	const char *expected = "an address in a writable mapping of the program's file, holding 43";
	if (k < 0)
		return fail("static_data", expected, placed(layout, static_data), "no mapping holds it");
	const Mapping &m = layout.mappings[static_cast<std::size_t>(k)];
	// Tested before the permission and the value, since these names say at once what kind of
	// variable it is. substr takes off the brackets: [heap] becomes heap.
	if (m.name == "[heap]" || m.name == "[stack]")
		return fail("static_data", expected, placed(layout, static_data),
		    "that is the " + m.name.substr(1, m.name.size() - 2) + ": static_data is a variable at file scope");
	if (!perm(m, 1, 'w'))
		return fail("static_data", expected, placed(layout, static_data),
		    "that is read-only: a const variable, or a string? static_data is an int the program could change");
	if (r.static_bytes.size() == 4) {
		// memcpy moves the bytes into an int without any demand on their alignment; they are read
		// in this machine's byte order.
		std::int32_t value;
		std::memcpy(&value, r.static_bytes.data(), sizeof value);
		if (value != 43)
			return fail("static_data", expected,
			    placed(layout, static_data) + ", holding " + std::to_string(value) + " at exit",
			    value == 0 ? "it holds 0: static_data is not initialised (int static_data = 43;), so it lies in .bss, not in the initialised data"
				       : "static_data starts as 43, and the program never changes it");
	} else {
		return skip("static_data", "what its memory holds could not be read as it exited");
	}
	// Comes after the value on purpose: a variable in .bss can lie in an anonymous mapping next to
	// the file's own, and there the hint about its missing initialiser, given for 0, is more use
	// than this one.
	if (!of_program(m, r))
		return fail("static_data", expected, placed(layout, static_data),
		    "that is not the program's own data: static_data is a variable of the program, at file scope");
	return is_symbol(seen, r, "static_data", static_data, "static_data",
	    "it lies in the program's writable data and holds 43");
}

Finding
heap_rule(const Run &r, const Layout &layout)
{
	const addresses &a = layout.addresses;
	const char *expected = "two different blocks, at least 4 bytes apart, in the heap";
	// Equality is tested first because a distance of 0 would also pass for an overlap below, and
	// hide the two likelier causes.
	if (a[heap_1] == a[heap_2])
		return fail("heap", expected, "both " + quoted(line_text(heap_1, a[heap_1])),
		    a[heap_1] == 0 ? "both allocations gave the null address: does it allocate at all?"
				   : "the first block was freed before the second was allocated, which then took its place: keep both");
	// Unsigned subtraction wraps, so one of the two differences is the true distance and the other
	// is huge. For 0x1000 and 0x1002 the first is 2 and the blocks overlap, whichever was
	// allocated first.
	if (a[heap_2] - a[heap_1] < 4 || a[heap_1] - a[heap_2] < 4)
		return fail("heap", expected, quoted(line_text(heap_1, a[heap_1])) + " and " + quoted(line_text(heap_2, a[heap_2])),
		    "the blocks overlap: each holds 4 bytes");
	for (line i : {heap_1, heap_2}) {
		int k = layout.holder[i];
		std::string hint;
		if (k < 0) {
			hint = a[i] == 0 ? "malloc gave the null address" : "no mapping holds it";
		} else {
			// The mapping need not be called [heap], because malloc can also take memory from
			// mmap. Any writable mapping passes that is neither the stack nor the program's own
			// file.
			const Mapping &m = layout.mappings[static_cast<std::size_t>(k)];
			if (m.name == "[stack]")
				hint = "that is the stack (a local variable, or alloca), not the heap: the blocks come from malloc";
			else if (of_program(m, r))
				hint = "that is the program's own data (a static array?), not the heap: the blocks come from malloc";
			else if (!perm(m, 1, 'w'))
				hint = "that is not writable: the blocks come from malloc";
		}
		if (!hint.empty())
			return fail("heap", expected, placed(layout, i), hint);
	}
	return pass("heap");
}

Finding
stack_rule(const Observed &seen, const Run &r, const Layout &layout)
{
	const addresses &a = layout.addresses;
	const char *expected = "two locals in the main thread's stack, the nested one a frame below";
	for (line i : {stack_1, stack_2}) {
		int k = layout.holder[i];
		if (k < 0 || layout.mappings[static_cast<std::size_t>(k)].name != "[stack]")
			return fail("stack", expected, placed(layout, i),
			    "it is not in the main thread's stack: the sample is a local variable of print_stack, run by main's thread");
	}
	std::string both = quoted(line_text(stack_1, a[stack_1])) + " and " + quoted(line_text(stack_2, a[stack_2]));
	if (a[stack_1] == a[stack_2])
		return fail("stack", expected, "both " + quoted(line_text(stack_1, a[stack_1])),
		    "one local for both lines: the second comes from the same frame (a loop, or a call made after the first returned)");
	// a_write_each makes sure that both writes exist and belong to these two lines; where it
	// fails, this test is passed over. Equal stack pointers at the two writes mean that the second
	// was not made from a deeper frame.
	if (a_write_each(r) && r.watch.writes[stack_1].stack_pointer == r.watch.writes[stack_2].stack_pointer)
		return fail("stack", expected, both + ", both written from one frame (the stack pointer at " +
		    hex(r.watch.writes[stack_1].stack_pointer) + " for both)",
		    "the nested call was folded into the first (inlined, or turned into a jump, by the optimiser): "
		    "keep it a real call, with a frame of its own (__attribute__((noinline)) on print_stack)");
#if defined(__hppa__)
	// On this architecture the stack grows towards higher addresses, so a nested frame lies above
	// its caller's.
	bool grows_down = false;
#else
	bool grows_down = true;
#endif
	if ((a[stack_2] < a[stack_1]) != grows_down)
		return fail("stack", expected, both + ", the nested one " + (grows_down ? "higher" : "lower"),
		    "the nested local is not in a frame of its own beyond the first: the nested call was inlined or "
		    "made a jump, or the first line is written after the nested call");
	// The test above has fixed which address is higher, so this does not wrap.
	std::uint64_t apart = grows_down ? a[stack_1] - a[stack_2] : a[stack_2] - a[stack_1];
	// The least distance is two pointers: 16 bytes for 64-bit pointers, 8 for 32-bit ones.
	if (apart < 2 * seen.pointer_bits / 8)
		return fail("stack", expected, both + ", " + std::to_string(apart) + " bytes apart",
		    "closer than a frame can be: the two locals share one frame (the nested call was inlined)");
	return pass("stack");
}

Finding
across_runs(const Observed &seen)
{
	// Sets keep each distance once, so a size of 1 means that all the runs agree. Addresses may
	// move from run to run, but these distances should not.
	std::set<std::uint64_t> code_to_data, frame_to_frame;
	std::size_t reports = 0;
	for (const std::vector<Run> *runs : {&seen.plain, &seen.arguments})
		for (const Run &r : *runs) {
			addresses a;
			if (!lenient(r.out, a))
				continue;
			++reports;
			// The difference may wrap when the data lies below the code, but it wraps to the same
			// value each time, so equal distances still compare equal.
			code_to_data.insert(a[static_data] - a[report::text]);
			frame_to_frame.insert(a[stack_2] - a[stack_1]);
		}
	// One report always agrees with itself, so a single one proves nothing.
	if (reports < 2)
		return skip("across_runs", "fewer than two runs wrote a report");
	for (const auto &[values, what, hint] :
	    {std::tuple{&code_to_data, "TEXT to STATIC DATA", "code and data are loaded together: TEXT is main and STATIC DATA a variable of the program"},
		std::tuple{&frame_to_frame, "STACK to STACK", "the frame of print_stack changes size from run to run (an array of variable length, or alloca?)"}}) {
		if (values->size() == 1)
			continue;
		std::string came;
		// A value with its top bit set is shown as a negative distance, -v being its size:
		// 0xFFFFFFFFFFFFFFD0 is written -0x30.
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
	const Run &plain = seen.plain[0];
	for (std::size_t k = 0; k < seen.refused.size(); ++k) {
		const Run &r = seen.refused[k];
		if (r.ended.timed_out)
			continue;
		// Run 0 gives first alone, run 1 second alone and run 2 both, so the order of seen.refused
		// carries meaning and must be kept.
		bool first = k != 1, second = k != 0;   // refused: first, second, all
		std::string expected = std::string("six lines, the ") + (k == 2 ? "HEAP lines" : first ? "first HEAP line" : "second HEAP line") +
		    " showing the null address, and " + plain.ended.describe();
		addresses a;
		// An unreadable report most likely means that the program stopped early, so the message
		// counts the lines it managed to write.
		if (!lenient(r.out, a)) {
			std::size_t written = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
			return fail("allocation_refused", expected, how_it_ended(r) + " after " + std::to_string(written) + " lines",
			    ending_hint(r, "when malloc gives NULL"));
		}
		if (!exited(r) || r.ended.wait_status != plain.ended.wait_status)
			return fail("allocation_refused", expected, how_it_ended(r), ending_hint(r, "when malloc gives NULL"));
		for (auto [i, refused] : {std::pair{heap_1, first}, std::pair{heap_2, second}}) {
			// An address must be null exactly when its block was refused, so this catches both a
			// refused block with an address and a granted one without.
			if ((a[i] == 0) == refused)
				continue;
			return fail("allocation_refused", expected, r.what + ": " + quoted(line_text(i, a[i])),
			    refused ? "its block was not refused: does it allocate with malloc, once for each HEAP line?"
				    : "this block was not refused, yet shows the null address");
		}
	}
	return pass("allocation_refused");
}

Finding
output_fails(const Observed &seen)
{
	const Run &plain = seen.plain[0];
	// Without a proper exit in the plain run there is nothing to compare with, and status already
	// reports that failure.
	if (!exited(plain))
		return skip("output_fails", "it does not exit as it should even when its output does not fail (see status)");
	for (const Run &r : seen.output_fails) {
		if (r.ended.timed_out)
			continue;
		if (!exited(r) || r.ended.wait_status != plain.ended.wait_status)
			return fail("output_fails", plain.ended.describe() + ", as when its output does not fail", how_it_ended(r),
			    ending_hint(r, "when a write fails"));
	}
	return pass("output_fails");
}

Finding
time_rule(const Observed &seen)
{
	char limit[32];
	(void)std::snprintf(limit, sizeof limit, "%g s", seen.timeout);
	// The four groups of runs are all searched, because the other rules pass over a run that timed
	// out and leave it to this one.
	for (const std::vector<Run> *runs : {&seen.plain, &seen.arguments, &seen.output_fails, &seen.refused})
		for (const Run &r : *runs)
			if (r.ended.timed_out)
				return fail("time", std::string("its end within ") + limit,
				    r.what + ": it was still running after " + limit + ", and was ended",
				    "it waits (for input? for a signal?) or loops: it ends by itself, at once");
	return pass("time");
}

} // namespace

bool
lenient(std::string_view out, addresses &a)
{
	if (out.size() > max_bytes)
		return false;
	// Reads what a person would still take for the report, so that a fault of form does not keep
	// the other rules from judging the addresses. The array a is filled line by line, so after a
	// false it may be partly written.
	for (std::size_t i = 0; i < lines; ++i) {
		std::size_t end = out.find('\n');
		if (end == std::string_view::npos)
			return false;
		std::string_view line = out.substr(0, end);
		out.remove_prefix(end + 1);
		std::string label = upper(std::string(labels[i]) + ":");
		std::size_t at = line.find_first_not_of(" \t");
		if (at == std::string_view::npos || upper(line.substr(at, label.size())) != label)
			return false;
		line.remove_prefix(at + label.size());
		// Blanks and 0x are taken off in up to three rounds, which covers a doubled prefix: for
		// 0x0x7FFE the first two rounds take one each and the third finds nothing. min turns the
		// npos of an all-blank rest into its length.
		for (int prefixes = 0; prefixes < 3; ++prefixes) {
			line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
			if (upper(line.substr(0, 2)) == "0X")
				line.remove_prefix(2);
		}
		if (line == "(nil)" || line == "(nil)\r") {
			a[i] = 0;
			continue;
		}
		// from_chars takes neither blanks nor 0x in front, hence the stripping above. It reports
		// an error for no digits and for a number too large for the type, and both make the report
		// unreadable.
		auto [end_of_number, error] = std::from_chars(line.data(), line.data() + line.size(), a[i], 16);
		if (error != std::errc() ||
		    std::string_view(end_of_number, static_cast<std::size_t>(line.data() + line.size() - end_of_number))
			    .find_first_not_of(" \t\r") != std::string_view::npos)
			return false;
	}
	// Anything after the sixth line makes it no report.
	return out.empty();
}

std::vector<Finding>
judge(const Observed &seen)
{
	const Run &first = seen.plain[0];
	std::vector<Finding> findings;
	// Each rule still gets its finding, in the same order as below, so a caller sees the same
	// thirteen names either way.
	if (!seen.ended_in_time) {
		char limit[32];
		(void)std::snprintf(limit, sizeof limit, "%g s", seen.timeout);
		for (const char *rule : {"form", "status", "arguments", "reads_nothing", "one_line_at_a_time", "text",
			 "static_data", "heap", "stack", "across_runs", "allocation_refused", "output_fails"})
			findings.push_back(skip(rule, std::string("it did not end within ") + limit + " (see time)"));
		findings.push_back(time_rule(seen));
		return findings;
	}
	addresses a;
	bool report = lenient(first.out, a);
	findings.push_back(form(seen));
	findings.push_back(status(seen));
	// The empty reason marks a rule that needs a report when there is none; the loop at the end
	// words it.
	findings.push_back(report ? arguments(seen) : skip("arguments", ""));
	findings.push_back(reads_nothing(seen));
	findings.push_back(report ? one_line_at_a_time(seen) : skip("one_line_at_a_time", ""));
	// The layout is judged on the first run alone, and only from a map taken as it exited, when
	// its memory was still there to compare with the addresses it printed.
	if (report && first.at_exit && !first.maps.empty()) {
		Layout layout = join(a, parse_maps(first.maps));
		findings.push_back(text_rule(seen, first, layout));
		findings.push_back(static_data_rule(seen, first, layout));
		findings.push_back(heap_rule(first, layout));
		findings.push_back(stack_rule(seen, first, layout));
	} else {
		for (const char *rule : {"text", "static_data", "heap", "stack"})
			findings.push_back(skip(rule, report ? "its map could not be read as it exited" : ""));
	}
	findings.push_back(report ? across_runs(seen) : skip("across_runs", ""));
	findings.push_back(report ? allocation_refused(seen) : skip("allocation_refused", ""));
	findings.push_back(output_fails(seen));
	findings.push_back(time_rule(seen));
	for (Finding &f : findings) {
		bool of_its_process = f.rule == "reads_nothing" || f.rule == "one_line_at_a_time" || f.rule == "text" ||
		    f.rule == "static_data" || f.rule == "heap" || f.rule == "stack";
		// This replaces even a pass or a fail: where foreign is set, findings on the process
		// itself are not to be relied on, while those on output and status stand.
		if (!seen.foreign.empty() && of_its_process)
			f = skip(f.rule.c_str(), seen.foreign);
		// Comes after the replacement above, so a reason from foreign is kept and only the reasons
		// still empty are filled in.
		if (f.result == Result::skip && f.reason.empty())
			f.reason = "no report to judge (see form)";
	}
	return findings;
}

} // namespace check
