// --check: the program judged rule by rule.
#include <unistd.h>

#include "modes/check/check.h"
#include "modes/mode.h"

namespace check {

namespace {

// The library that refuses allocations: where it is installed,
// ../libexec/address_layout from the tool's directory, or in a build tree,
// libexec/address_layout; "" where there is none.
std::string
refusing_library(const std::string &tool)
{
	std::string dir = tool.substr(0, tool.rfind('/') + 1);
	for (const char *place : {"../libexec/address_layout/refuse_alloc.so", "libexec/address_layout/refuse_alloc.so"})
		if (!dir.empty() && access((dir + place).c_str(), R_OK) == 0)
			return dir + place;
	return "";
}

} // namespace

int
run(const Invocation &call, const Output &output)
{
	std::string library = refusing_library(call.tool);
	std::vector<Finding> findings;
	std::string why = check(call.command, library,
	    library.empty() ? "the library that refuses allocations is not installed beside this tool" : "", findings);
	if (call.stopped())
		return 1;
	if (!why.empty())
		return output.fail(why);
	const std::string &program = call.command.argv[0];
	if (output.out(call.json ? json(program, findings) : text(call.shown, findings), "the findings") != 0)
		return 1;
	return any_failed(findings) ? 1 : 0;
}

} // namespace check
