/*
 * Each function hands back an exit status, so a caller can print and return in one step; a failed
 * write to stdout is itself reported through fail().
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "render/text.h"

#include "say.h"

namespace cli {

int
fail(const std::string &what)
{
	std::fprintf(stderr, "address_layout: %s\n", printable(what).c_str());
	return 1;
}

int
usage_error(const std::string &what)
{
	std::fprintf(stderr, "address_layout: %s (see --help)\n", printable(what).c_str());
	return 2;
}

int
write_out(const std::string &text, const std::string &what)
{
	(void)std::fwrite(text.data(), 1, text.size(), stdout);
	// A short fwrite is not checked by itself: it sets the stream's error flag, which is read
	// here.
	if (std::fflush(stdout) == 0 && !std::ferror(stdout))
		return 0;
	return fail("cannot write " + what + ": " + std::strerror(errno));
}

} // namespace cli
