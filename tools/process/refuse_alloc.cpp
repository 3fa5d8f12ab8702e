// Preloaded by address_layout --check into the program it checks, to
// refuse the allocations that its main makes, as an allocator does when
// memory runs out: ADDRESS_LAYOUT_REFUSE says which, "first", "second" or
// "all". An allocation is main's when it is asked for while main runs, by
// code outside the C library: the program's own, or a library of its
// language's. What the C library asks for itself (a buffer for stdout) is
// always given. Only the C library is used here, and nothing is written.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
}

namespace {

using Main = int (*)(int, char **, char **);
using Start = int (*)(Main, int, char **, void (*)(), void (*)(), void (*)(), void *);

Main real_main;
bool in_main;
long refusing;       // the count of the one refused, 0 for every one, -1 for none
long made;           // main's requests so far
void *libc_base;     // where the C library is loaded

int
main_watched(int argc, char **argv, char **envp)
{
	const char *which = std::getenv("ADDRESS_LAYOUT_REFUSE");
	refusing = which == nullptr ? -1 : std::strcmp(which, "first") == 0 ? 1 : std::strcmp(which, "second") == 0 ? 2
	    : std::strcmp(which, "all") == 0 ? 0 : -1;
	Dl_info libc;
	if (dladdr(dlsym(RTLD_NEXT, "malloc"), &libc) != 0)
		libc_base = libc.dli_fbase;
	in_main = true;
	return real_main(argc, argv, envp);
}

bool
refused(void *caller)
{
	static bool busy;   // dladdr's own requests, if it makes any, are given
	if (!in_main || refusing < 0 || busy)
		return false;
	busy = true;
	Dl_info where;
	bool libc = dladdr(caller, &where) != 0 && where.dli_fbase == libc_base;
	busy = false;
	if (libc)
		return false;
	++made;
	return refusing == 0 || made == refusing;
}

} // namespace

extern "C" {

// The C library's start calls this with main; main runs watched.
int
__libc_start_main(Main main, int argc, char **argv, void (*init)(), void (*fini)(), void (*rtld_fini)(),
    void *stack_end)
{
	Start start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
	if (start == nullptr)
		std::abort();
	real_main = main;
	return start(main_watched, argc, argv, init, fini, rtld_fini, stack_end);
}

void *
malloc(std::size_t size)
{
	return refused(__builtin_return_address(0)) ? nullptr : __libc_malloc(size);
}

void *
calloc(std::size_t count, std::size_t size)
{
	return refused(__builtin_return_address(0)) ? nullptr : __libc_calloc(count, size);
}

void *
realloc(void *old, std::size_t size)
{
	return refused(__builtin_return_address(0)) ? nullptr : __libc_realloc(old, size);
}

}
