// The default mode: one run, held at its exit, its lines placed in the map
// of its process, shown as a table and, on request, a picture.
#include <sys/wait.h>

#include "modes/mode.h"
#include "modes/observe.h"
#include "modes/page.h"
#include "modes/printer.h"
#include "modes/place/inside.h"
#include "modes/place/layout.h"
#include "modes/place/place.h"
#include "modes/place/place_csv.h"
#include "proc/elf_file.h"
#include "proc/held_process.h"
#include "proc/proc_files.h"
#include "process/syscalls.h"
#include "render/text.h"

namespace place {

// The hooks set on the command fill held, held_memory and changed while the program runs;
// everything after the run works from those. A non-empty failure means the function returned
// early, so callers must test it before using layout or inside.
Placed
place_run(const Command &command_in, const std::string &shown, bool any_lines, const std::vector<std::uint64_t> &at,
    bool memory)
{
	// A copy, because the hooks and the syscall filter are set on it below. The hooks capture
	// locals by reference, so the run has to finish within this function.
	Command command = command_in;
	Placed placed;
	// The model of the process at its exit, each of its files read once.
	Held_process held;
	Held_reads reads;
	reads.memory = memory;
	reads.settings = true;
	// Provisional: the file actually running is known only once the process is held at its exit,
	// and the width is worked out again from it below.
	unsigned pointer_bits = pointer_bits_of(command.argv[0]);
	// Its memory, as it writes each line, for the frames, and at its exit.
	Held_memory held_memory(pointer_bits / 8, at);
	// What the program unmapped or protected anew itself: a TEXT line there
	// is its own code, changed, not a report of another process.
	std::vector<std::pair<std::uint64_t, std::uint64_t>> changed;
	command.at_syscall = [&](pid_t pid, const Syscall &syscall) {
		held_memory.see(pid, syscall);
		// Left empty on entry and on failure, so a call counts only once it has returned
		// successfully and really changed the map.
		std::string_view name = syscall.entering || syscall.failed ? "" : name_of(syscall);
		// The first two arguments of these calls are an address and a length, stored as a
		// half-open range. The cap of 4096 keeps a program that remaps endlessly from growing the
		// list without bound.
		if ((name == "munmap" || name == "mprotect" || name == "pkey_mprotect" || name == "mremap") && changed.size() < 4096)
			changed.emplace_back(syscall.args[0], syscall.args[0] + syscall.args[1]);
	};
	// its lines, and what takes away or changes memory it had: nothing else
	command.syscall_kinds = syscall_kind::writes | syscall_kind::takes_away;
	// The map has to be read here, while the process is still held, since /proc no longer offers
	// it once the process is gone.
	command.at_exit = [&](pid_t pid) {
		held = read_held(pid, reads);
		held_memory.at_exit(pid, held);
	};
	// Qualified, because place::run at the end of this file is a different function.
	placed.ended = ::run(command);
	const Ended &ended = placed.ended;
	if (!ended.error.empty()) {
		placed.failure = ended.error;
		return placed;
	}
	if (ended.timed_out) {
		placed.failure = shown + ": did not exit within " + seconds(command.timeout) + " s, and was ended" +
		    (ended.doing.empty() ? "" : ": it was " + ended.doing);
		return placed;
	}
	pointer_bits = pointer_bits_of(held.exe.empty() ? command.argv[0] : held.exe);
	placed.pointer_bits = pointer_bits;
	placed.exe = held.exe;
	// Parsing waits until now because it needs the width of the file that ran.
	held.lines = read_written(ended.out, any_lines ? Lines::own : Lines::report, pointer_bits);
	Observation seen = observe(held);
	if (!seen.no_lines.empty())
		placed.failure = shown + ": " + seen.no_lines +
		    (WIFSIGNALED(ended.wait_status) ? " (it " + ended.describe() + ")" : "");
	else if (seen.map == Observation::Map::unread)
		placed.failure = shown + ": its map could not be read before it exited";
	else if (seen.map == Observation::Map::too_large)
		placed.failure = shown + ": its map is larger than " + human_size(max_map_bytes);
	if (!placed.failure.empty())
		return placed;
	// A TEXT line outside the program's code is accepted only if the program itself changed that
	// address range; otherwise the report is refused.
	if (!seen.from_this_process) {
		std::uint64_t text = seen.layout.addresses[report::text];
		// Some mapping must still carry the executable's name and inode. The unsigned comparison
		// tests both bounds at once: for 0x1000 to 0x3000, a text of 0x2fff gives 0x1fff < 0x2000,
		// while 0xfff wraps to a huge value and fails.
		for (const Mapping &m : seen.layout.mappings)
			if (m.name == held.exe && held.exe_inode != 0 && m.inode == held.exe_inode)
				for (const auto &[from, to] : changed)
					if (seen.layout.own.empty() && text - from < to - from)
						placed.own_code_changed = shown + ": it unmapped or protected anew its own code before it exited: "
						    "its TEXT line lies in " + (seen.layout.holder[report::text] < 0 ? "no mapping" : "a mapping that is not executable") +
						    " at its exit";
		if (placed.own_code_changed.empty()) {
			placed.failure = shown + ": the report came from another process: its TEXT line is not in the code of " +
			    render::quoted(held.exe, 256);
			return placed;
		}
	}
	// Moved from, so seen.layout must not be read after this line.
	placed.layout = std::move(seen.layout);
	Layout &layout = placed.layout;
	layout.program = command.argv[0];
	layout.user_end = user_space_end(layout.mappings, pointer_bits, virtual_address_bits(), sizeof(void *) == 8);
	placed.inside = explain(layout, held_memory, held, pointer_bits / 8);
	return placed;
}

namespace {

// The one run's printers, a format each.
const Printer<Placed> printers[] = {
    {Format::text, "the table",
        [](const Placed &p, const Invocation &invocation, const Sink &out) {
		return out(table(p.layout, p.inside, Table_parts{invocation.sections, invocation.memory, invocation.gaps}));
	}},
    {Format::json, "the JSON",
        [](const Placed &p, const Invocation &invocation, const Sink &out) {
		return out(json(p.layout, invocation.command.argv[0], p.inside));
	}},
    {Format::svg, nullptr, [](const Placed &p, const Invocation &, const Sink &out) { return out(svg(p.layout, p.inside)); }},
    {Format::csv, nullptr, [](const Placed &p, const Invocation &, const Sink &out) { return out(csv(p.layout)); }},
    {Format::html, nullptr,
        [](const Placed &p, const Invocation &invocation, const Sink &out) {
		const Layout &layout = p.layout;
		std::vector<std::pair<std::string, std::uint64_t>> lines;
		for (const auto &l : layout.own)
			lines.push_back({l.text, l.address});
		// Runs only when the program has no lines of its own, so the page lists one kind or the
		// other.
		for (std::size_t i = 0; layout.own.empty() && i < report::lines; ++i)
			lines.push_back({report::line_text(static_cast<report::line>(i), layout.addresses[i]), layout.addresses[i]});
		auto place = [&](std::string &text) { json(text, layout, invocation.command.argv[0], p.inside); };
		return out(page(invocation, "where its lines lie", {{"place", place}},
		    plain_map("Where its lines lie", "", lines, layout.mappings)));
	}},
};

} // namespace

int
run(const Invocation &invocation, const Output &output)
{
	const Formats &formats = invocation.formats;
	// Memory use is costly to read, so it is requested only by option or for the formats that
	// include it; CSV prints from the layout alone.
	Placed placed = place_run(invocation.command, invocation.shown, invocation.any_lines, invocation.at,
	    invocation.memory || formats.asked(Format::json) || formats.asked(Format::svg) || formats.asked(Format::html));
	if (invocation.stopped())
		return 1;
	if (!placed.failure.empty())
		return output.fail(placed.failure);
	if (print(printers, placed, invocation, output) != 0)
		return 1;
	// Checked after printing, so a program killed once its lines were written still gets its
	// output, followed by a failing status.
	const Ended &ended = placed.ended;
	if (WIFSIGNALED(ended.wait_status))
		return output.fail(invocation.shown + " " + ended.describe() + " after its report");
	if (!placed.own_code_changed.empty())
		return output.fail(placed.own_code_changed);
	return 0;
}

} // namespace place
