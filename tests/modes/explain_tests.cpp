// What --at says of an address that no mapping holds, on the recorded run's
// map, at the edges the kernel keeps free: the lowest address a mapping may
// have (vm.mmap_min_addr) and the stack's guard gap below [stack].
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"
#include "modes/place/inside.h"
#include "modes/place/layout.h"
#include "proc/held_process.h"
#include "proc/maps.h"
#include "recorded_run.h"
#include "report/report_form.h"

namespace {

using ::operator<<;

constexpr std::uint64_t min_addr = 0x10000, guard_gap = 256 * 4096;
constexpr std::uint64_t stack_start = 0x7ffffffde000;   // of the recorded [stack]

struct EdgeCase {
	std::string name;
	std::uint64_t address;
	bool below_min, in_guard_gap;
};

class AtAnEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(AtAnEdge, IsSaidOnTheRightSideOfIt)
{
	const EdgeCase &c = GetParam();
	report::addresses addresses{};
	ASSERT_EQ(report::parse(recorded_report, addresses), "");
	Layout layout = join(addresses, parse_maps(recorded_maps));
	place::Held_memory memory(8, {c.address});
	Held_process held;
	held.exe = "/home/u/address_report";
	held.exe_inode = 1234;
	held.mmap_min_addr = min_addr;
	held.stack_guard_gap = guard_gap;
	Explanation inside = place::explain(layout, memory, held, 8);
	ASSERT_EQ(inside.at.size(), 1u);
	const Explained &e = inside.at[0];
	EXPECT_EQ(e.mapping, -1);
	EXPECT_EQ(e.region.find("below vm.mmap_min_addr") != std::string::npos, c.below_min) << e.region;
	EXPECT_EQ(e.region.find("in the stack's guard gap") != std::string::npos, c.in_guard_gap) << e.region;
}

INSTANTIATE_TEST_SUITE_P(Place, AtAnEdge,
    testing::Values(EdgeCase{"zero", 0, true, false}, EdgeCase{"just_below_mmap_min_addr", min_addr - 1, true, false},
	EdgeCase{"at_mmap_min_addr", min_addr, false, false},
	EdgeCase{"below_the_guard_gap", stack_start - guard_gap - 1, false, false},
	EdgeCase{"the_guard_gaps_lowest_byte", stack_start - guard_gap, false, true},
	EdgeCase{"the_guard_gaps_highest_byte", stack_start - 1, false, true}),
    CaseName());

} // namespace
