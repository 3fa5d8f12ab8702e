// alloc_probe, linked into a static program instead of preloaded into it,
// where nothing can be preloaded. Linked with --wrap=malloc (and calloc,
// realloc, main), every call to them comes here. What the C library
// allocates before main is its own start-up, which ends the process if
// refused, so the probe sees only the requests made once main has begun.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define malloc probe_malloc
#define calloc probe_calloc
#define realloc probe_realloc
#define __libc_malloc __real_malloc
#define __libc_calloc __real_calloc
#define __libc_realloc __real_realloc
#include "alloc_probe.cpp"

namespace {
bool in_main;
}

extern "C" int __real_main(int, char **, char **);

extern "C" int
__wrap_main(int argc, char **argv, char **envp)
{
	in_main = true;
	return __real_main(argc, argv, envp);
}

extern "C" void *
__wrap_malloc(std::size_t size)
{
	return in_main ? probe_malloc(size) : __real_malloc(size);
}

extern "C" void *
__wrap_calloc(std::size_t count, std::size_t size)
{
	return in_main ? probe_calloc(count, size) : __real_calloc(count, size);
}

extern "C" void *
__wrap_realloc(void *old, std::size_t size)
{
	return in_main ? probe_realloc(old, size) : __real_realloc(old, size);
}
