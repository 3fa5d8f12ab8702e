// The readers of the kernel's text: a map's lines and a stat line's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "recorded_run.h"
#include "modes/place/layout.h"
#include "proc/stat.h"
#include "report/report_form.h"
#include "table_rows.h"
#include "render/text.h"

namespace {

using namespace report;
using ::operator<<;

// A stat line's fields are counted from the last ')': a process may name
// itself with blanks and parentheses.
struct StatCase {
	const char *name;
	const char *stat;
	// Counted from 1, with the process number as field 1 and the name as 2, so the first field
	// after the last ')' is 3. In "42 (a) S 1 (b) ) R 9 10" that is R, which makes 9 field 4.
	std::size_t field;
	// nullopt where no number may be made up: a field that is not an unsigned number, one past the
	// end, or a line with no parentheses.
	std::optional<std::uint64_t> value;
};

class StatField : public testing::TestWithParam<StatCase> {};

TEST_P(StatField, CountedFromTheLastParenthesis)
{
	EXPECT_EQ(stat_field(GetParam().stat, GetParam().field), GetParam().value);
}

// The final newline belongs to no field: "42 (sh) S 7\n" gives 7 for field 4 and nothing for field
// 5. A value of -1 is refused, not wrapped to a large number.
INSTANTIATE_TEST_SUITE_P(Proc, StatField,
    testing::Values(StatCase{"parent", "42 (sh) S 7 42 42", 4, 7},
	StatCase{"a_name_of_blanks_and_parentheses", "42 (a) S 1 (b) ) R 9 10", 4, 9},
	StatCase{"the_state_is_no_number", "42 (sh) S 7", 3, std::nullopt},
	StatCase{"past_the_end", "42 (sh) S 7\n", 5, std::nullopt},
	StatCase{"the_last_ends_the_line", "42 (sh) S 7\n", 4, 7},
	StatCase{"no_name", "42 sh S 7", 4, std::nullopt},
	StatCase{"not_a_number", "42 (sh) S -1", 4, std::nullopt}),
    CaseName());

TEST(StatState, IsTheFieldAfterTheName)
{
	// The name here is "a) Z", so a reader that stopped at the first ')' would answer Z.
	EXPECT_EQ(stat_state("42 (a) Z) R 1"), 'R');
	EXPECT_EQ(stat_state("42 (a"), '\0');
}

TEST(SchedstatWaited, IsTheSecondOfThreeNumbers)
{
	EXPECT_EQ(schedstat_waited("676298 1250 3\n"), 1250u);
	EXPECT_EQ(schedstat_waited("18446744073709551615 18446744073709551615 1"), 18446744073709551615u);
	// One wrong part refuses the whole line, also where the second number itself can be read, as
	// in "1 2 x". Twenty nines are more than 64 bits hold and must not wrap.
	for (const char *wrong : {"", "1 2", "1 2 3 4", "1 -2 3", "1 2 x", "1 2 3\n\n", "1 99999999999999999999 3"})
		EXPECT_EQ(schedstat_waited(wrong), std::nullopt) << '"' << wrong << '"';
}

TEST(MapName, ANewlineIsWrittenAsTheKernelWritesIt)
{
	// A newline is byte 10, octal 012, hence the backslash and three digits.
	EXPECT_EQ(map_name("/tmp/a\nb"), "/tmp/a\\012b");
	EXPECT_EQ(map_name("/bin/true"), "/bin/true");
}

struct MapsCase {
	const char *name;
	std::string text;
	std::size_t mappings;   // how many of its lines are mappings
};

class Maps : public testing::TestWithParam<MapsCase> {};

TEST_P(Maps, ReadsTheMappingsAndLeavesOutTheRest)
{
	EXPECT_EQ(parse_maps(GetParam().text).size(), GetParam().mappings);
}

// A line in another form adds nothing and stops nothing. Seventeen hexadecimal digits begin at
// 2^64, one more than an address holds. The path of 100000 letters still counts, so length alone
// refuses no line.
INSTANTIATE_TEST_SUITE_P(Layout, Maps,
    testing::Values(MapsCase{"recorded", recorded_maps, 6},
	MapsCase{"no_final_newline", "1000-2000 r-xp 0 0:0 0 /bin/x", 1},
	MapsCase{"anonymous", "1000-2000 rw-p 00000000 00:00 0\n", 1},
	MapsCase{"seventeen_digits", "10000000000000000-10000000000000001 r-xp 0 0:0 0 /x\n", 0},
	MapsCase{"end_below_start", "2000-1000 r-xp 0 0:0 0 /x\n", 0},
	MapsCase{"not_hex", "zz-1000 r-xp 0 0:0 0 /x\n", 0},
	MapsCase{"no_fields", "1000-2000\n", 0},
	MapsCase{"garbage", std::string(100000, '-') + "\n\n\n", 0},
	MapsCase{"long_path", "1000-2000 r-xp 0 0:0 0 /" + std::string(100000, 'p') + "\n", 1}),
    CaseName());

// A map with its holes, as the kernel writes one: mappings in the order of
// their addresses, some touching, some apart. Every address at and around
// each edge is held by the mapping a scan of them all finds, or by none.
TEST(Holding, FindsWhatAScanOfEveryMappingFinds)
{
	for (std::size_t n : {0, 1, 2, 3, 7, 64, 1000}) {
		std::string text;
		std::uint64_t at = 0x1000;
		for (std::size_t k = 0; k < n; ++k) {
			std::uint64_t size = 0x1000 * (1 + k % 3);
			char line[96];
			std::snprintf(line, sizeof line, "%" PRIx64 "-%" PRIx64 " rw-p 0 0:0 0\n", at, at + size);
			text += line;
			at += size + (k % 2 == 0 ? 0 : 0x1000 * (k % 5));   // touching, or a hole
		}
		std::vector<Mapping> mappings = parse_maps(text);
		ASSERT_EQ(mappings.size(), n);
		std::vector<Gap> holes = gaps(mappings, at + 0x10000);
		auto scanned = [](const auto &list, std::uint64_t a) {
			for (std::size_t i = 0; i < list.size(); ++i)
				if (list[i].start <= a && a < list[i].end)
					return static_cast<int>(i);
			return -1;
		};
		std::vector<std::uint64_t> probes = {0, 1, 0xfff, ~std::uint64_t{0}};
		for (const Mapping &m : mappings)
			for (std::uint64_t a : {m.start - 1, m.start, m.start + 1, m.end - 1, m.end, m.end + 1})
				probes.push_back(a);
		for (std::uint64_t a : probes) {
			EXPECT_EQ(holding(mappings, a), scanned(mappings, a)) << n << " mappings, 0x" << std::hex << a;
			EXPECT_EQ(gap_holding(holes, a), scanned(holes, a)) << n << " mappings, 0x" << std::hex << a;
		}
	}
}

} // namespace
