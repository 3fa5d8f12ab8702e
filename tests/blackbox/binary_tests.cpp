// The binary itself, as the target's binutils read it: its symbols, its
// sections and the libraries it needs.
#include "blackbox.h"

#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace report;

struct Symbol {
	char type;
	std::uint64_t value, size;
};

std::map<std::string, Symbol>
symbols_of(const std::string &path, bool synthetic = false)
{
	std::map<std::string, Symbol> symbols;
	std::vector<std::string> argv = {options.nm, "-P", "-t", "x", "--defined-only", path};
	if (synthetic)
		argv.push_back("--synthetic");
	std::istringstream in(output_of(argv));
	for (std::string line; std::getline(in, line);) {
		std::istringstream fields(line);
		std::string name, type, value, size;
		if (fields >> name >> type >> value) {
			fields >> size;
			symbols[name] = {type[0], std::stoull(value, nullptr, 16),
			    size.empty() ? 0 : std::stoull(size, nullptr, 16)};
		}
	}
	return symbols;
}

class Binary : public testing::Test {
protected:
	void
	SetUp() override
	{
		if (options.nm.empty() || options.objdump.empty())
			GTEST_SKIP() << "nm and objdump (binutils) for this platform not found";
	}
};

bool
is_code(const Symbol &symbol)
{
	return symbol.type == 'T' || symbol.type == 't';
}

// Address randomisation moves the whole program, never its parts apart, so
// TEXT lies as far from STATIC DATA as main's code from static_data in the
// file: wherever a function pointer is not the code's address, too.
TEST_F(Binary, TextAndStaticDataAreTheSymbolsMainAndStaticData)
{
	std::map<std::string, Symbol> symbols = symbols_of(options.program);
	ASSERT_EQ(symbols.count("main"), 1u);
	ASSERT_EQ(symbols.count("static_data"), 1u);
	std::string code = "main";
	if (!is_code(symbols["main"])) {
		// ppc64's ELF ABI v1: main names its descriptor, in data; nm makes
		// up the dot symbol for the code from it.
		symbols = symbols_of(options.program, true);
		code = ".main";
		ASSERT_EQ(symbols.count(code), 1u) << "main is of type " << symbols["main"].type;
	}
	const Symbol &main = symbols[code], &data = symbols["static_data"];
	EXPECT_TRUE(is_code(main)) << code << " is of type " << main.type;
	// initialised data, the small-data section where the ABI has one: not
	// .bss (B, S), not read-only (R)
	EXPECT_NE(std::string("DdGg").find(data.type), std::string::npos) << data.type;
	// AddressSanitizer pads each global with a redzone; PE files keep no sizes.
	if (!options.sanitized && data.size != 0) {
		EXPECT_EQ(data.size, 4u);
	}

	for (int i = 0; i < 3; ++i) {
		addresses lines = expect_report(run(plain_run()));
		// where TEXT lies in the file's own addresses, as if loaded unmoved
		std::uint64_t at = lines[text] - lines[static_data] + data.value;
		EXPECT_EQ(at, main.value) << "TEXT is not where " << code << " starts";
	}
}

// The first two groups of the pattern, for each line of a tool's output
// that it matches.
std::vector<std::pair<std::string, std::string>>
matches_in_output(const std::vector<std::string> &argv, const std::regex &pattern)
{
	std::vector<std::pair<std::string, std::string>> found;
	std::istringstream in(output_of(argv));
	std::smatch m;
	for (std::string line; std::getline(in, line);)
		if (std::regex_search(line, m, pattern))
			found.emplace_back(m[1], m.size() > 2 ? m[2].str() : std::string());
	return found;
}

std::vector<std::string>
needed_libraries(const std::string &path)
{
	std::vector<std::string> needed;
	for (const auto &m : matches_in_output({options.objdump, "-p", path},
		 std::regex(R"((?:^\s+NEEDED\s+|DLL Name: )(\S+))")))
		needed.push_back(m.first);
	return needed;
}

// What a C++ runtime linked into a file would bring: std's mangled names,
// operator new and delete, exception handling and type information. (The C
// library has __cxa_atexit and __cxa_finalize of its own, and the unwinder
// the static C library uses for thread cancellation.)
const std::regex cxx_runtime_symbol(R"(^(_ZN?K?St|_Znw|_Zna|_Zdl|_Zda|_ZTI|_ZTS|_ZTV|__gxx_|)"
    R"(__cxa_(?!atexit$|finalize$|thread_atexit_impl$)))");

TEST_F(Binary, NeedsNoCxxRuntime)
{
	if (options.sanitized)
		GTEST_SKIP() << "the sanitizer runtimes bring the C++ runtime with them";
	if (statically_linked()) {
		// Nothing is loaded: what it would use is in the file, or it is not.
		std::map<std::string, Symbol> symbols = symbols_of(options.program);
		ASSERT_GT(symbols.count("__libc_start_main"), 0u) << "no C library in the file? nothing proved";
		for (const auto &s : symbols)
			EXPECT_FALSE(std::regex_search(s.first, cxx_runtime_symbol)) << s.first;
		return;
	}
	std::vector<std::string> needed = needed_libraries(options.program);
	for (const std::string &lib : needed)
		for (const char *cxx : {"libstdc++", "libc++", "libgcc_s", "libm."})
			EXPECT_EQ(lib.find(cxx), std::string::npos) << lib;
	EXPECT_FALSE(needed.empty()) << "not a dynamic executable? nothing proved";
}

// What the ELF headers say the file is, as readelf reads them.
struct Elf {
	std::string bits;        // "ELF32" or "ELF64"
	std::string type;        // "EXEC" or "DYN"
	bool interpreter, dynamic;
};

Elf
elf_of(const std::string &path)
{
	std::string text = output_of({options.readelf, "-h", "-l", "-d", "-W", path});
	std::smatch m;
	Elf elf{};
	if (std::regex_search(text, m, std::regex(R"(Class:\s+(ELF\d+))")))
		elf.bits = m[1];
	if (std::regex_search(text, m, std::regex(R"(Type:\s+(\w+))")))
		elf.type = m[1];
	elf.interpreter = text.find("[Requesting program interpreter: ") != std::string::npos;
	elf.dynamic = text.find("There is no dynamic section in this file.") == std::string::npos;
	return elf;
}

struct LinkCase {
	const char *name;   // as the build names it
	const char *type;   // "" where the toolchain's default decides
	bool interpreter, dynamic;
};

// Each way of linking, as the file must show it.
const LinkCase links[] = {
    // the toolchain's default: position-independent where it makes PIEs
    {"pie", "", true, true},
    {"nopie", "EXEC", true, true},
    {"static", "EXEC", false, false},
    // loaded anywhere, so it relocates itself: a dynamic section, no loader
    {"static-pie", "DYN", false, true},
};

TEST_F(Binary, IsLinkedAsItsBuildSays)
{
	if (options.readelf.empty())
		GTEST_SKIP() << "not an ELF platform, or no readelf for it";
	const LinkCase *c = nullptr;
	for (const LinkCase &l : links)
		if (options.link == l.name)
			c = &l;
	ASSERT_NE(c, nullptr) << "no such way of linking: " << options.link;
	for (const std::string &path : {options.program, options.empty_program}) {
		Elf elf = elf_of(path);
		EXPECT_EQ(elf.bits, options.pointer_bytes == 4 ? "ELF32" : "ELF64") << path;
		if (*c->type != '\0') {
			EXPECT_EQ(elf.type, c->type) << path;
		} else {
			EXPECT_TRUE(elf.type == "DYN" || elf.type == "EXEC") << path << ": " << elf.type;
		}
		EXPECT_EQ(elf.interpreter, c->interpreter) << path << (c->interpreter ? ": no" : ": an") << " interpreter";
		EXPECT_EQ(elf.dynamic, c->dynamic) << path << (c->dynamic ? ": no" : ": a") << " dynamic section";
	}
}

// The sizes of the sections whose entries run before or after main.
std::map<std::string, std::uint64_t>
run_around_main(const std::string &path)
{
	std::map<std::string, std::uint64_t> sizes;
	for (const auto &m : matches_in_output({options.objdump, "-h", "-w", path},
		 std::regex(R"(^\s*\d+\s+(\.(?:preinit_array|init_array|fini_array|ctors|dtors))\s+([0-9a-f]+))")))
		sizes[m.first] = std::stoull(m.second, nullptr, 16);
	return sizes;
}

// The functions that register code to run at exit, as far as the file names
// them, whether it calls or carries them.
std::set<std::string>
exit_hooks(const std::string &path)
{
	std::set<std::string> hooks;
	for (const auto &m : matches_in_output({options.nm, path},
		 std::regex(R"(\b(__cxa_atexit|atexit|_onexit|on_exit|at_quick_exit|__cxa_thread_atexit(_impl)?)\b)")))
		hooks.insert(m.first);
	return hooks;
}

// Against a program with an empty main, built the same way: whatever the
// toolchain runs around main itself, the program adds nothing to it.
TEST_F(Binary, NothingOfItsOwnRunsBeforeOrAfterMain)
{
	if (options.sanitized)
		GTEST_SKIP() << "the sanitizers register constructors of their own";
	EXPECT_EQ(run_around_main(options.program), run_around_main(options.empty_program));
	EXPECT_EQ(exit_hooks(options.program), exit_hooks(options.empty_program));
}

} // namespace
