// What address_layout says lies inside the mappings, held against what the
// system's own tools say of the same files and the same run: nm for the
// symbols, readelf -S for the sections, the process's own smaps and status
// for its memory, and the kernel's map for the gaps and the guard pages.
#include "blackbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "proc/memory.h"
#include "proc/proc_files.h"
#include "table_rows.h"

namespace {

using json = nlohmann::json;
using ::operator<<;

std::uint64_t
hex_of(const json &value)
{
	return std::stoull(value.get<std::string>(), nullptr, 16);
}

// What nm says a file defines: name to value (of the dynamic symbols, -D).
std::map<std::string, std::uint64_t>
nm_symbols(const std::string &file, bool dynamic = false)
{
	std::map<std::string, std::uint64_t> symbols;
	std::string nm = options.nm.empty() ? "nm" : options.nm;
	std::istringstream in(output_of(dynamic ? std::vector<std::string>{nm, "-D", "--defined-only", file}
	                                        : std::vector<std::string>{nm, "--defined-only", file}));
	for (std::string line; std::getline(in, line);) {
		std::istringstream fields(line);
		std::string value, type, name;
		if (fields >> value >> type >> name)
			symbols[name.substr(0, name.find('@'))] = std::stoull(value, nullptr, 16);
	}
	return symbols;
}

struct Section {
	std::string name;
	std::uint64_t address = 0, offset = 0, size = 0;
	std::string type, flags;
};

// What readelf -SW says of a file's sections.
std::vector<Section>
readelf_sections(const std::string &file)
{
	std::vector<Section> sections;
	std::istringstream in(output_of({options.readelf.empty() ? "readelf" : options.readelf, "-SW", file}));
	for (std::string line; std::getline(in, line);) {
		std::size_t bracket = line.find(']');
		if (line.find('[') == std::string::npos || bracket == std::string::npos || line.find("Nr]") != std::string::npos)
			continue;
		std::istringstream fields(line.substr(bracket + 1));
		std::vector<std::string> t;
		for (std::string word; fields >> word;)
			t.push_back(word);
		if (t.size() < 9)
			continue;   // the NULL section has no name
		Section s{t[0], std::stoull(t[2], nullptr, 16), std::stoull(t[3], nullptr, 16), std::stoull(t[4], nullptr, 16),
		    t[1], t.size() >= 10 ? t[6] : ""};
		sections.push_back(s);
	}
	return sections;
}

const Section *
named(const std::vector<Section> &sections, const std::string &name)
{
	for (const Section &s : sections)
		if (s.name == name)
			return &s;
	return nullptr;
}

bool
says(const json &explained, const std::string &words)
{
	for (const json &u : explained["unknown"])
		if (u.get<std::string>().find(words) != std::string::npos)
			return true;
	return false;
}

class Inside : public LayoutToolTest {
protected:
	// The tool's JSON of one run with these arguments; it must succeed.
	json
	place(std::vector<std::string> args, const std::vector<std::string> &own = {}, bool no_randomisation = false)
	{
		args.insert(args.begin(), "--json");
		if (no_randomisation) {
			args.insert(args.begin(), {"setarch", "-R", options.layout_tool});
			last = run_tool(args, own);
		} else {
			last = tool(args, own);
		}
		EXPECT_TRUE(last.exited_with(0)) << last.describe() << "\n" << last.err;
		EXPECT_EQ(last.err, "");
		return json::parse(last.out.empty() ? "{}" : last.out);
	}

	// A stripped copy of a program, in the scratch directory; "" where strip
	// is not here.
	std::string
	stripped(const std::string &program)
	{
		if (find_program("strip").empty())
			return "";
		std::string copy = scratch + "/stripped";
		(void)output_of({"cp", program, copy});
		(void)output_of({"strip", "--strip-all", copy});
		return copy;
	}

	std::string
	beside_the_tests(const std::string &name)
	{
		char self[PATH_MAX];
		ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
		std::string tests(self, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
		return tests.substr(0, tests.rfind('/') + 1) + name;
	}

	Ended last;
};

// address_report's lines, each as nm and readelf -S of its file tell it:
// main at the start of a function in .text, static_data in .data, each
// at its offset in the section and in the file; each HEAP line in glibc's
// chunk, whose size is the distance to the next; each STACK line in the
// frame of print_stack, called first from main and then from itself.
TEST_F(Inside, TheReportsLinesAsNmAndReadelfSayThem)
{
	if (options.readelf.empty())
		GTEST_SKIP() << "no ELF platform";
	json doc = place({options.program});
	ASSERT_TRUE(doc.contains("lines")) << last.out;
	std::map<std::string, std::uint64_t> nm = nm_symbols(options.program);
	if (nm.count("main") == 0)
		GTEST_SKIP() << "the program has no symbol table";
	std::vector<Section> sections = readelf_sections(options.program);
	const json &lines = doc["lines"];
	std::uint64_t bias = hex_of(lines[0]["address"]) - nm["main"];
	struct {
		std::size_t line;
		const char *symbol, *section;
	} const symbols[] = {{0, "main", ".text"}, {1, "static_data", ".data"}};
	for (const auto &expected : symbols) {
		const json &inside = lines[expected.line]["inside"];
		SCOPED_TRACE(inside.dump());
		std::uint64_t linked = hex_of(lines[expected.line]["address"]) - bias;
		EXPECT_EQ(linked, nm[expected.symbol]) << "TEXT and STATIC DATA moved by the same bias";
		ASSERT_TRUE(inside["symbol"].is_object());
		EXPECT_EQ(inside["symbol"]["name"], expected.symbol);
		EXPECT_EQ(inside["symbol"]["offset"], "0x0");
		EXPECT_TRUE(inside["own"].get<bool>());
		const Section *s = named(sections, expected.section);
		ASSERT_NE(s, nullptr) << expected.section;
		ASSERT_TRUE(inside["section"].is_object());
		EXPECT_EQ(inside["section"]["name"], expected.section);
		EXPECT_EQ(hex_of(inside["section"]["offset"]), linked - s->address);
		EXPECT_EQ(hex_of(inside["file_offset"]), s->offset + (linked - s->address));
	}
	// Every section that takes room when loaded, where the run placed it.
	std::size_t loaded = 0;
	for (const Section &s : sections) {
		if (s.flags.find('A') == std::string::npos || s.size == 0)
			continue;
		++loaded;
		bool found = false;
		for (const json &placed : doc["sections"]) {
			if (placed["name"] != s.name)
				continue;
			found = true;
			EXPECT_EQ(hex_of(placed["start"]) - bias, s.address) << s.name;
			EXPECT_EQ(placed["size"].get<std::uint64_t>(), s.size) << s.name;
			if (s.type == "NOBITS")
				EXPECT_TRUE(placed["file_offset"].is_null()) << s.name;
			else
				EXPECT_EQ(hex_of(placed["file_offset"]), s.offset) << s.name;
		}
		EXPECT_TRUE(found) << s.name;
	}
	EXPECT_EQ(doc["sections"].size(), loaded);

	if (!options.sanitized) {
		EXPECT_EQ(doc["allocator"], "glibc");
		for (std::size_t i : {report::heap_1, report::heap_2}) {
			const json &chunk = lines[i]["inside"]["chunk"];
			SCOPED_TRACE(chunk.dump());
			ASSERT_TRUE(chunk.is_object());
			EXPECT_EQ(chunk["allocator"], "glibc");
			ASSERT_TRUE(chunk["size"].is_number());
			std::uint64_t size = chunk["size"], word = hex_of(chunk["size_word"]);
			EXPECT_EQ(word & ~std::uint64_t{7}, size);
			EXPECT_EQ(hex_of(chunk["start"]), hex_of(lines[i]["address"]) - 2 * options.pointer_bytes);
			EXPECT_TRUE(chunk["previous_in_use"].get<bool>());
		}
		// The second block follows the first's chunk: their distance is its size.
		std::uint64_t distance = hex_of(lines[report::heap_2]["address"]) - hex_of(lines[report::heap_1]["address"]);
		EXPECT_EQ(lines[report::heap_1]["inside"]["chunk"]["size"].get<std::uint64_t>(), distance);
		EXPECT_NE(lines[report::heap_1]["inside"]["chunk"]["next"].get<std::string>().find("this chunk's size"),
		    std::string::npos);
	}

#if defined(__x86_64__) || defined(__i386__)
	const char *callers[] = {"main+", "print_stack(int)+"};
	for (std::size_t i : {report::stack_1, report::stack_2}) {
		const json &frame = lines[i]["inside"]["frame"];
		SCOPED_TRACE(lines[i]["inside"].dump());
		ASSERT_TRUE(frame.is_object());
		EXPECT_EQ(frame["function"], "print_stack(int)");
		EXPECT_EQ(frame["returns_into"].get<std::string>().rfind(callers[i - report::stack_1], 0), 0u);
		EXPECT_TRUE(frame["at_write"].get<bool>()) << "read while the frame was live";
		EXPECT_TRUE(frame["confirmed"].get<bool>());
		EXPECT_GT(hex_of(frame["slot"]), hex_of(lines[i]["address"])) << "the stack grows down";
	}
#endif
	// The table says the same in words, within 100 columns.
	Ended table = tool({options.program});
	EXPECT_NE(table.out.find("    = main+0x0, in .text+0x"), std::string::npos) << table.out;
	EXPECT_NE(table.out.find("    = static_data+0x0, in .data+0x"), std::string::npos) << table.out;
	for (const std::string &line : lines_of(table.out))
		EXPECT_LE(columns(line), 100u) << line;
}

// Programs that keep less, or another allocator: each says what it knows,
// and of what it does not, that it does not, and why.
struct Variant {
	const char *name;
	enum Build { gallery_right, gallery_static, i686 } build;
	bool strip = false;
	const char *preload = "";           // a library for LD_PRELOAD
	const char *allocator = "glibc";    // whose malloc: "" not known
	std::uint64_t chunk = 0;            // glibc's chunk of a 4-byte block, 0 where not known
	const char *heap_unknown = "";      // what it says of a heap line it cannot tell
};

class InsideVariant : public Inside, public testing::WithParamInterface<Variant> {};

TEST_P(InsideVariant, SaysWhatIsKnownAndWhatIsNot)
{
	const Variant &v = GetParam();
	std::string program = v.build == Variant::i686 ? options.i686_program
	    : options.gallery + (v.build == Variant::gallery_static ? "/right_static" : "/right");
	if (program.empty())
		GTEST_SKIP() << "no 32-bit x86 build here (i686-linux-gnu-gcc)";
	std::vector<std::string> args;
	if (*v.preload != '\0') {
		if (output_of({"sh", "-c", "ldconfig -p | grep -c " + std::string(v.preload) + " || true"}) == "0\n")
			GTEST_SKIP() << v.preload << " is not installed";
		args = {"--env", std::string("LD_PRELOAD=") + v.preload};
	}
	if (v.strip && (program = stripped(program)).empty())
		GTEST_SKIP() << "strip is not here";
	args.push_back(program);
	json doc = place(args);
	ASSERT_TRUE(doc.contains("lines")) << last.out;
	const json &lines = doc["lines"];
	const json &text = lines[report::text]["inside"], &data = lines[report::static_data]["inside"];
	SCOPED_TRACE(text.dump() + "\n" + data.dump());
	std::map<std::string, std::uint64_t> nm = nm_symbols(program);
	EXPECT_EQ(text["section"]["name"], ".text") << "section headers are kept however it is stripped";
	EXPECT_EQ(data["section"]["name"], ".data");
	if (v.strip) {
		EXPECT_TRUE(nm.empty());
		EXPECT_TRUE(text["symbol"].is_null());
		EXPECT_TRUE(says(text, "no symbol table") || says(text, "no symbols")) << text["unknown"];
	} else {
		EXPECT_EQ(text["symbol"]["name"], "main");
		EXPECT_EQ(data["symbol"]["name"], "static_data");
		std::uint64_t bias = hex_of(lines[report::text]["address"]) - nm["main"];
		EXPECT_EQ(hex_of(lines[report::static_data]["address"]) - bias, nm["static_data"]);
	}
	if (*v.allocator == '\0')
		EXPECT_TRUE(doc["allocator"].is_null()) << doc["allocator"];
	else
		EXPECT_EQ(doc["allocator"], v.allocator);
	for (std::size_t i : {report::heap_1, report::heap_2}) {
		const json &inside = lines[i]["inside"];
		SCOPED_TRACE(inside.dump());
		if (v.chunk != 0) {
			EXPECT_EQ(inside["chunk"]["size"], v.chunk);
		} else {
			EXPECT_TRUE(inside["chunk"]["size"].is_null());
			EXPECT_TRUE(says(inside, v.heap_unknown)) << inside["unknown"];
		}
	}
	if (v.chunk != 0) {
		EXPECT_EQ(hex_of(lines[report::heap_2]["address"]) - hex_of(lines[report::heap_1]["address"]), v.chunk);
	}
	if (!v.strip) {
		for (std::size_t i : {report::stack_1, report::stack_2})
			EXPECT_EQ(lines[i]["inside"]["frame"]["function"], "print_stack") << lines[i]["inside"].dump();
	}
}

INSTANTIATE_TEST_SUITE_P(Inside, InsideVariant,
    testing::Values(Variant{"dynamic", Variant::gallery_right, false, "", "glibc", 0x20},
        // The dynamic symbols are left, which name no main; glibc's are in libc.so.6.
        Variant{"stripped", Variant::gallery_right, true, "", "glibc", 0x20},
        Variant{"static", Variant::gallery_static, false, "", "glibc", 0x20},
        // Nothing names the allocator linked into a stripped static program.
        Variant{"static_stripped", Variant::gallery_static, true, "", "", 0, "whose allocator this is"},
        Variant{"i686_static", Variant::i686, false, "", "glibc", 0x10},
        Variant{"jemalloc", Variant::gallery_right, false, "libjemalloc.so.2", "libjemalloc.so.2", 0,
            "libjemalloc.so.2 keeps no header"}),
    CaseName());

// Every mapping's resident, dirty and swapped memory is what the process's
// own smaps said of it as it exited, and the totals are its status's.
TEST_F(Inside, MemoryIsWhatSmapsAndStatusSay)
{
	std::string smaps = scratch + "/smaps", status = scratch + "/status";
	json doc = place({"--any-lines", "--env", "SMAPS_COPY=" + smaps, "--env", "STATUS_COPY=" + status,
	    beside_the_tests("smaps_copy")});
	ASSERT_TRUE(doc.contains("mappings")) << last.out;
	auto pieces = [](const std::string &name) {
		std::string whole;
		for (std::size_t k = 0; access((name + "." + std::to_string(k)).c_str(), R_OK) == 0; ++k)
			whole += read_file(name + "." + std::to_string(k));
		return whole;
	};
	std::vector<Memory_use> uses = parse_smaps(pieces(smaps));
	ASSERT_EQ(uses.size(), doc["mappings"].size()) << pieces(smaps);
	for (std::size_t k = 0; k < uses.size(); ++k) {
		const json &m = doc["mappings"][k];
		SCOPED_TRACE(m.dump());
		ASSERT_EQ(hex_of(m["start"]), uses[k].start);
		ASSERT_TRUE(m["memory"].is_object());
		EXPECT_EQ(m["memory"]["size"].get<std::uint64_t>(), uses[k].end - uses[k].start);
		EXPECT_EQ(m["memory"]["resident"].get<std::uint64_t>(), uses[k].rss);
		EXPECT_EQ(m["memory"]["dirty"].get<std::uint64_t>(), uses[k].dirty);
		EXPECT_EQ(m["memory"]["swapped"].get<std::uint64_t>(), uses[k].swap);
	}
	auto sizes = parse_status(pieces(status));
	ASSERT_TRUE(status_size(sizes, "VmRSS").has_value());
	EXPECT_EQ(doc["memory"]["status"]["VmRSS"].get<std::uint64_t>(), *status_size(sizes, "VmRSS"));
	EXPECT_EQ(doc["memory"]["status"]["VmSize"].get<std::uint64_t>(), *status_size(sizes, "VmSize"));
	// The data it wrote of lies in 4 MiB it has written: resident and dirty.
	const json &data = doc["mappings"][doc["lines"][0]["mapping"].get<int>()]["memory"];
	EXPECT_GE(data["resident"].get<std::uint64_t>(), std::uint64_t{3} << 20);
	EXPECT_GE(data["dirty"].get<std::uint64_t>(), std::uint64_t{3} << 20);

	// A line of one's own in a library is its symbol there, as nm -D says it;
	// under AddressSanitizer, the printf that it takes its place with, the
	// program's own.
	const json &in_libc = doc["lines"][1]["inside"];
	SCOPED_TRACE(in_libc.dump());
	ASSERT_TRUE(in_libc["object"].is_string());
	EXPECT_EQ(in_libc["symbol"]["name"], "printf");
	EXPECT_EQ(in_libc["own"].get<bool>(), options.sanitized);
	std::string libc = in_libc["object"];
	if (!options.sanitized) {
		EXPECT_NE(libc.find("/libc.so.6"), std::string::npos);
		EXPECT_EQ(in_libc["phrases"][0].get<std::string>().rfind("in libc.so.6: printf+0x0, in .text+0x", 0), 0u);
		std::uint64_t libc_start = 0;
		for (const json &m : doc["mappings"])
			if (m["name"] == libc && m["offset"] == "0x0")
				libc_start = hex_of(m["start"]);
		EXPECT_EQ(hex_of(doc["lines"][1]["address"]) - libc_start, nm_symbols(libc, true).at("printf"));
	}

	// The table's form: every mapping in a row, in KiB, within 100 columns,
	// and the kernel's totals beside the sums.
	Ended table = tool({"--any-lines", "--memory", "--env", "SMAPS_COPY=" + smaps, "--env",
	    "STATUS_COPY=" + status, beside_the_tests("smaps_copy")});
	EXPECT_NE(table.out.find("\nmemory of each mapping, in KiB (from /proc/PID/smaps)\n"), std::string::npos);
	EXPECT_NE(table.out.find("the kernel's totals (/proc/PID/status), in KiB: VmSize "), std::string::npos);
	for (const std::string &line : lines_of(table.out))
		EXPECT_LE(columns(line), 100u) << line;
}

// The gaps and the mappings tile the process's part of the address space;
// the lowest pages and the stack's guard gap are named where they lie.
TEST_F(Inside, GapsLieBetweenTheMappings)
{
	json doc = place({options.program});
	ASSERT_TRUE(doc.contains("gaps")) << last.out;
	std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
	for (const json &m : doc["mappings"])
		pieces.emplace_back(hex_of(m["start"]), hex_of(m["end"]));
	for (const json &g : doc["gaps"]) {
		// an end of null is the top of the address space, 2^64: 0 here
		std::uint64_t end = g["end"].is_null() ? 0 : hex_of(g["end"]);
		pieces.emplace_back(hex_of(g["start"]), end);
		EXPECT_EQ(g["size"].get<std::uint64_t>(), end - hex_of(g["start"]));
	}
	std::sort(pieces.begin(), pieces.end());
	std::uint64_t at = 0;
	for (auto [start, end] : pieces) {
		EXPECT_EQ(start, at) << "a hole or an overlap at " << std::hex << at;
		at = end;
	}
	std::optional<std::uint64_t> lowest = parse_sysctl_number(read_file("/proc/sys/vm/mmap_min_addr"));
	if (lowest && *lowest > 0) {
		const json &first = doc["gaps"][0];
		EXPECT_EQ(hex_of(first["start"]), 0u);
		ASSERT_FALSE(first["notes"].empty());
		EXPECT_NE(first["notes"][0].get<std::string>().find("vm.mmap_min_addr"), std::string::npos);
	}
	bool guard = false;
	for (const json &g : doc["gaps"])
		for (const json &note : g["notes"])
			guard = guard || note.get<std::string>().find("the stack's guard gap") != std::string::npos;
	EXPECT_TRUE(guard) << doc["gaps"].dump();
}

// --at explains a C library function's address as nm -D says it, and an
// address in a gap; the layout held still by setarch -R from one run to
// the next.
TEST_F(Inside, AtExplainsALibcFunctionAndAGap)
{
	if (options.link.rfind("static", 0) == 0 || options.sanitized)
		GTEST_SKIP() << "a program that maps no libc.so.6 of its own";
	if (find_program("setarch").empty())
		GTEST_SKIP() << "setarch (util-linux) is not here, to hold the layout still";
	json first = place({options.program}, {}, true);
	ASSERT_TRUE(first.contains("mappings")) << last.out;
	std::string libc;
	std::uint64_t base = 0;
	for (const json &m : first["mappings"]) {
		std::string name = m["name"];
		if (libc.empty() && name.find("/libc.so.6") != std::string::npos && m["offset"] == "0x0") {
			libc = name;
			base = hex_of(m["start"]);
		}
	}
	if (libc.empty())
		GTEST_SKIP() << "no libc.so.6 in the map";
	std::uint64_t printf_address = base + nm_symbols(libc, true).at("printf");
	const json &gap = first["gaps"][1];
	std::uint64_t in_gap = hex_of(gap["start"]) + (hex_of(gap["end"]) - hex_of(gap["start"])) / 2;
	char a[32], g[32];
	std::snprintf(a, sizeof a, "%llx", static_cast<unsigned long long>(printf_address));
	std::snprintf(g, sizeof g, "0x%llx", static_cast<unsigned long long>(in_gap));
	json second = place({"--at", a, "--at", g, "--at", "0", options.program}, {}, true);
	auto layout_of = [](const json &doc) {
		std::string ranges;
		for (const json &m : doc["mappings"])
			ranges += m["start"].get<std::string>() + "-" + m["end"].get<std::string>() + " " + m["name"].get<std::string>() + "\n";
		return ranges;
	};
	ASSERT_EQ(layout_of(second), layout_of(first)) << "setarch -R did not hold the layout still";
	const json &at = second["at"];
	ASSERT_EQ(at.size(), 3u) << last.out;
	SCOPED_TRACE(at.dump());
	EXPECT_EQ(hex_of(at[0]["address"]), printf_address);
	EXPECT_EQ(at[0]["symbol"]["name"], "printf");
	EXPECT_EQ(at[0]["symbol"]["offset"], "0x0");
	EXPECT_TRUE(at[0]["symbol"]["function"].get<bool>());
	EXPECT_EQ(at[0]["section"]["name"], ".text");
	EXPECT_EQ(at[0]["object"], libc);
	EXPECT_FALSE(at[0]["own"].get<bool>());
	std::vector<Section> sections = readelf_sections(libc);
	const Section *text = named(sections, ".text");
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(hex_of(at[0]["file_offset"]), nm_symbols(libc, true).at("printf") - text->address + text->offset);
	EXPECT_TRUE(at[1]["mapping"].is_null());
	EXPECT_EQ(at[1]["gap"], 1);
	EXPECT_TRUE(at[2]["mapping"].is_null());
	std::optional<std::uint64_t> lowest = parse_sysctl_number(read_file("/proc/sys/vm/mmap_min_addr"));
	if (lowest && *lowest > 0) {
		EXPECT_NE(at[2]["region"].get<std::string>().find("below vm.mmap_min_addr"), std::string::npos);
	}
	// The table in words.
	Ended table = run_tool({"setarch", "-R", options.layout_tool, "--at", a, "--at", g, options.program});
	EXPECT_NE(table.out.find("    = in libc.so.6: printf+0x0, in .text+0x"), std::string::npos) << table.out;
	EXPECT_NE(table.out.find(" into the gap "), std::string::npos) << table.out;
}

// A thread's stack, in --any-lines, named as such with the guard page
// glibc put just below it, which the map shows with no permission at all.
TEST_F(Inside, AThreadsStackWithItsGuardPage)
{
	json doc = place({"--any-lines", beside_the_tests("thread_lines")});
	ASSERT_TRUE(doc.contains("lines")) << last.out;
	const json &line = doc["lines"][1];
	ASSERT_EQ(line["label"], "THREAD STACK");
	std::string region = line["inside"]["region"];
	EXPECT_EQ(region.rfind("a thread's stack", 0), 0u) << region;
	const json &mappings = doc["mappings"];
	int k = line["mapping"];
	ASSERT_GT(k, 0);
	const json &below = mappings[static_cast<std::size_t>(k - 1)];
	EXPECT_EQ(below["perms"], "---p");
	EXPECT_EQ(below["end"], mappings[static_cast<std::size_t>(k)]["start"]);
	std::string guard = std::string(below["start"]).substr(2) + "-" + std::string(below["end"]).substr(2);
	for (char &c : guard)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	EXPECT_NE(region.find("its guard page " + guard + " ---p"), std::string::npos) << region;
	EXPECT_EQ(doc["lines"][0]["inside"]["region"], "the main thread's stack");
}

// A program's thread-local sections, .tdata and .tbss, listed by --sections
// as readelf -S lists them, among the others and in its order: where each
// lies as linked (.tbss at the address of the section after it, as it takes
// no room), its size, its offset in the file or none for .tbss, and that it
// is thread-local. A thread's copy of a variable lies elsewhere: no line is
// taken to be in either.
TEST_F(Inside, ThreadLocalSectionsAsReadelfListsThem)
{
	if (options.readelf.empty())
		GTEST_SKIP() << "no ELF platform";
	std::string program = beside_the_tests("thread_local_lines");
	json doc = place({"--any-lines", "--sections", program});
	ASSERT_TRUE(doc.contains("sections")) << last.out;
	std::vector<Section> loaded;
	for (const Section &s : readelf_sections(program))
		if (s.flags.find('A') != std::string::npos && s.size > 0)
			loaded.push_back(s);
	const Section *tdata = named(loaded, ".tdata"), *tbss = named(loaded, ".tbss"), *text = named(loaded, ".text");
	ASSERT_TRUE(tdata != nullptr && tbss != nullptr && text != nullptr) << "the program was built with no .tdata or .tbss";
	ASSERT_NE(tdata->flags.find('T'), std::string::npos);
	ASSERT_EQ(tbss->type, "NOBITS");
	const json &sections = doc["sections"];
	ASSERT_EQ(sections.size(), loaded.size()) << sections.dump();
	std::uint64_t bias = 0;
	for (const json &placed : sections)
		if (placed["name"] == ".text")
			bias = hex_of(placed["start"]) - text->address;
	for (std::size_t i = 0; i < loaded.size(); ++i) {
		const Section &s = loaded[i];
		const json &placed = sections[i];
		SCOPED_TRACE(placed.dump());
		EXPECT_EQ(placed["name"], s.name) << "in readelf's order";
		EXPECT_EQ(hex_of(placed["start"]) - bias, s.address) << s.name;
		EXPECT_EQ(hex_of(placed["end"]) - hex_of(placed["start"]), s.size) << s.name;
		EXPECT_EQ(placed["size"].get<std::uint64_t>(), s.size) << s.name;
		if (s.type == "NOBITS")
			EXPECT_TRUE(placed["file_offset"].is_null()) << s.name;
		else
			EXPECT_EQ(hex_of(placed["file_offset"]), s.offset) << s.name;
		EXPECT_EQ(placed["thread_local"], s.flags.find('T') != std::string::npos) << s.name;
	}
	for (const json &line : doc["lines"]) {
		const json &section = line["inside"]["section"];
		EXPECT_TRUE(section.is_null() || (section["name"] != ".tdata" && section["name"] != ".tbss")) << line.dump();
	}

	// The table says the same in words.
	Ended table = tool({"--any-lines", "--sections", program});
	ASSERT_TRUE(table.exited_with(0)) << table.describe() << "\n" << table.err;
	auto row = [&](const std::string &name) {
		std::size_t at = table.out.find("\n" + name + " ");
		return at == std::string::npos ? std::string() : table.out.substr(at + 1, table.out.find('\n', at + 1) - at - 1);
	};
	char offset[32];
	(void)std::snprintf(offset, sizeof offset, "at 0x%" PRIX64 "; thread-local", tdata->offset);
	EXPECT_NE(row(".tdata").find(offset), std::string::npos) << table.out;
	EXPECT_NE(row(".tbss").find("none: zero-filled; thread-local"), std::string::npos) << table.out;
	EXPECT_EQ(row(".data").find("thread-local"), std::string::npos) << table.out;
}

// glibc's chunk before a block, its flags read from its size word: a block
// of main's arena, one of a second thread's arena (0x25 for a 4-byte block
// on a 64-bit machine: its size, 0x20, the chunk before in use, another
// arena), and one mapped on its own.
TEST_F(Inside, ChunksOfAThreadsArenaAndOfTheirOwnMapping)
{
	json doc = place({"--any-lines", beside_the_tests("arena_lines")});
	ASSERT_TRUE(doc.contains("lines")) << last.out;
	ASSERT_EQ(doc["lines"].size(), 3u) << last.out;
	if (doc["allocator"] != "glibc")
		GTEST_SKIP() << "not glibc's allocator: " << doc["allocator"];
	const struct {
		const char *label;
		bool mmapped, other_arena;
	} expected[] = {{"MAIN BLOCK", false, false}, {"THREAD BLOCK", false, true}, {"BIG BLOCK", true, false}};
	for (std::size_t i = 0; i < 3; ++i) {
		const json &line = doc["lines"][i];
		ASSERT_EQ(line["label"], expected[i].label);
		const json &chunk = line["inside"]["chunk"];
		SCOPED_TRACE(line.dump());
		ASSERT_TRUE(chunk.is_object());
		EXPECT_TRUE(chunk["size"].is_number()) << "the chunk was not taken for one";
		EXPECT_EQ(chunk["mmapped"], expected[i].mmapped);
		EXPECT_EQ(chunk["other_arena"], expected[i].other_arena);
		if (i < 2 && options.pointer_bytes == 8) {
			EXPECT_EQ(chunk["size"], 0x20);
			EXPECT_EQ(hex_of(chunk["size_word"]), expected[i].other_arena ? 0x25u : 0x21u);
		}
	}
}

// The picture draws the program's sections inside its mappings and every
// mapping's resident memory, and a line's hover text says what it is.
TEST_F(Inside, ThePictureShowsSectionsAndResidentMemory)
{
	if (find_program("xmllint").empty())
		GTEST_SKIP() << "xmllint (libxml2-utils) not found, to read the picture";
	std::string picture = scratch + "/inside.svg";
	Ended ended = tool({"--svg", picture, options.program});
	ASSERT_TRUE(ended.exited_with(0)) << ended.err;
	std::string svg = read_file(picture);
	Launch xmllint;
	xmllint.argv = {"xmllint", "--noout", picture};
	Ended lint = run(xmllint);
	EXPECT_TRUE(lint.exited_with(0)) << lint.err;
	for (const char *section : {">.text<", ">.data<", ">.rodata<"})
		EXPECT_NE(svg.find(section), std::string::npos) << section;
	// Each row of a mapping is a group: its hover text, its label, its bar
	// and its resident memory.
	std::size_t rows = 0;
	for (std::size_t at = 0; (at = svg.find("<g><title>", at)) != std::string::npos; ++at) {
		std::string group = svg.substr(at, svg.find("</g>", at) - at);
		if (group.find("width=\"90\"") == std::string::npos)
			continue;   // a section's slot
		++rows;
		EXPECT_NE(group.find("resident "), std::string::npos) << group;
		EXPECT_NE(group.find("text-anchor=\"end\""), std::string::npos) << group;
	}
	EXPECT_GE(rows, 5u);
	if (options.readelf.empty() || nm_symbols(options.program).count("main") == 0)
		return;
	EXPECT_NE(svg.find("main+0x0, in .text+0x"), std::string::npos);
}

} // namespace
