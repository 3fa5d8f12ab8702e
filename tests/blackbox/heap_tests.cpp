// Two 4-byte blocks, both live; a refused one shows as eight zeros. The
// refusals are address_layout --check's own.
#include "blackbox.h"

#include <algorithm>

namespace {

using namespace report;
using ::operator<<;

struct RefusalCase {
	const char *name;   // what the preloaded allocator refuses
	bool first_null, second_null;
};

class RefusedAllocation : public Preloaded, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedAllocation, ShowsEightZerosAndTheRunGoesOn)
{
	const RefusalCase &c = GetParam();
	Ended ended = run(refused_run(c.name));

	EXPECT_TRUE(ended.exited_with(42)) << ended.describe() << "\n" << ended.err;
	addresses lines = expect_report(ended);
	EXPECT_EQ(lines[heap_1] == 0, c.first_null);
	EXPECT_EQ(lines[heap_2] == 0, c.second_null);
	EXPECT_EQ(ended.out.find("HEAP: 0x00000000\n") != std::string::npos, c.first_null || c.second_null)
	    << ended.out;
	if (statically_linked()) {
		// the probe linked into the twin notes each request it refuses
		std::vector<long long> refused = probe_notes(ended.err, "refused");
		EXPECT_EQ(std::count(refused.begin(), refused.end(), 4), c.first_null + c.second_null)
		    << "4-byte requests refused";
	}
}

INSTANTIATE_TEST_SUITE_P(Heap, RefusedAllocation,
    testing::Values(RefusalCase{"first", true, false}, RefusalCase{"second", false, true},
	RefusalCase{"all", true, true}),
    CaseName());

TEST(Heap, TwoDistinctBlocksLiveAtOnce)
{
	addresses lines = expect_report(run(plain_run()));

	EXPECT_NE(lines[heap_1], 0u);
	EXPECT_NE(lines[heap_2], 0u);
	// Had the first been released, the second could take its place.
	EXPECT_GE(distance(lines[heap_1], lines[heap_2]), 4u) << "the blocks overlap";
}

} // namespace
