// Runs the built address_report as a child process and holds what it writes,
// its exit status and what the kernel says about it against what it claims.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "layout.h"   // address_layout's reading of /proc/<pid>/maps

namespace {

struct {
	std::string program;
	std::string empty_program;
	std::string alloc_probe;
	std::string valgrind_suppressions;
	std::string nm, objdump;
	std::vector<std::string> emulator;   // runs the program, where it is foreign
	std::size_t pointer_bytes = sizeof(void *);
	std::string line_end = "\n";
	bool sanitized = false;
} options;

const char *const labels[] = {"TEXT", "STATIC DATA", "HEAP", "HEAP", "STACK", "STACK"};
enum { text, static_data, heap_1, heap_2, stack_1, stack_2 };

// A minimal call frame holds at least a return address and a saved frame
// pointer or its equivalent.
std::uint64_t
minimal_frame()
{
	return 2 * options.pointer_bytes;
}

bool
emulated()
{
	return !options.emulator.empty();
}

// LeakSanitizer stops the world with ptrace, which a traced process cannot.
std::vector<std::string>
traced_environment()
{
	if (options.sanitized)
		return {"ASAN_OPTIONS=detect_leaks=0"};
	return {};
}

// Case tables below name each case; ctest shows the name, not the bytes.
template <class Case>
auto
operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os)
{
	return os << c.name;
}

struct Line {
	std::string label;
	std::uint64_t address;
};

// Reads a report, insisting on its exact form: the six labels in order,
// each followed by the address in upper-case hexadecimal, zero-padded to 8
// digits and no further, and the line end. Returns "" or what is wrong.
std::string
parse_report(const std::string &raw, std::vector<Line> &lines,
    const std::string &line_end = options.line_end)
{
	static const std::regex line_form("([A-Z ]+): 0x([0-9A-F]+)\n");
	lines.clear();
	std::string text;
	for (std::size_t at = 0; at < raw.size();) {
		std::size_t found = raw.find(line_end, at);
		if (found == std::string::npos ||
		    raw.find('\n', at) < found + line_end.size() - 1)
			return "a line not ended by " + testing::PrintToString(line_end) + " in:\n" +
			    testing::PrintToString(raw);
		text += raw.substr(at, found - at) + "\n";
		at = found + line_end.size();
	}
	auto next = text.cbegin();
	std::smatch m;
	while (next != text.cend()) {
		if (!std::regex_search(next, text.cend(), m, line_form,
		        std::regex_constants::match_continuous))
			return "malformed line at byte " + std::to_string(next - text.cbegin()) +
			    " of:\n" + text;
		std::string digits = m[2];
		if (digits.size() > 2 * sizeof(std::uint64_t))
			return "too many digits in: " + m.str();
		std::uint64_t address = std::stoull(digits, nullptr, 16);
		char canonical[32];
		(void)std::snprintf(canonical, sizeof canonical, "%08" PRIX64, address);
		if (digits != canonical)
			return "not padded to exactly 8 digits or all significant ones: " + m.str();
		if (digits.size() > 2 * options.pointer_bytes)
			return "wider than a pointer of this platform: " + m.str();
		lines.push_back({m[1], address});
		next = m[0].second;
	}
	if (lines.size() != std::size(labels))
		return std::to_string(lines.size()) + " lines instead of 6:\n" + text;
	for (std::size_t i = 0; i < lines.size(); ++i)
		if (lines[i].label != labels[i])
			return "line " + std::to_string(i + 1) + " is " + lines[i].label +
			    ", not " + labels[i] + ":\n" + text;
	return "";
}

std::vector<Line>
expect_report(const Outcome &outcome)
{
	std::vector<Line> lines;
	std::string wrong = parse_report(outcome.out, lines);
	EXPECT_EQ(wrong, "");
	if (!wrong.empty())
		lines.assign(std::size(labels), Line{"", 0});
	return lines;
}

Launch
plain_run()
{
	Launch launch;
	launch.argv = options.emulator;
	launch.argv.push_back(options.program);
	return launch;
}

std::uint64_t
distance(std::uint64_t a, std::uint64_t b)
{
	return a > b ? a - b : b - a;
}

// ---------------------------------------------------------------------------

TEST(Report, SixLinesInTheFixedFormatAndStatus42)
{
	Outcome outcome = run(plain_run());

	EXPECT_TRUE(outcome.exited_with(42)) << outcome.describe();
	std::vector<Line> lines = expect_report(outcome);
	EXPECT_EQ(outcome.err, "") << "the program writes nothing but its report";
}

struct StdoutCase {
	const char *name;
	Stdout out;
	std::string line_end;   // as the lines arrive; "" where nothing can
};

class StdoutKinds : public testing::TestWithParam<StdoutCase> {};

// Whatever stdout is, and even when writing to it fails, the run ends with 42.
TEST_P(StdoutKinds, StatusIs42AndLinesArriveWhereTheyCan)
{
	const StdoutCase &c = GetParam();
	if (c.out == Stdout::terminal && options.line_end != "\n")
		GTEST_SKIP() << "a terminal under Wine is Wine's console, which adds control sequences of its own";
	Launch launch = plain_run();
	launch.out = c.out;
	Outcome outcome = run(launch);

	EXPECT_TRUE(outcome.exited_with(42)) << outcome.describe();
	EXPECT_EQ(outcome.err, "");
	if (c.line_end.empty())
		return;
	std::vector<Line> lines;
	EXPECT_EQ(parse_report(outcome.out, lines, c.line_end), "");
}

INSTANTIATE_TEST_SUITE_P(Report, StdoutKinds,
    testing::Values(StdoutCase{"pipe", Stdout::pipe, options.line_end},
	StdoutCase{"file", Stdout::file, options.line_end},
	// the terminal's line discipline turns each newline into CR LF
	StdoutCase{"terminal", Stdout::terminal, "\r\n"},
	StdoutCase{"dev_full", Stdout::dev_full, ""},
	StdoutCase{"not_open", Stdout::closed, ""},
	StdoutCase{"pipe_reader_gone", Stdout::reader_gone, ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct ArgumentsCase {
	const char *name;
	std::vector<std::string> args;
};

class Arguments : public testing::TestWithParam<ArgumentsCase> {};

// Arguments are never looked at. With randomisation off, the program's own
// addresses are the same as with none, and so are the distances within the
// heap and the stack. (Where those start, the arguments themselves move: the
// start-up code copies them onto the stack, or on Windows onto the heap.)
TEST_P(Arguments, ChangeNothingButWhereHeapAndStackStart)
{
	Launch bare = plain_run();
	bare.no_randomisation = true;
	std::vector<Line> first = expect_report(run(bare));
	std::vector<Line> again = expect_report(run(bare));
	if (first[text].address != again[text].address)
		GTEST_SKIP() << "address randomisation cannot be switched off here";

	Launch with_args = bare;
	for (const std::string &arg : GetParam().args)
		with_args.argv.push_back(arg);
	Outcome outcome = run(with_args);
	EXPECT_TRUE(outcome.exited_with(42)) << outcome.describe();
	std::vector<Line> lines = expect_report(outcome);
	for (int i : {text, static_data})
		EXPECT_EQ(lines[i].address, first[i].address) << labels[i];
	EXPECT_EQ(lines[heap_2].address - lines[heap_1].address,
	    first[heap_2].address - first[heap_1].address);
	EXPECT_EQ(lines[stack_1].address - lines[stack_2].address,
	    first[stack_1].address - first[stack_2].address);
}

std::vector<std::string>
many_arguments()
{
	std::vector<std::string> args;
	for (int i = 0; i < 500; ++i)
		args.push_back("arg" + std::to_string(i));
	return args;
}

INSTANTIATE_TEST_SUITE_P(Report, Arguments,
    testing::Values(ArgumentsCase{"one", {"--help"}},
	ArgumentsCase{"many", many_arguments()},
	ArgumentsCase{"empty", {"", "", ""}},
	ArgumentsCase{"not_text", {"\xff\xfe\x01\x7f", "\x1b[2J", "%s%n%x"}},
	// as long as a Windows command line may be
	ArgumentsCase{"long", {std::string(32000, 'x')}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

// The write() calls the program makes on descriptor 1, as strace shows them.
std::vector<std::string>
writes_to_stdout(const std::vector<std::string> &env)
{
	std::string strace = find_on_path("strace");
	char log[] = "/tmp/address_report_strace_XXXXXX";
	int fd = mkstemp(log);
	EXPECT_GE(fd, 0);
	(void)close(fd);

	Launch launch;
	launch.argv = {strace, "-f", "-qq", "-e", "trace=write", "-e", "signal=none", "-s", "4096",
	    "-o", log};
	for (const std::string &e : env)
		launch.argv.insert(launch.argv.end(), {"-E", e});
	launch.argv.push_back(options.program);
	launch.environment = traced_environment();
	Outcome outcome = run(launch);
	EXPECT_TRUE(outcome.exited_with(42)) << outcome.describe() << "\n" << outcome.err;
	std::vector<Line> lines = expect_report(outcome);

	std::ifstream in(log);
	std::string line;
	std::vector<std::string> writes;
	static const std::regex write_1(R"re((?:\d+ +)?write\(1, "(.*)", \d+\) += \d+)re");
	std::smatch m;
	while (std::getline(in, line))
		if (std::regex_match(line, m, write_1))
			writes.push_back(m[1]);
	(void)unlink(log);
	return writes;
}

struct BufferCase {
	const char *name;
	const char *refuse;   // what the preloaded allocator refuses, or nullptr
};

class OneWritePerLine : public testing::TestWithParam<BufferCase> {};

TEST_P(OneWritePerLine, EachLineLeavesInASingleWrite)
{
	if (emulated())
		GTEST_SKIP() << "strace would see the emulator's system calls, not the program's";
	if (find_on_path("strace").empty())
		GTEST_SKIP() << "strace not found";
	std::vector<std::string> env;
	if (GetParam().refuse != nullptr) {
		if (options.sanitized)
			GTEST_SKIP() << "AddressSanitizer must be loaded first: no allocator can be preloaded";
		env = {"LD_PRELOAD=" + options.alloc_probe, std::string("PROBE_REFUSE=") + GetParam().refuse};
	}
	std::vector<std::string> writes = writes_to_stdout(env);
	ASSERT_EQ(writes.size(), 6u) << "writes to stdout:\n"
				      << testing::PrintToString(writes);
	for (std::size_t i = 0; i < writes.size(); ++i) {
		EXPECT_EQ(writes[i].rfind(std::string(labels[i]) + ": 0x", 0), 0u) << writes[i];
		EXPECT_EQ(writes[i].find("\\n"), writes[i].size() - 2) << writes[i];
	}
}

INSTANTIATE_TEST_SUITE_P(Flush, OneWritePerLine,
    testing::Values(BufferCase{"buffered", nullptr},
	// No memory for a stdout buffer: the C library would leave stdout
	// unbuffered, and a line written in pieces would leave in pieces.
	BufferCase{"no_memory_for_buffers", "others"}),
    [](const auto &info) { return std::string(info.param.name); });

// Reads the probe's notes on stderr: the values after the given word.
std::vector<long long>
probe_notes(const std::string &err, const std::string &word)
{
	std::istringstream in(err);
	std::string w;
	long long n;
	std::vector<long long> values;
	while (in >> w >> n)
		if (w == word)
			values.push_back(n);
	return values;
}

class Preloaded : public testing::Test {
protected:
	void
	SetUp() override
	{
		if (options.sanitized)
			GTEST_SKIP() << "AddressSanitizer must be loaded first: no allocator can be preloaded";
		if (options.alloc_probe.empty())
			GTEST_SKIP() << "no allocator can be preloaded on this platform";
	}

	Outcome
	run_refusing(const char *refuse, Stdout out = Stdout::pipe)
	{
		Launch launch = plain_run();
		launch.environment = {"LD_PRELOAD=" + options.alloc_probe,
		    std::string("PROBE_REFUSE=") + refuse};
		launch.out = out;
		return run(launch);
	}
};

// Before each heap block is asked for, the lines before it are in the file.
TEST_F(Preloaded, LinesAreInTheFileBeforeEachAllocation)
{
	Outcome outcome = run_refusing("none", Stdout::file);
	std::vector<Line> lines = expect_report(outcome);
	std::vector<long long> held = probe_notes(outcome.err, "alloc4");

	std::istringstream in(outcome.out);
	std::vector<long long> ends;
	long long at = 0;
	for (std::string line; std::getline(in, line);)
		ends.push_back(at += static_cast<long long>(line.size()) + 1);
	ASSERT_EQ(ends.size(), 6u);
	EXPECT_EQ(held, (std::vector<long long>{ends[static_data], ends[heap_1]}))
	    << "bytes in stdout's file at each 4-byte allocation";
}

struct RefusalCase {
	const char *name;   // what the preloaded allocator refuses
	bool first_null, second_null;
};

class RefusedAllocation : public Preloaded, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedAllocation, ShowsEightZerosAndTheRunGoesOn)
{
	const RefusalCase &c = GetParam();
	Outcome outcome = run_refusing(c.name);

	EXPECT_TRUE(outcome.exited_with(42)) << outcome.describe() << "\n" << outcome.err;
	std::vector<Line> lines = expect_report(outcome);
	EXPECT_EQ(lines[heap_1].address == 0, c.first_null);
	EXPECT_EQ(lines[heap_2].address == 0, c.second_null);
	EXPECT_EQ(outcome.out.find("HEAP: 0x00000000\n") != std::string::npos, c.first_null || c.second_null)
	    << outcome.out;
	std::vector<long long> refused = probe_notes(outcome.err, "refused");
	EXPECT_EQ(std::count(refused.begin(), refused.end(), 4), c.first_null + c.second_null)
	    << "4-byte requests refused";
}

INSTANTIATE_TEST_SUITE_P(Heap, RefusedAllocation,
    testing::Values(RefusalCase{"first", true, false}, RefusalCase{"second", false, true},
	RefusalCase{"all", true, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Heap, TwoDistinctBlocksLiveAtOnce)
{
	std::vector<Line> lines = expect_report(run(plain_run()));

	EXPECT_NE(lines[heap_1].address, 0u);
	EXPECT_NE(lines[heap_2].address, 0u);
	// Had the first been released, the second could take its place.
	EXPECT_GE(distance(lines[heap_1].address, lines[heap_2].address), 4u)
	    << "the blocks overlap";
}

// ---------------------------------------------------------------------------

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
		std::vector<Line> lines = expect_report(run(plain_run()));
		// where TEXT lies in the file's own addresses, as if loaded unmoved
		std::uint64_t at = lines[text].address - lines[static_data].address + data.value;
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

TEST_F(Binary, NeedsNoCxxRuntime)
{
	if (options.sanitized)
		GTEST_SKIP() << "the sanitizer runtimes bring the C++ runtime with them";
	std::vector<std::string> needed = needed_libraries(options.program);
	for (const std::string &lib : needed)
		for (const char *cxx : {"libstdc++", "libc++", "libgcc_s", "libm."})
			EXPECT_EQ(lib.find(cxx), std::string::npos) << lib;
	EXPECT_FALSE(needed.empty()) << "not a dynamic executable? nothing proved";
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

// ---------------------------------------------------------------------------

std::string
read_file(const std::string &path)
{
	std::ifstream in(path);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// Each line's address lies in the mapping the kernel has for that region,
// read from the live process just before it ends.
TEST(Kernel, EachSampleLiesInItsRegion)
{
	if (emulated())
		GTEST_SKIP() << "the kernel's map of an emulated program is the emulator's";
	std::string maps, report;
	int value_of_static_data = 0;
	Launch launch = plain_run();
	launch.out = Stdout::file;
	launch.environment = traced_environment();
	launch.at_exit = [&](pid_t pid) {
		std::string proc = "/proc/" + std::to_string(pid);
		maps = read_file(proc + "/maps");
		report = read_file(proc + "/fd/1");
		std::vector<Line> lines;
		if (!parse_report(report, lines).empty())
			return;
		int mem = open((proc + "/mem").c_str(), O_RDONLY);
		(void)pread(mem, &value_of_static_data, sizeof value_of_static_data,
		    static_cast<off_t>(lines[static_data].address));
		(void)close(mem);
	};
	Outcome outcome = run(launch);
	EXPECT_TRUE(outcome.exited_with(42)) << outcome.describe();
	std::vector<Line> lines = expect_report(outcome);
	ASSERT_EQ(report, outcome.out) << "the report was not all written before the exit";
	EXPECT_EQ(value_of_static_data, 43) << "STATIC DATA does not point at the initialised integer";

	std::vector<Mapping> mappings = parse_maps(maps);
	char real[PATH_MAX];
	ASSERT_NE(realpath(options.program.c_str(), real), nullptr);
	auto expect_in = [&](int i, const std::string &path, char perm, std::size_t at) {
		int index = holding(mappings, lines[i].address);
		ASSERT_NE(index, -1) << labels[i] << " in no mapping of:\n" << maps;
		const Mapping *m = &mappings[static_cast<std::size_t>(index)];
		EXPECT_EQ(m->name, path) << labels[i] << "\n" << maps;
		EXPECT_EQ(m->perms[at], perm) << labels[i] << " in " << m->perms;
	};
	expect_in(text, real, 'x', 2);
	expect_in(static_data, real, 'w', 1);
	expect_in(stack_1, "[stack]", 'w', 1);
	expect_in(stack_2, "[stack]", 'w', 1);
	if (options.sanitized) {
		GTEST_SKIP() << "the sanitizer's allocator keeps its blocks outside [heap]";
	}
	expect_in(heap_1, "[heap]", 'w', 1);
	expect_in(heap_2, "[heap]", 'w', 1);
}

// ---------------------------------------------------------------------------

// Two activations with frames of their own, however the build optimises.
TEST(Stack, TwoTrueFramesTheSameDistanceApartOnEveryRun)
{
	std::vector<std::uint64_t> gaps;
	for (int i = 0; i < 5; ++i) {
		std::vector<Line> lines = expect_report(run(plain_run()));
		std::uint64_t gap = lines[stack_1].address - lines[stack_2].address;
		EXPECT_GE(distance(lines[stack_1].address, lines[stack_2].address), minimal_frame())
		    << "the nested local is not in a frame of its own";
		gaps.push_back(gap);
	}
	EXPECT_EQ(std::vector<std::uint64_t>(gaps.size(), gaps[0]), gaps);
}

// ---------------------------------------------------------------------------

TEST(Valgrind, MemcheckFindsNoError)
{
	std::string valgrind = find_on_path("valgrind");
	if (valgrind.empty())
		GTEST_SKIP() << "valgrind not found";
	if (emulated())
		GTEST_SKIP() << "valgrind runs programs of its own machine only";
	if (options.sanitized)
		GTEST_SKIP() << "valgrind cannot run a sanitized program";
	Launch launch;
	launch.argv = {valgrind, "-v", "--error-exitcode=99", "--leak-check=full",
	    "--show-leak-kinds=all", "--errors-for-leak-kinds=all", "--track-origins=yes",
	    "--suppressions=" + options.valgrind_suppressions, options.program};
	Outcome outcome = run(launch);

	EXPECT_TRUE(outcome.exited_with(42)) << outcome.describe() << "\n" << outcome.err;
	std::vector<Line> lines = expect_report(outcome);
	EXPECT_NE(outcome.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << outcome.err;
	// The suppression covers the two kept blocks, and nothing else.
	static const std::regex used(R"(used_suppression:\s+\d+ heap-blocks-kept-until-exit .* suppressed: (\d+) bytes in (\d+) blocks)");
	std::smatch m;
	ASSERT_TRUE(std::regex_search(outcome.err, m, used)) << outcome.err;
	EXPECT_EQ(m[1], "8");
	EXPECT_EQ(m[2], "2");
}

} // namespace

int
main(int argc, char **argv)
{
	// This program's own options come first; what is left is GoogleTest's,
	// and the test cases, which read the options, are made in between.
	std::vector<char *> rest = {argv[0]};
	bool listing = false;
	for (int i = 1; i < argc; ++i) {
		std::string arg = argv[i];
		std::string word;
		auto value = [&](const char *name, std::string &to) {
			std::string prefix = std::string("--") + name + "=";
			if (arg.rfind(prefix, 0) != 0)
				return false;
			to = arg.substr(prefix.size());
			return true;
		};
		if (value("program", options.program) || value("empty-program", options.empty_program) ||
		    value("alloc-probe", options.alloc_probe) ||
		    value("valgrind-suppressions", options.valgrind_suppressions) ||
		    value("nm", options.nm) || value("objdump", options.objdump))
			continue;
		if (value("emulator", word)) {
			options.emulator.push_back(word);
		} else if (value("pointer-bytes", word)) {
			options.pointer_bytes = std::stoul(word);
		} else if (value("line-end", word)) {
			options.line_end = word == "crlf" ? "\r\n" : "\n";
		} else if (arg == "--sanitized") {
			options.sanitized = true;
		} else {
			listing = listing || arg == "--gtest_list_tests";
			rest.push_back(argv[i]);
		}
	}
	int rest_count = static_cast<int>(rest.size());
	testing::InitGoogleTest(&rest_count, rest.data());
	if (rest_count > 1) {
		std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], rest[1]);
		return 2;
	}
	if (options.program.empty() && !listing) {
		std::fprintf(stderr,
		    "usage: %s --program=PATH [--empty-program=PATH] [--alloc-probe=PATH]\n"
		    "       [--valgrind-suppressions=PATH] [--nm=PATH] [--objdump=PATH]\n"
		    "       [--emulator=WORD ...] [--pointer-bytes=N] [--line-end=crlf]\n"
		    "       [--sanitized] [gtest options]\n",
		    argv[0]);
		return 2;
	}
	return RUN_ALL_TESTS();
}
