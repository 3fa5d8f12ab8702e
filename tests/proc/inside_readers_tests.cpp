// The readers of what lies inside a process's mappings: smaps, status, the
// kernel's settings that keep addresses free, the gaps of a map, and where
// an ELF file's sections and symbols hold an address. Pure functions, on
// texts as the kernel writes them and on texts made to break them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "proc/maps.h"
#include "proc/memory.h"
#if defined(__linux__)
#include "modes/place/inside.h"
#include "proc/elf_file.h"
#include "proc/held_process.h"
#include "recorded_run.h"

#include <unistd.h>
#endif

namespace {

using ::operator<<;

// One mapping's fields of smaps, as this kernel writes them; its swapped
// pages shared with another process, so that its share of them (SwapPss)
// is not what it has swapped (Swap).
const char *const smaps_heap =
    "55d0c4a8f000-55d0c4ab0000 rw-p 00000000 00:00 0                          [heap]\n"
    "Size:                132 kB\n"
    "KernelPageSize:        4 kB\n"
    "MMUPageSize:           4 kB\n"
    "Rss:                   8 kB\n"
    "Pss:                   6 kB\n"
    "Pss_Dirty:             6 kB\n"
    "Shared_Clean:          0 kB\n"
    "Shared_Dirty:          4 kB\n"
    "Private_Clean:         0 kB\n"
    "Private_Dirty:         4 kB\n"
    "Referenced:            8 kB\n"
    "Anonymous:             8 kB\n"
    "KSM:                   0 kB\n"
    "Swap:                 12 kB\n"
    "SwapPss:               5 kB\n"
    "THPeligible:           0\n"
    "VmFlags: rd wr mr mw me ac \n";

struct SmapsCase {
	std::string name, text;
	std::vector<Memory_use> expected;   // start, end, rss, pss, dirty, anonymous, swap
};

class Smaps : public testing::TestWithParam<SmapsCase> {};

TEST_P(Smaps, EachMappingWithItsSizesInBytes)
{
	const SmapsCase &c = GetParam();
	std::vector<Memory_use> got = parse_smaps(c.text);
	ASSERT_EQ(got.size(), c.expected.size());
	for (std::size_t i = 0; i < got.size(); ++i) {
		const Memory_use &g = got[i], &e = c.expected[i];
		EXPECT_EQ(g.start, e.start) << i;
		EXPECT_EQ(g.end, e.end) << i;
		EXPECT_EQ(g.rss, e.rss) << i;
		EXPECT_EQ(g.pss, e.pss) << i;
		EXPECT_EQ(g.dirty, e.dirty) << i;
		EXPECT_EQ(g.anonymous, e.anonymous) << i;
		EXPECT_EQ(g.swap, e.swap) << i;
	}
}

constexpr std::uint64_t K = 1024;

INSTANTIATE_TEST_SUITE_P(Proc, Smaps,
    testing::Values(SmapsCase{"one_mapping", smaps_heap,
                        {{0x55d0c4a8f000, 0x55d0c4ab0000, 8 * K, 6 * K, 8 * K, 8 * K, 12 * K}}},
        // a second mapping's fields are its own, not added to the first's
        SmapsCase{"two_mappings",
            std::string(smaps_heap) + "7ffd0000-7ffd1000 rw-p 00000000 00:00 0 [stack]\nRss: 4 kB\n",
            {{0x55d0c4a8f000, 0x55d0c4ab0000, 8 * K, 6 * K, 8 * K, 8 * K, 12 * K}, {0x7ffd0000, 0x7ffd1000, 4 * K}}},
        // a field before any mapping belongs to none
        SmapsCase{"field_first", "Rss: 4 kB\n1000-2000 r-xp 0 0:0 0 /x\nRss: 8 kB\n", {{0x1000, 0x2000, 8 * K}}},
        // a header that is no map line: its fields go with it, not with the one before
        SmapsCase{"broken_header", "1000-2000 r-xp 0 0:0 0 /x\nRss: 8 kB\nzz-1000 r-xp 0 0:0 0 /y\nRss: 4 kB\n",
            {{0x1000, 0x2000, 8 * K}}},
        // a size too large for bytes, or not a number of kB, is no field
        SmapsCase{"overflow", "1000-2000 r-xp 0 0:0 0 /x\nRss: 18014398509481984 kB\nSwap: 4 MB\nPss: -4 kB\n",
            {{0x1000, 0x2000}}},
        SmapsCase{"empty", "", {}}, SmapsCase{"no_newline_at_end", "1000-2000 r-xp 0 0:0 0 /x\nRss: 4 kB",
                                        {{0x1000, 0x2000, 4 * K}}}),
    CaseName());

TEST(Proc, StatusSizesInBytesInTheirOrder)
{
	auto sizes = parse_status("Name:\taddress_report\nVmPeak:\t    2484 kB\nVmRSS:\t    1332 kB\n"
	                          "Threads:\t1\nVmSwap:\t       0 kB\nVmBad:\t12 MB\n");
	ASSERT_EQ(sizes.size(), 3u);
	EXPECT_EQ(sizes[0].first, "VmPeak");
	EXPECT_EQ(status_size(sizes, "VmRSS"), std::optional<std::uint64_t>(1332 * K));
	EXPECT_EQ(status_size(sizes, "VmSwap"), std::optional<std::uint64_t>(0));
	EXPECT_EQ(status_size(sizes, "Threads"), std::nullopt) << "a count, not a size";
	EXPECT_EQ(status_size(sizes, "VmBad"), std::nullopt);
}

struct GuardCase {
	std::string name, cmdline;
	std::uint64_t page, expected;
};

class GuardGap : public testing::TestWithParam<GuardCase> {};

TEST_P(GuardGap, FromTheKernelsCommandLineOrItsDefault)
{
	EXPECT_EQ(stack_guard_gap(GetParam().cmdline, GetParam().page), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Proc, GuardGap,
    testing::Values(GuardCase{"default", "console=ttyS0 quiet\n", 4096, 256 * 4096},
        GuardCase{"set", "quiet stack_guard_gap=1 ro\n", 4096, 4096},
        GuardCase{"set_last", "stack_guard_gap=16", 65536, 16 * 65536},
        // what follows "--" is init's, not the kernel's
        GuardCase{"after_dashes", "quiet -- stack_guard_gap=1", 4096, 256 * 4096},
        GuardCase{"not_a_number", "stack_guard_gap=x", 4096, 256 * 4096},
        GuardCase{"overflow", "stack_guard_gap=18446744073709551615", 4096, 256 * 4096},
        GuardCase{"in_another_word", "nostack_guard_gap=1", 4096, 256 * 4096}),
    CaseName());

TEST(Proc, SysctlNumber)
{
	EXPECT_EQ(parse_sysctl_number("65536\n"), std::optional<std::uint64_t>(65536));
	EXPECT_EQ(parse_sysctl_number("0"), std::optional<std::uint64_t>(0));
	for (const char *bad : {"", "\n", "-1\n", "4096 \n", "0x1000\n", "99999999999999999999\n"})
		EXPECT_EQ(parse_sysctl_number(bad), std::nullopt) << bad;
}

TEST(Proc, GapsFromZeroBetweenEachTwoAndUpToTheTop)
{
	std::vector<Mapping> maps = parse_maps("1000-2000 r-xp 0 0:0 0 /x\n2000-3000 rw-p 0 0:0 0 /x\n"
	                                       "5000-6000 rw-p 0 0:0 0 [heap]\n");
	std::vector<Gap> holes = gaps(maps, 0x10000);
	ASSERT_EQ(holes.size(), 3u);
	EXPECT_EQ(holes[0].start, 0u);
	EXPECT_EQ(holes[0].end, 0x1000u);
	EXPECT_EQ(holes[1].start, 0x3000u) << "adjacent mappings leave no gap";
	EXPECT_EQ(holes[1].end, 0x5000u);
	EXPECT_EQ(holes[2].start, 0x6000u);
	EXPECT_EQ(holes[2].end, 0x10000u);
	EXPECT_EQ(gap_holding(holes, 0x4fff), 1);
	EXPECT_EQ(gap_holding(holes, 0x5000), -1);
	EXPECT_EQ(gaps(maps).size(), 2u) << "nothing above the last without a top";
	EXPECT_EQ(maps[1].offset, 0u);
	EXPECT_EQ(parse_maps("1000-2000 r-xp 0001f000 fe:01 7 /x\n")[0].offset, 0x1f000u);
}

#if defined(__linux__)

// An image as a file linked at 0 would give it: two segments, the second
// with a zero-filled part; sections; names, some of them for one place.
Elf_file
linked_image()
{
	Elf_file image;
	image.loads = {{0x0, 0x2000, 0x0, 0x2000}, {0x3df0, 0x300, 0x2df0, 0x100}};
	// .tbss, thread-local, takes no room: it starts where .data does, and
	// holds no address of the run.
	image.sections = {{".text", 0x1000, 0x200, 0x1000, true, false, true},
	    {".tbss", 0x3e00, 0x100, 0x2e00, false, true, false, true},
	    {".data", 0x3e00, 0x40, 0x2e00, true, true, false}, {".bss", 0x3f00, 0x1f0, 0x2f00, false, true, false}};
	image.symbols = {{"__environ", 0x3f00, 8, false}, {"_environ", 0x3f00, 8, false}, {"environ", 0x3f00, 8, false},
	    {"main", 0x1090, 0x40, true}, {"_start", 0x1000, 0, true}, {"outer", 0x1100, 0x100, true},
	    {"inner", 0x1180, 0x10, true}};
	std::sort(image.symbols.begin(), image.symbols.end(),
	    [](const Elf_symbol &a, const Elf_symbol &b) { return a.value < b.value; });
	return image;
}

struct LookupCase {
	std::string name;
	std::uint64_t linked;
	std::string section, symbol;           // "" for none
	std::optional<std::uint64_t> offset;   // in the file
};

class ElfLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(ElfLookup, SectionSymbolAndFileOffset)
{
	Elf_file image = linked_image();
	const LookupCase &c = GetParam();
	const Elf_section *section = section_at(image, c.linked);
	const Elf_symbol *symbol = symbol_at(image, c.linked);
	EXPECT_EQ(section != nullptr ? section->name : "", c.section);
	EXPECT_EQ(symbol != nullptr ? symbol->name : "", c.symbol);
	EXPECT_EQ(file_offset_of(image, c.linked), c.offset);
}

INSTANTIATE_TEST_SUITE_P(Elf, ElfLookup,
    testing::Values(LookupCase{"function_start", 0x1090, ".text", "main", 0x1090},
        LookupCase{"inside_a_function", 0x10cf, ".text", "main", 0x10cf},
        LookupCase{"just_past_a_function", 0x10d0, ".text", "", 0x10d0},
        // a symbol of size 0 holds its own address alone
        LookupCase{"size_zero_at", 0x1000, ".text", "_start", 0x1000},
        LookupCase{"size_zero_after", 0x1001, ".text", "", 0x1001},
        // the innermost of two that hold it
        LookupCase{"nested", 0x1185, ".text", "inner", 0x1185},
        // of three names for one place, the one with no underscore
        LookupCase{"aliases", 0x3f00, ".bss", "environ", std::nullopt},
        // in .data, not in the thread-local .tbss listed at its addresses
        LookupCase{"data", 0x3e08, ".data", "", 0x2e08},
        LookupCase{"past_data_in_tbss", 0x3e80, "", "", 0x2e80},
        LookupCase{"no_section", 0x2500, "", "", std::nullopt},
        // the first byte past a section (and past the function that ends there) is in neither
        LookupCase{"at_a_sections_end", 0x1200, "", "", 0x1200},
        LookupCase{"at_the_last_section_end", 0x40f0, "", "", std::nullopt},
        LookupCase{"below_all", 0x0, "", "", 0x0}),
    CaseName());

TEST(Elf, BiasFromAnyOfItsMappings)
{
	Elf_file image = linked_image();
	// Loaded at 0x5555000: its first page there, its second at 0x5556000, and
	// the second segment's page (linked at 0x3000, from offset 0x2000) at 0x5558000.
	for (auto [start, offset] : {std::pair<std::uint64_t, std::uint64_t>{0x5555000, 0x0}, {0x5556000, 0x1000},
	         {0x5558000, 0x2000}})
		EXPECT_EQ(bias_from_mapping(image, start, offset, 4096), std::optional<std::uint64_t>(0x5555000)) << offset;
	EXPECT_EQ(bias_from_mapping(image, 0x5555000, 0x9000, 4096), std::nullopt) << "no segment there";
	EXPECT_EQ(bias_from_mapping(image, 0x5555000, 0x0, 3000), std::nullopt) << "no page size";
}

// For the study: each run's sections, from its map alone, all moved by
// the one bias that moves its TEXT.
TEST(Elf, SectionsWhereARunPlacedThem)
{
	Elf_file image = linked_image();
	std::vector<Mapping> maps = parse_maps("5555000-5557000 r-xp 00000000 fe:01 42 /p\n"
	                                       "5558000-5559000 rw-p 00002000 fe:01 42 /p\n");
	std::optional<std::uint64_t> bias = place::program_bias(maps, image, 42, 4096);
	ASSERT_EQ(bias, std::optional<std::uint64_t>(0x5555000));
	EXPECT_EQ(place::program_bias(maps, image, 43, 4096), std::nullopt) << "another file's";
	std::vector<Placed_section> placed = place::placed_sections(image, *bias);
	ASSERT_EQ(placed.size(), 4u);
	EXPECT_EQ(placed[1].name, ".tbss");
	EXPECT_TRUE(placed[1].per_thread);
	EXPECT_EQ(placed[1].file_offset, std::nullopt);
	EXPECT_EQ(placed[2].name, ".data");
	EXPECT_FALSE(placed[2].per_thread);
	EXPECT_EQ(placed[2].start, 0x5555000u + 0x3e00);
	EXPECT_EQ(placed[2].end - placed[2].start, 0x40u);
	EXPECT_EQ(placed[2].file_offset, std::optional<std::uint64_t>(0x2e00));
	EXPECT_EQ(placed[3].file_offset, std::nullopt) << ".bss takes no room in the file";
}

} // namespace

// This test's own data, for its own file to name: one initialised, one not.
[[gnu::used]] int elf_reader_initialised = 43;
[[gnu::used]] int elf_reader_zeroed;

namespace {

// Whether this build reads ELF files: a cross build has no libelf for its
// target, and says so of every file.
bool
reads_elf()
{
	return read_elf("/proc/self/exe").error != "this build has no ELF reader (libelf)";
}

// The one reader of an ELF file, on this test's own: what the checker asks
// of it (names asked for, the function or object at an address, the section
// of a symbol) and what the explainer asks (sections by address, symbols,
// segments) agree, each read in one opening.
TEST(Elf, OneReadingServesTheCheckerAndTheExplainer)
{
	if (!reads_elf())
		GTEST_SKIP() << "this build reads no ELF file (no libelf for its target)";
	Elf_file file = read_elf("/proc/self/exe", {"main", "elf_reader_initialised", "no_such_name_here", "close"});
	ASSERT_EQ(file.error, "");
	EXPECT_EQ(file.bits, 8 * sizeof(void *));
	ASSERT_TRUE(file.has_symbol_table) << "the tests are built with their symbols";
	ASSERT_EQ(file.wanted.count("main"), 1u);
	EXPECT_EQ(file.wanted.count("no_such_name_here"), 0u);
	EXPECT_EQ(std::count(file.imports.begin(), file.imports.end(), "close"), file.dynamic ? 1 : 0)
	    << "a dynamic test takes close, which the reader calls, from the C library";
	const Elf_symbol *main_symbol = file.named("main");
	ASSERT_NE(main_symbol, nullptr);
	EXPECT_TRUE(main_symbol->function);
	EXPECT_EQ(main_symbol->value, file.wanted["main"]);
	EXPECT_EQ(file.holding(main_symbol->value), main_symbol);
	EXPECT_EQ(file.section_of(*main_symbol), ".text");
	EXPECT_TRUE(file.initialised(*main_symbol));
	const Elf_section *text = section_at(file, main_symbol->value);
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(text->name, ".text");
	EXPECT_TRUE(text->executable);
	EXPECT_EQ(symbol_at(file, main_symbol->value)->value, main_symbol->value);
	ASSERT_TRUE(file_offset_of(file, main_symbol->value).has_value());
	EXPECT_EQ(*file_offset_of(file, main_symbol->value), text->offset + (main_symbol->value - text->address));

	const Elf_symbol *data = file.named("elf_reader_initialised");
	const Elf_symbol *zeroed = file.named("elf_reader_zeroed");
	ASSERT_NE(data, nullptr);
	ASSERT_NE(zeroed, nullptr);
	EXPECT_FALSE(data->function);
	EXPECT_EQ(file.section_of(*data), ".data");
	EXPECT_TRUE(file.initialised(*data));
	EXPECT_EQ(file.section_of(*zeroed), ".bss");
	EXPECT_FALSE(file.initialised(*zeroed)) << ".bss has no bytes in the file";
	EXPECT_EQ(file_offset_of(file, zeroed->value), std::nullopt);
	EXPECT_TRUE(std::is_sorted(file.sections.begin(), file.sections.end(),
	    [](const Elf_section &a, const Elf_section &b) { return a.address < b.address; }));
	EXPECT_FALSE(file.loads.empty());
}

// The model of a held process, read of this one: each file once, as asked,
// and what it says agrees with what the process knows of itself.
TEST(HeldProcess, ReadsWhatIsAskedOnceAndItAgrees)
{
	if (!reads_elf())
		GTEST_SKIP() << "this build reads no ELF file (no libelf for its target)";
	Held_reads all;
	all.memory = all.settings = all.auxv = true;
	Held_process held = read_held(getpid(), all);
	ASSERT_EQ(held.map, Held_process::Map::read);
	EXPECT_EQ(held.mappings.size(), parse_maps(held.maps).size()) << "the map parsed is the map read";
	EXPECT_GE(holding(held.mappings, reinterpret_cast<std::uintptr_t>(&elf_reader_initialised)), 0);
	EXPECT_TRUE(held.memory_read);
	EXPECT_FALSE(held.memory.empty()) << "smaps";
	EXPECT_FALSE(held.status.empty()) << "status";
	EXPECT_TRUE(held.mmap_min_addr.has_value());
	EXPECT_GT(held.stack_guard_gap, 0u);
	EXPECT_EQ(held.page_size, static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
	EXPECT_NE(held.exe_inode, 0u);
	// Its auxiliary vector places its own file: the address of its data is
	// the symbol's, moved by the bias its entry gives.
	Elf_file self = read_elf(held.exe);
	std::optional<std::uint64_t> bias = entry_bias(held.auxv, self);
	const Elf_symbol *data = self.named("elf_reader_initialised");
	ASSERT_TRUE(bias.has_value());
	ASSERT_NE(data, nullptr);
	EXPECT_EQ(*bias + data->value, reinterpret_cast<std::uintptr_t>(&elf_reader_initialised));
	EXPECT_EQ(held.lines.no_lines, "not read") << "its lines are read once its run has ended";

	Held_process bare = read_held(getpid(), {0, true, false, false, false});
	EXPECT_EQ(bare.map, Held_process::Map::unread);
	EXPECT_TRUE(bare.mappings.empty() && bare.memory.empty() && bare.auxv.empty() && !bare.mmap_min_addr);
	EXPECT_FALSE(bare.stat.empty()) << "its stat line is always read";
	Held_process small = read_held(getpid(), {64, true, false, false, false});
	EXPECT_EQ(small.map, Held_process::Map::too_large);
	EXPECT_TRUE(small.mappings.empty()) << "a map larger than asked is not parsed";
	Held_reads text_only;
	text_only.parse_map = false;
	Held_process unparsed = read_held(getpid(), text_only);
	EXPECT_EQ(unparsed.map, Held_process::Map::read);
	EXPECT_TRUE(unparsed.mappings.empty());
}

// What a run wrote, read once as the lines asked for.
TEST(HeldProcess, WrittenLines)
{
	Written report = read_written(std::string(recorded_report), Lines::report, 64);
	EXPECT_EQ(report.no_lines, "");
	EXPECT_NE(report.addresses[report::text], 0u);
	EXPECT_EQ(read_written("TEXT: 0x1\n", Lines::report, 64).no_lines.rfind("not an address report: ", 0), 0u);
	Written own = read_written("A: 0x10\nB: 0x20\n", Lines::own, 64);
	EXPECT_EQ(own.no_lines, "");
	ASSERT_EQ(own.own.size(), 2u);
	EXPECT_EQ(own.own[1].address, 0x20u);
	EXPECT_EQ(read_written(std::string(report::max_bytes + 1, 'x'), Lines::own, 64).no_lines,
	    "more than 4096 bytes of output");
}

TEST(Elf, WhatIsNoElfFileSays)
{
	if (!reads_elf())
		GTEST_SKIP() << "this build reads no ELF file (no libelf for its target)";
	EXPECT_EQ(read_elf("/proc/self/status").error, "not an ELF file");
	EXPECT_NE(read_elf("/no/such/file").error, "");
}

#endif

} // namespace
