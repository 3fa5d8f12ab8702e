/*
 * Writes the HTML page of a mode's documents, if asked for.
 */
#include "modes/page.h"

#include "render/html.h"

int
write_page(const Invocation &call, const Output &output, const std::string &what, render::json::value documents)
{
	if (call.html_file.empty())
		return 0;
	const std::string &program = call.command.argv.empty() ? "" : call.command.argv[0];
	// Without a slash, npos + 1 wraps to 0 and keeps the whole name.
	std::string title = program.substr(program.rfind('/') + 1) + ": " + what;
	return output.file(call.html_file, render::html::page(title, std::move(documents)));
}
