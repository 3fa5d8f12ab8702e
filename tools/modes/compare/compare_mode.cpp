// --compare: two programs, or one under two settings, each run as the one
// run is (or, with --runs, studied; with --steps, traced), and what differs.
#include <sys/wait.h>

#include "modes/compare/compare.h"
#include "modes/mode.h"
#include "modes/page.h"
#include "modes/place/place.h"
#include "proc/elf_file.h"
#include "render/text.h"

namespace compare {

namespace {

// What a run was given besides its program, in words.
std::vector<std::string>
settings_of(const Command &command)
{
	std::vector<std::string> out = command.environment;
	if (command.argv.size() > 1) {
		std::string args;
		for (std::size_t k = 1; k < command.argv.size(); ++k)
			args += (k > 1 ? " " : "") + render::quoted(command.argv[k], 64);
		out.push_back("arguments " + args);
	}
	if (command.no_randomisation)
		out.push_back("randomisation off (as setarch -R)");
	return out;
}

Side
side_of(place::Placed &placed, const Command &command)
{
	Side s;
	s.program = command.argv[0];
	s.settings = settings_of(command);
	Elf_file elf = read_elf(placed.exe.empty() ? command.argv[0] : placed.exe);
	s.build = {elf.error.empty(), elf.position_independent, elf.dynamic};
	s.randomised = !command.no_randomisation;
	s.layout = std::move(placed.layout);
	s.inside = std::move(placed.inside);
	s.pointer_bits = placed.pointer_bits;
	return s;
}

} // namespace

int
run(const Invocation &call, const Output &output)
{
	place::Placed pa = place::place_run(call.command, call.shown, call.any_lines);
	if (call.stopped())
		return 1;
	if (!pa.failure.empty())
		return output.fail("A: " + pa.failure);
	place::Placed pb = place::place_run(call.command_b, call.shown_b, call.any_lines);
	if (call.stopped())
		return 1;
	if (!pb.failure.empty())
		return output.fail("B: " + pb.failure);
	const Ended ended_a = pa.ended, ended_b = pb.ended;
	Side a = side_of(pa, call.command), b = side_of(pb, call.command_b);
	Comparison c = compare(a, b);
	if (!call.svg_file.empty() && output.file(call.svg_file, svg(a, b, c)) != 0)
		return 1;
	if (output.out(call.json ? render::json::dump(json(a, b, c)) : text(a, b, c), call.json ? "the JSON" : "the comparison") != 0)
		return 1;
	if (WIFSIGNALED(ended_a.wait_status))
		return output.fail("A: " + call.shown + " " + ended_a.describe() + " after its report");
	if (WIFSIGNALED(ended_b.wait_status))
		return output.fail("B: " + call.shown_b + " " + ended_b.describe() + " after its report");
	return 0;
}

} // namespace compare
