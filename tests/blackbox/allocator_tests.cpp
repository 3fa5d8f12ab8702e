// address_layout --env: what the program is run with, and what a preloaded
// allocator, or a tunable of glibc's, changes in the study of its runs.
#include "blackbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

using namespace report;
using ::operator<<;

class LayoutEnv : public LayoutToolTest {
protected:
	LayoutEnv() { timeout = 120; }

	// Runs the tool with these arguments, and these variables in its own
	// environment.
	Ended
	layout(const std::vector<std::string> &args, const std::vector<std::string> &own = {})
	{
		return tool(args, own);
	}
};

// Each NAME=VALUE of a process's environment as the kernel gave it.
std::vector<std::string>
entries(const std::string &raw)
{
	std::vector<std::string> out;
	std::istringstream in(raw);
	for (std::string e; std::getline(in, e, '\0');)
		out.push_back(e);
	return out;
}

struct ModeCase {
	const char *name;
	std::vector<std::string> args;   // the mode's options
	std::size_t runs;
};

class EnvForTheProgram : public LayoutEnv, public testing::WithParamInterface<ModeCase> {};

// The program gets each variable once, with the value given last; the tool
// itself goes on with its own (it finds the program on its own PATH).
TEST_P(EnvForTheProgram, SetOnceForItAndNotForTheTool)
{
	const ModeCase &c = GetParam();
	std::string bin = scratch + "/bin";
	ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
	std::string program = bin + "/reporter";
	// What a process was started with stays in /proc, as execve gave it.
	std::ofstream(program) << "#!/bin/sh\n/bin/cat /proc/$$/environ > '" << scratch
			       << "/environ.'$$\nexec '" << options.program << "'\n";
	ASSERT_EQ(chmod(program.c_str(), 0755), 0);
	const char *path = std::getenv("PATH");
	std::vector<std::string> args = c.args;
	for (const char *e : {"SHARED=given", "PATH=/nowhere", "TWICE=first", "TWICE=last", "EMPTY=", "WITH=EQUALS=x"})
		args.insert(args.end(), {"--env", e});
	args.push_back("reporter");
	Ended ended = layout(args, {"PATH=" + bin + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
	    "SHARED=the tool's", "FROM_TOOL=kept"});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;

	std::istringstream names(output_of({"ls", scratch}));
	std::size_t seen = 0;
	for (std::string file; names >> file;) {
		if (file.rfind("environ.", 0) != 0)
			continue;
		++seen;
		std::map<std::string, std::vector<std::string>> by_name;
		for (const std::string &e : entries(read_file(scratch + "/" + file)))
			by_name[e.substr(0, e.find('='))].push_back(e);
		const std::map<std::string, std::vector<std::string>> want = {{"SHARED", {"SHARED=given"}},
		    {"PATH", {"PATH=/nowhere"}}, {"TWICE", {"TWICE=last"}}, {"EMPTY", {"EMPTY="}},
		    {"WITH", {"WITH=EQUALS=x"}}, {"FROM_TOOL", {"FROM_TOOL=kept"}}};
		for (const auto &[name, values] : want)
			EXPECT_EQ(by_name[name], values) << name << " in " << file;
	}
	EXPECT_EQ(seen, c.runs) << "runs that wrote their environment";
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, EnvForTheProgram,
    testing::Values(ModeCase{"one_run", {}, 1}, ModeCase{"study", {"--runs", "3"}, 3},
	ModeCase{"timeline", {"--steps"}, 1}), CaseName());

// The path of a shared library the dynamic linker finds by its soname, for
// programs of this build's pointer width; "" if it has none.
std::string
library(const std::string &soname)
{
	std::string ldconfig = find_program("ldconfig");
	if (ldconfig.empty())
		ldconfig = "/sbin/ldconfig";
	std::istringstream cache(output_of({ldconfig, "-p"}));
	for (std::string line; std::getline(cache, line);) {
		std::istringstream words(line);
		std::string name;
		std::size_t arrow = line.find(" => ");
		if (!(words >> name) || name != soname || arrow == std::string::npos)
			continue;
		std::string path = line.substr(arrow + 4), head = read_file(path, 5);
		if (head.size() == 5 && head.compare(0, 4, "\x7f" "ELF") == 0 && head[4] == (options.pointer_bytes == 8 ? 2 : 1))
			return path;
	}
	return "";
}

// How the second block lies from the first.
enum class Distance {
	header_between,   // up, past the header the allocator keeps before each block
	next_slot,        // up, the next slot of the smallest size: nothing between
	page_below,       // a whole number of pages down: a mapping of its own each
};

// Where the allocator takes the blocks from.
enum class Region {
	brk,         // the [heap], which the kernel starts past the program's data
	mmap_area,   // mappings of its own, where the kernel puts the libraries
	its_own,     // mappings at addresses it chose itself
};

struct AllocatorCase {
	const char *name;
	const char *soname;     // the allocator preloaded, or nullptr for glibc's
	const char *variable;   // another NAME=VALUE for the program, or nullptr
	const char *package;    // Debian's, for the reason of a skip
	Region region;
	Distance distance;
};

class Allocator : public LayoutEnv, public testing::WithParamInterface<AllocatorCase> {};

// The allocator, not the kernel, says how far apart the two blocks are,
// where they lie, and whether the code's address gives the heap's away.
TEST_P(Allocator, DecidesWhereTheBlocksLieAndWhatTextGivesAway)
{
	const AllocatorCase &c = GetParam();
	if (options.sanitized)
		GTEST_SKIP() << "AddressSanitizer's allocator is the program's, and must be loaded first";
	if (options.foreign_abi)
		GTEST_SKIP() << "the libraries installed here are for this machine's programs, not the program's";
	std::vector<std::string> args;
	if (c.soname != nullptr) {
		if (statically_linked())
			GTEST_SKIP() << "nothing can be preloaded into a static program";
		std::string path = library(c.soname);
		if (path.empty())
			GTEST_SKIP() << c.soname << " is not installed (Debian's package " << c.package << ")";
		args = {"--env", "LD_PRELOAD=" + path};
	}
	if (c.variable != nullptr)
		args.insert(args.end(), {"--env", c.variable});

	std::vector<std::string> one = args;
	one.push_back(options.program);
	Ended table = layout(one);
	ASSERT_TRUE(table.exited_with(0)) << table.describe() << "\n" << table.err;
	std::istringstream rows(table.out);
	std::size_t heap_rows = 0;
	const char *mapping = c.region == Region::brk ? "[heap]" : "(anonymous)";
	for (std::string row; std::getline(rows, row);) {
		if (row.rfind("HEAP: 0x", 0) != 0)
			continue;
		++heap_rows;
		EXPECT_NE(row.find(mapping), std::string::npos) << row;
	}
	EXPECT_EQ(heap_rows, 2u) << table.out;

	std::vector<std::string> many = args;
	many.insert(many.end(), {"--runs", "200", "--json", options.program});
	Ended study = layout(many);
	ASSERT_TRUE(study.exited_with(0)) << study.describe() << "\n" << study.err;
	nlohmann::json figures = nlohmann::json::parse(study.out, nullptr, false);
	ASSERT_FALSE(figures.is_discarded()) << study.out;
	if (figures["randomisation"] == "off")
		GTEST_SKIP() << "randomisation is off on this machine";
	nlohmann::json code, first, second, blocks, heap_from_text;
	for (const nlohmann::json &row : figures["rows"]) {
		if (row["name"] == "TEXT")
			code = row;
		if (row["name"] == "HEAP 1")
			first = row;
		if (row["name"] == "HEAP 2")
			second = row;
	}
	ASSERT_FALSE(code.is_null() || first.is_null() || second.is_null()) << figures["rows"];
	for (const nlohmann::json &pair : figures["pairs"]) {
		if (pair["a"] == "HEAP 1" && pair["b"] == "HEAP 2")
			blocks = pair;
		if (pair["a"] == "TEXT" && pair["b"] == "HEAP 1")
			heap_from_text = pair;
	}
	ASSERT_FALSE(blocks.is_null() || heap_from_text.is_null()) << figures["pairs"];

	ASSERT_EQ(blocks["distinct"], 1) << "the blocks' distance is not one value";
	// One distance in every run: the lowest of each line are that far apart.
	auto d = static_cast<std::int64_t>(std::stoull(second["lowest"].get<std::string>(), nullptr, 16) -
	    std::stoull(first["lowest"].get<std::string>(), nullptr, 16));
	std::int64_t page = sysconf(_SC_PAGESIZE);
	if (c.distance == Distance::header_between) {
		EXPECT_GT(d, 8) << "nothing lies between the blocks";
		EXPECT_LT(d, page) << "the blocks are pages apart";
	} else if (c.distance == Distance::next_slot) {
		EXPECT_GT(d, 0) << "the second block lies below the first";
		EXPECT_LE(d, 8) << "more than a 4-byte block's slot lies between the blocks";
	} else {
		EXPECT_LT(d, 0) << "the second block lies above the first";
		EXPECT_EQ(d % page, 0) << d << " is not a whole number of pages";
	}

	// A program loaded where it was linked has a TEXT that never moves, and
	// so gives nothing of the heap away, whatever the allocator.
	if (code["distinct"] == 1)
		return;
	// The heap is tied to the code where both come from one region: the
	// kernel loads a static-pie program, which has no interpreter, where it
	// maps libraries, and starts the brk heap apart from it.
	bool tied = c.region != Region::its_own && (c.region == Region::brk) != (options.link == "static-pie");
	double alone = first["span_bits"], left = heap_from_text["left_of_b_once_a_known_bits"];
	if (tied) {
		EXPECT_LT(left, alone - 2) << "knowing TEXT leaves the heap nearly all its bits";
	} else {
		EXPECT_GT(left, alone - 1) << "knowing TEXT takes bits from a heap that moves on its own";
	}
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, Allocator,
    testing::Values(AllocatorCase{"glibc", nullptr, nullptr, "libc6", Region::brk, Distance::header_between},
	AllocatorCase{"glibc_mmap_threshold_0", nullptr, "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0", "libc6",
	    Region::mmap_area, Distance::page_below},
	AllocatorCase{"jemalloc", "libjemalloc.so.2", nullptr, "libjemalloc2", Region::mmap_area,
	    Distance::next_slot},
	AllocatorCase{"mimalloc", "libmimalloc.so.2", nullptr, "libmimalloc2.0", Region::its_own,
	    Distance::next_slot},
	AllocatorCase{"tcmalloc", "libtcmalloc_minimal.so.4", nullptr, "libtcmalloc-minimal4", Region::brk,
	    Distance::next_slot}),
    CaseName());

} // namespace
