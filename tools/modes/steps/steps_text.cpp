/*
 * Prints the timeline as text: where main's start was marked, a numbered entry for each step with
 * its changes, what the limits left out, the notes, and the map at the exit. Most lines go through
 * put(), which wraps them. The ending depends on observe_end() having filled seen; otherwise the
 * plain list of mappings is printed.
 */
#include "modes/steps/steps.h"

#include <ostream>
#include <sstream>

#include "modes/steps/words.h"
#include "render/text.h"

namespace steps {

namespace {

// The most columns of a line of the timeline, as the table and the study keep.
constexpr std::size_t width = line_columns;

// A line of the timeline within width, what does not fit on lines below it;
// a size is never parted from its unit.
void
put(std::ostream &out, std::string line, std::size_t indent)
{
	// The space before a unit becomes the byte 0x1f, so that wrapping finds no space to break at
	// there, as in "132.0 KiB".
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
		// A single change shares the step's own line, while several get a line each below it. Only
		// a call is said to have left the map unchanged.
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
		// Up to 20 stretches are listed one by one; from 21 only their number is given.
		if (t.dropped.size() > 0 && t.dropped.size() <= 20)
			for (const Timeline::Dropped &d : t.dropped)
				out << "    " << d.steps << " not kept after step " << d.after << "\n";
		else if (!t.dropped.empty())
			out << "    in " << t.dropped.size() << " stretches; the JSON says where\n";
	}
	for (const std::string &note : notes(t))
		put(out, "\n" + note, 4);

	out << "\nThe map as it was about to exit:\n";
	// The map is empty where the exit was not reached under trace or its map could not be read.
	if (t.final_map.empty()) {
		out << "(it was not seen)\n";
	} else if (t.seen.placed()) {
		out << table(t.seen.layout);
	} else {
		for (const Mapping &m : t.final_map)
			put(out, hex(m.start) + "-" + hex(m.end) + " " + printable(m.perms) + " " + name_of(m), 4);
	}
	return out.str();
}

} // namespace steps
