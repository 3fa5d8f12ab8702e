// address_layout --compare, run as a lecturer runs it: two builds of one
// program made for the test, or one program under two settings; what it
// says differs held against readelf and against each map read on its own.
// And a program's own arguments, after it on the command line.
#include "blackbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <glob.h>

#include <regex>

#include <fstream>

#include <nlohmann/json.hpp>

#include "proc/proc_files.h"
#include "table_rows.h"

namespace {

using nlohmann::json;

class Compare : public LayoutToolTest {
protected:
	Compare() { timeout = 120; }

	std::string
	build(const std::string &name)
	{
		return options.gallery + "/compare_" + name;
	}

	json
	document(const std::vector<std::string> &args)
	{
		Ended ended = tool(args);
		EXPECT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
		EXPECT_EQ(ended.err, "");
		json d = json::parse(ended.out, nullptr, false);
		EXPECT_FALSE(d.is_discarded()) << ended.out.substr(0, 2000);
		return d;
	}
};

// The ELF type readelf reads in a file's header: "DYN" or "EXEC".
std::string
elf_type(const std::string &path)
{
	std::string text = output_of({"readelf", "-h", path});
	std::smatch m;
	return std::regex_search(text, m, std::regex(R"(Type:\s+(\w+))")) ? std::string(m[1]) : "";
}

// A line of one run as the one run's JSON places it: the kind of its
// mapping, and its offset into that mapping.
struct Alone {
	std::string kind;
	std::uint64_t offset = 0;
};

std::uint64_t
number(const json &hex)
{
	return std::stoull(hex.get<std::string>().substr(2), nullptr, 16);
}

std::vector<Alone>
alone(const json &place)
{
	std::vector<Alone> out;
	for (const json &line : place["lines"]) {
		Alone a;
		if (!line["mapping"].is_null()) {
			const json &m = place["mappings"][line["mapping"].get<std::size_t>()];
			a.kind = m["kind"];
			a.offset = number(line["address"]) - number(m["start"]);
		}
		out.push_back(a);
	}
	return out;
}

bool
has(const json &list, const std::string &word)
{
	for (const json &w : list)
		if (w == word)
			return true;
	return false;
}

bool
said(const json &summary, const std::string &words)
{
	for (const json &sentence : summary)
		if (sentence.get<std::string>().find(words) != std::string::npos)
			return true;
	return false;
}

struct BuildCase {
	const char *name;
	const char *a, *b;               // builds of compare_*
	const char *sentence;            // a sentence the summary holds, or "" for none asked
	const char *not_sentence;        // a sentence it must not hold, or ""
	const char *only_in_a;           // a mapping's name that only A has, or ""
};

class CompareBuilds : public Compare, public testing::WithParamInterface<BuildCase> {};

// Each difference it tells is one that readelf and the two maps, each read
// by a run of its own, show: the ELF types, the kind of mapping holding each
// line and the offset into it (the stack's start moves with each run).
TEST_P(CompareBuilds, TellsWhatTheFilesAndTheMapsShow)
{
	const BuildCase &c = GetParam();
	if (output_of({"sh", "-c", "command -v readelf || true"}).empty())
		GTEST_SKIP() << "no readelf here";
	const std::string a = build(c.a), b = build(c.b);
	json d = document({"--compare", "--json", a, b});
	ASSERT_TRUE(d.is_object());
	EXPECT_EQ(d["kind"], "compare");
	EXPECT_EQ(d["a"]["elf"]["type"], elf_type(a));
	EXPECT_EQ(d["b"]["elf"]["type"], elf_type(b));

	std::vector<Alone> la = alone(document({"--json", a})), lb = alone(document({"--json", b}));
	ASSERT_EQ(d["lines"].size(), 6u);
	ASSERT_EQ(la.size(), 6u);
	ASSERT_EQ(lb.size(), 6u);
	for (std::size_t i = 0; i < 6; ++i) {
		const json &l = d["lines"][i];
		SCOPED_TRACE(l["label"].get<std::string>());
		EXPECT_EQ(l["a"]["kind"], la[i].kind);
		EXPECT_EQ(l["b"]["kind"], lb[i].kind);
		EXPECT_EQ(has(l["differs"], "kind"), la[i].kind != lb[i].kind);
		if (la[i].kind != "stack") {
			EXPECT_EQ(number(l["a"]["offset"]), la[i].offset);
			EXPECT_EQ(number(l["b"]["offset"]), lb[i].offset);
			EXPECT_EQ(has(l["differs"], "offset"), la[i].offset != lb[i].offset);
		}
	}
	if (*c.sentence != '\0') {
		EXPECT_TRUE(said(d["summary"], c.sentence)) << d["summary"].dump();
	}
	if (*c.not_sentence != '\0') {
		EXPECT_FALSE(said(d["summary"], c.not_sentence)) << d["summary"].dump();
	}
	bool only = false;
	for (const json &m : d["maps"])
		if (m["what"] == "only_in_a")
			only = only || m["name"].get<std::string>().rfind(c.only_in_a, 0) == 0;
	EXPECT_EQ(only, *c.only_in_a != '\0') << d["maps"].dump();

	// the text says the same, within a projector's width; the picture draws
	// every mapping of each, a row at least for each
	std::string picture = scratch + "/compare.svg";
	Ended text = tool({"--compare", "--svg", picture, a, b});
	std::string drawn = read_file(picture);
	EXPECT_EQ(drawn.rfind("<?xml", 0), 0u);
	for (const char *side : {"a", "b"}) {
		std::size_t rows = 0;
		for (std::size_t at = 0; (at = drawn.find(std::string("<g class=\"") + side + "\">", at)) != std::string::npos; ++at)
			++rows;
		json solo = document({"--json", side[0] == 'a' ? a : b});
		EXPECT_GE(rows, solo["mappings"].size()) << side;
	}
	ASSERT_TRUE(text.exited_with(0)) << text.err;
	for (const std::string &line : lines_of(text.out))
		EXPECT_LE(line.size(), 100u) << line;
	if (*c.sentence != '\0') {
		EXPECT_NE(text.out.find(c.sentence), std::string::npos) << text.out;
	}
}

INSTANTIATE_TEST_SUITE_P(Compare, CompareBuilds,
    testing::Values(BuildCase{"pie_against_nopie", "pie", "nopie",
	                    "B's code is not position-independent: its TEXT is at a fixed address", "statically", ""},
	BuildCase{"nopie_against_pie", "nopie", "pie", "A's code is not position-independent", "", ""},
	BuildCase{"o0_against_o2", "pie", "o2", "", "position-independent", ""},
	BuildCase{"dynamic_against_static", "pie", "static", "B is linked statically", "", "libc.so"},
	BuildCase{"the_same_build", "pie", "pie", "Line by line, the two lie alike", "", ""}),
    CaseName());

// The first shared library of Debian's jemalloc found here, or "".
std::string
jemalloc()
{
	glob_t found;
	std::string path;
	if (glob("/usr/lib/*/libjemalloc.so.2", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
		path = found.gl_pathv[0];
	else if (access("/usr/lib/libjemalloc.so.2", R_OK) == 0)
		path = "/usr/lib/libjemalloc.so.2";
	globfree(&found);
	return path;
}

// One program under two settings: jemalloc preloaded for B puts its blocks
// in a mapping of its own, not in the kernel's [heap].
TEST_F(Compare, APreloadedAllocatorPutsTheHeapLinesElsewhere)
{
	std::string library = jemalloc();
	if (library.empty())
		GTEST_SKIP() << "no libjemalloc.so.2 (Debian's libjemalloc2) here";
	json d = document({"--compare", "--json", "--env-b", "LD_PRELOAD=" + library, build("pie")});
	ASSERT_TRUE(d.is_object());
	EXPECT_EQ(d["a"]["settings"].size(), 0u);
	EXPECT_TRUE(has(d["b"]["settings"], "LD_PRELOAD=" + library));
	for (const json &l : d["lines"]) {
		SCOPED_TRACE(l["label"].get<std::string>());
		bool heap = l["label"].get<std::string>().rfind("HEAP", 0) == 0;
		EXPECT_EQ(has(l["differs"], "kind"), heap);
		if (heap) {
			EXPECT_EQ(l["a"]["kind"], "heap");
			EXPECT_NE(l["b"]["kind"], "heap");
		}
	}
	bool mapped = false;
	for (const json &m : d["maps"])
		mapped = mapped || (m["what"] == "only_in_b" && m["name"] == "libjemalloc.so.2");
	EXPECT_TRUE(mapped) << d["maps"].dump();
	EXPECT_TRUE(said(d["summary"], "B's HEAP lines lie in")) << d["summary"].dump();
}

// Randomisation off for B alone: over 20 runs each of B's rows has one
// value, where A's lines move (if this kernel randomises at all).
TEST_F(Compare, NoRandomForBLeavesEachOfItsRowsOneValue)
{
	json d = document({"--compare", "--runs", "20", "--json", "--no-random-b", build("pie")});
	ASSERT_TRUE(d.is_object());
	ASSERT_EQ(d["b"]["reports"], 20);
	ASSERT_FALSE(d["rows"].empty());
	for (const json &r : d["rows"]) {
		SCOPED_TRACE(r["name"].get<std::string>());
		if (r["b"].is_null())
			continue;
		EXPECT_EQ(r["b"]["distinct"], 1);
		EXPECT_EQ(r["b"]["changing_bits"], 0);
		EXPECT_EQ(r["randomisation_differs"], r["a"]["distinct"].get<int>() > 1);
	}
	for (const json &r : d["b"]["rows"])
		if (r["runs"].get<int>() > 0) {
			EXPECT_EQ(r["distinct"], 1) << r["name"];
		}
	Ended text = tool({"--compare", "--runs", "5", "--no-random-b", build("pie")});
	ASSERT_TRUE(text.exited_with(0)) << text.err;
	// the header's lines joined again where a long path wrapped them
	std::string joined = std::regex_replace(text.out, std::regex("\n    "), " ");
	EXPECT_NE(joined.find(", randomisation off (as setarch -R); 5 runs"), std::string::npos) << text.out;
}

// --args-b gives B its own arguments in place of A's, which the program
// sees: a script that writes them down, then runs the report.
TEST_F(Compare, ArgumentsForBInPlaceOfA)
{
	std::string script = scratch + "/args";
	std::ofstream(script) << "#!/bin/sh\necho \"$@\" > '" << scratch << "/args.'\"$1\"\nexec '" << build("pie") << "'\n";
	ASSERT_EQ(chmod(script.c_str(), 0755), 0);
	Ended ended = tool({"--compare", "--args-b", "b", "--args-b", "two words", script, "a", "--json"});
	ASSERT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	EXPECT_EQ(read_file(scratch + "/args.a"), "a --json\n");
	EXPECT_EQ(read_file(scratch + "/args.b"), "b two words\n");
	EXPECT_NE(ended.out.find("arguments \"b\" \"two words\""), std::string::npos) << ended.out;
}

// Both timelines, aligned by the lines written.
TEST_F(Compare, TimelinesAlignedByTheLinesWritten)
{
	json d = document({"--compare", "--steps", "--json", build("pie"), build("static")});
	ASSERT_TRUE(d.is_object());
	EXPECT_EQ(d["kind"], "compare");
	EXPECT_EQ(d["a"]["kind"], "steps");
	ASSERT_EQ(d["aligned"].size(), 7u) << "a stretch before each of six lines, and one before the exit";
	EXPECT_EQ(d["aligned"][0]["before"], "TEXT");
	EXPECT_EQ(d["aligned"][6]["before"], "exit");
	// the dynamic one maps its libraries before its first line, the static one fewer
	EXPECT_NE(d["aligned"][0]["a"].get<std::string>().find("mmap"), std::string::npos) << d["aligned"].dump();
}

// A program's own arguments follow it: a shell that runs the report with
// exec places the six lines as a run of the report does, and the timeline
// sees both programs' execs.
TEST_F(Compare, AProgramsArgumentsFollowIt)
{
	json direct = document({"--json", options.program});
	json shell = document({"--json", "--", "/bin/sh", "-c", "exec \"$0\"", options.program});
	ASSERT_TRUE(direct.is_object() && shell.is_object());
	std::vector<Alone> a = alone(direct), b = alone(shell);
	ASSERT_EQ(b.size(), 6u);
	for (std::size_t i = 0; i < 6; ++i) {
		EXPECT_EQ(b[i].kind, a[i].kind) << i;
		if (a[i].kind != "stack") {
			EXPECT_EQ(b[i].offset, a[i].offset) << i;
		}
	}
	EXPECT_EQ(shell["lines"][0]["inside"]["own"], true) << "TEXT is in the report's own file";

	json timeline = document({"--steps", "--json", "--", "/bin/sh", "-c", "exec \"$0\"", options.program});
	std::size_t execs = 0, lines = 0;
	for (const json &s : timeline["steps"]) {
		execs += s["what"] == "exec";
		lines += s["what"] == "line";
	}
	EXPECT_EQ(execs, 2u) << "the shell's, then the report's";
	EXPECT_EQ(lines, 6u);
}

} // namespace
