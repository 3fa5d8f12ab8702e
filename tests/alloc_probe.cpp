// Preloaded into address_report by the tests; never part of the program.
// The refusals of the first, the second or every block are address_layout
// --check's own library's (tools/refuse_alloc.cpp) wherever that can be
// preloaded; this probe makes them only in the twin of a static program,
// and does what that library does not: refuses all but the 4-byte blocks,
// and notes what stdout holds at each.
//
// PROBE_REFUSE names the requests that get a null pointer, as a real
// allocation failure would:
//   first, second  the first or the second request for 4 bytes;
//   others         every request but those for 4 bytes (the stdio buffer);
//   all            every request.
// At every request for 4 bytes it writes "alloc4 N" to stderr, N being the
// number of bytes that stdout's file holds at that moment, and for every
// request it refuses "refused N", N being the size asked for.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
}

namespace {

int requests_for_4;

void
say(const char *what, long long n)
{
	char line[64];
	int length = std::snprintf(line, sizeof line, "%s %lld\n", what, n);

	(void)!write(STDERR_FILENO, line, static_cast<std::size_t>(length));
}

bool
refusing(std::size_t size)
{
	const char *mode = std::getenv("PROBE_REFUSE");

	if (mode == nullptr)
		return false;
	if (std::strcmp(mode, "all") == 0)
		return true;
	if (std::strcmp(mode, "others") == 0)
		return size != 4;
	if (size != 4)
		return false;
	return (std::strcmp(mode, "first") == 0 && requests_for_4 == 1) ||
	    (std::strcmp(mode, "second") == 0 && requests_for_4 == 2);
}

bool
refused(std::size_t size)
{
	if (!refusing(size))
		return false;
	say("refused", static_cast<long long>(size));
	return true;
}

} // namespace

extern "C" void *
malloc(std::size_t size)
{
	if (size == 4) {
		struct stat st;

		++requests_for_4;
		say("alloc4", fstat(STDOUT_FILENO, &st) == 0 ? static_cast<long long>(st.st_size) : -1);
	}
	return refused(size) ? nullptr : __libc_malloc(size);
}

extern "C" void *
calloc(std::size_t count, std::size_t size)
{
	return refused(count * size) ? nullptr : __libc_calloc(count, size);
}

extern "C" void *
realloc(void *old, std::size_t size)
{
	return refused(size) ? nullptr : __libc_realloc(old, size);
}
