// Preloaded by address_layout --check into the program it checks, to
// refuse the allocations that its main makes, as an allocator does when
// memory runs out: ADDRESS_LAYOUT_REFUSE says which, "first", "second" or
// "all". An allocation is main's when it is asked for while main runs, by
// the program's own code: a malloc it calls, or the malloc of an operator
// new it calls. What a library asks for itself (the C library's buffer for
// stdout, the C++ library's for std::cout) is always given. Only the C
// library is used here, and nothing is written.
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
void *main_base;     // where the program is loaded
thread_local int asked_by_program;   // within an operator new that the program called

int
refusing_main(int argc, char **argv, char **envp)
{
	const char *which = std::getenv("ADDRESS_LAYOUT_REFUSE");
	refusing = which == nullptr ? -1 : std::strcmp(which, "first") == 0 ? 1 : std::strcmp(which, "second") == 0 ? 2
	    : std::strcmp(which, "all") == 0 ? 0 : -1;
	Dl_info libc;
	if (dladdr(dlsym(RTLD_NEXT, "malloc"), &libc) != 0)
		libc_base = libc.dli_fbase;
	Dl_info program;
	if (dladdr(reinterpret_cast<void *>(real_main), &program) != 0)
		main_base = program.dli_fbase;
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
	bool own = asked_by_program > 0 || (dladdr(caller, &where) != 0 && where.dli_fbase == main_base && main_base != nullptr);
	busy = false;
	if (!own)
		return false;
	++made;
	return refusing == 0 || made == refusing;
}

} // namespace

extern "C" {

// The C library's start calls this with main; main runs with its allocations refused as asked.
int
__libc_start_main(Main main, int argc, char **argv, void (*init)(), void (*fini)(), void (*rtld_fini)(),
    void *stack_end)
{
	Start start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "__libc_start_main"));
	if (start == nullptr)
		std::abort();
	real_main = main;
	return start(refusing_main, argc, argv, init, fini, rtld_fini, stack_end);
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

// The C++ library's operators new, as the program calls them: the malloc
// each makes is the program's. Each calls the C++ library's own, which
// throws, or gives the null address, as it does where memory runs out.
using New = void *(*)(std::size_t);
using New_nothrow = void *(*)(std::size_t, const void *);

bool
called_by_program(void *caller)
{
	Dl_info where;
	return in_main && main_base != nullptr && dladdr(caller, &where) != 0 && where.dli_fbase == main_base;
}

#if __SIZEOF_SIZE_T__ == __SIZEOF_LONG__
#define MANGLED(start, end) start "m" end
#else
#define MANGLED(start, end) start "j" end
#endif

// operator new(std::size_t), new[], and their std::nothrow forms.
void *new_one(std::size_t) __asm__(MANGLED("_Znw", ""));
void *new_many(std::size_t) __asm__(MANGLED("_Zna", ""));
void *new_one_nothrow(std::size_t, const void *) __asm__(MANGLED("_Znw", "RKSt9nothrow_t"));
void *new_many_nothrow(std::size_t, const void *) __asm__(MANGLED("_Zna", "RKSt9nothrow_t"));

#define FORWARD(real_type, name, ...)                                                        \
	static real_type real = reinterpret_cast<real_type>(dlsym(RTLD_NEXT, name));        \
	if (real == nullptr)                                                                 \
		std::abort();                                                                \
	bool own = called_by_program(__builtin_return_address(0));                           \
	asked_by_program += own;                                                             \
	struct Done {                                                                        \
		bool own;                                                                    \
		~Done() { asked_by_program -= own; }                                         \
	} done{own};                                                                         \
	return real(__VA_ARGS__);

void *
new_one(std::size_t size)
{
	FORWARD(New, MANGLED("_Znw", ""), size)
}

void *
new_many(std::size_t size)
{
	FORWARD(New, MANGLED("_Zna", ""), size)
}

void *
new_one_nothrow(std::size_t size, const void *nothrow)
{
	FORWARD(New_nothrow, MANGLED("_Znw", "RKSt9nothrow_t"), size, nothrow)
}

void *
new_many_nothrow(std::size_t size, const void *nothrow)
{
	FORWARD(New_nothrow, MANGLED("_Zna", "RKSt9nothrow_t"), size, nothrow)
}

}
