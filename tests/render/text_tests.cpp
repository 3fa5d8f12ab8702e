// How sizes are written.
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
#include "modes/place/layout.h"
#include "proc/stat.h"
#include "report/report_form.h"
#include "table_rows.h"
#include "render/text.h"

namespace {

using namespace report;
using ::operator<<;

struct SizeCase {
	const char *name;
	std::uint64_t bytes;
	// Compared as a whole string, so the single decimal, the blank and the unit's spelling are all
	// checked.
	const char *shown;
};

class HumanSize : public testing::TestWithParam<SizeCase> {};

TEST_P(HumanSize, ShowsTheUnitThatFits)
{
	EXPECT_EQ(human_size(GetParam().bytes), GetParam().shown);
}

// Rounding to one decimal may carry into the next unit: 2^20 - 1 bytes are 1023.999 KiB, which
// would round to 1024.0 KiB, so 1.0 MiB is expected. Under 1024 the count is exact, with no
// decimal. UINT64_MAX is one short of 2^64, or 16 times 2^60, hence 16.0 EiB.
INSTANTIATE_TEST_SUITE_P(Layout, HumanSize,
    testing::Values(SizeCase{"none", 0, "0 bytes"}, SizeCase{"below_a_kib", 1023, "1023 bytes"},
	SizeCase{"one_kib", 1024, "1.0 KiB"}, SizeCase{"one_and_a_half", 1536, "1.5 KiB"},
	SizeCase{"just_below_a_mib", (1u << 20) - 1, "1.0 MiB"},
	SizeCase{"just_below_a_gib", (1u << 30) - 1, "1.0 GiB"},
	SizeCase{"largest", UINT64_MAX, "16.0 EiB"}),
    CaseName());

} // namespace
