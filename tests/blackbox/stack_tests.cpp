// Two activations of print_stack, each with a frame of its own.
#include "blackbox.h"

namespace {

using namespace report;

// However the build optimises, and on every run the same distance apart.
TEST(Stack, TwoTrueFramesTheSameDistanceApartOnEveryRun)
{
	std::vector<std::uint64_t> gaps;
	for (int i = 0; i < 5; ++i) {
		addresses lines = expect_report(run(plain_run()));
		EXPECT_GE(distance(lines[stack_1], lines[stack_2]), minimal_frame())
		    << "the nested local is not in a frame of its own";
		gaps.push_back(lines[stack_1] - lines[stack_2]);
	}
	EXPECT_EQ(std::vector<std::uint64_t>(gaps.size(), gaps[0]), gaps);
}

} // namespace
