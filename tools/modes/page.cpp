/*
 * Fits the modes' data to the HTML renderer: one function derives the title, the other copies
 * lines and mappings into the renderer's own plain types.
 */
#include "modes/page.h"

std::string
page(const Invocation &invocation, const std::string &what, const std::vector<render::html::View> &views, std::string_view plain)
{
	const std::string &program = invocation.command.argv.empty() ? "" : invocation.command.argv[0];
	// Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole name is kept;
	// "/usr/bin/ls" gives "ls".
	std::string title = program.substr(program.rfind('/') + 1) + ": " + what;
	return render::html::page(title, views, plain);
}

std::string
plain_map(std::string_view heading, std::string_view note, const std::vector<std::pair<std::string, std::uint64_t>> &lines,
    const std::vector<Mapping> &mappings)
{
	std::vector<render::html::Plain_line> shown;
	shown.reserve(lines.size());
	for (const auto &[text, address] : lines)
		shown.push_back({text, address});
	std::vector<render::html::Plain_mapping> map;
	map.reserve(mappings.size());
	for (const Mapping &m : mappings)
		map.push_back({m.start, m.end, m.perms, m.name});
	return render::html::plain_map(heading, note, shown, map);
}
