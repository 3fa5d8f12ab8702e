// The default mode: one run, held at its exit, its lines placed in the map
// of its process, shown as a table and, on request, a picture.
#include <sys/wait.h>

#include "modes/mode.h"
#include "modes/observe.h"
#include "modes/page.h"
#include "modes/place/inside.h"
#include "modes/place/layout.h"
#include "proc/elf_file.h"
#include "proc/proc_files.h"
#include "render/text.h"

namespace place {

int
run(const Invocation &call, const Output &output)
{
	Command command = call.command;
	Proc_view held;
	unsigned pointer_bits = pointer_bits_of(command.argv[0]);
	// Held as it writes each line, for the frames, and at its exit.
	Watch watch(pointer_bits / 8, call.at);
	command.at_syscall = [&](pid_t pid, const Syscall &syscall) { watch.see(pid, syscall); };
	command.at_exit = [&](pid_t pid) {
		held = read_proc(pid);
		watch.at_exit(pid, held.maps);
	};
	Ended ended = ::run(command);
	if (call.stopped())
		return 1;
	if (!ended.error.empty())
		return output.fail(ended.error);
	if (ended.timed_out)
		return output.fail(call.shown + ": did not exit within " + seconds(command.timeout) + " s, and was ended");
	pointer_bits = pointer_bits_of(held.exe.empty() ? command.argv[0] : held.exe);
	Observation seen = observe(ended.out, held, call.any_lines ? Lines::own : Lines::report, pointer_bits);
	if (!seen.no_lines.empty())
		return output.fail(call.shown + ": " + seen.no_lines +
		    (WIFSIGNALED(ended.wait_status) ? " (it " + ended.describe() + ")" : ""));
	if (seen.map == Observation::Map::unread)
		return output.fail(call.shown + ": its map could not be read before it exited");
	if (seen.map == Observation::Map::too_large)
		return output.fail(call.shown + ": its map is larger than " + human_size(max_map_bytes));
	if (!seen.from_this_process)
		return output.fail(call.shown + ": the report came from another process: its TEXT line is not in the code of " +
		    render::quoted(held.exe, 256));
	Layout &layout = seen.layout;
	layout.program = command.argv[0];
	layout.user_end = user_space_end(layout.mappings, pointer_bits, virtual_address_bits(), sizeof(void *) == 8);
	Inside inside = explain(layout, watch, held.exe, held.exe_inode, pointer_bits / 8);

	if (!call.svg_file.empty() && output.file(call.svg_file, svg(layout, inside)) != 0)
		return 1;
	Table_parts parts{call.sections, call.memory, call.gaps};
	std::string document = call.json ? json(layout, command.argv[0], inside) : "";
	if (!call.html_file.empty()) {
		std::vector<std::pair<std::string, std::uint64_t>> lines;
		for (const auto &l : layout.own)
			lines.push_back({l.text, l.address});
		for (std::size_t i = 0; layout.own.empty() && i < report::lines; ++i)
			lines.push_back({report::line_text(static_cast<report::line>(i), layout.addresses[i]), layout.addresses[i]});
		auto place = [&](std::string &text) {
			if (call.json)
				text += document;
			else
				json(text, layout, command.argv[0], inside);
		};
		if (write_page(call, output, "where its lines lie", {{"place", place}},
		        plain_map("Where its lines lie", "", lines, layout.mappings)) != 0)
			return 1;
	}
	if (output.out(call.json ? document : table(layout, inside, parts), call.json ? "the JSON" : "the table") != 0)
		return 1;
	if (WIFSIGNALED(ended.wait_status))
		return output.fail(call.shown + " " + ended.describe() + " after its report");
	return 0;
}

} // namespace place
