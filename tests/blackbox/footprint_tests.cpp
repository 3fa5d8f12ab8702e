// What a run of the tool loads: the libraries of its own mode, no more.
// libxml2 (and through it ICU) is --junit's alone, in a module loaded for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/blackbox.h"
#include "case_name.h"
#include "proc/proc_files.h"

namespace {

struct LoadCase {
	const char *name;
	std::vector<std::string> args;   // before the program
};

std::ostream &
operator<<(std::ostream &out, const LoadCase &c)
{
	return out << c.name;
}

class WhatItLoads : public LayoutToolTest, public testing::WithParamInterface<LoadCase> {};

// The program copies the map of its parent, the tool, as it runs it.
TEST_P(WhatItLoads, NoXmlLibraryWithoutJunit)
{
	std::string program = hostile_program("cat /proc/$PPID/maps > \"$DIR/tool.maps\"; exec \"$PROGRAM\"");
	std::vector<std::string> args = GetParam().args;
	args.push_back(program);
	Ended ended = tool(args);
	EXPECT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
	std::string maps = read_file(scratch + "/tool.maps");
	ASSERT_NE(maps.find("address_layout"), std::string::npos) << "not the tool's map:\n" << maps;
	EXPECT_EQ(maps.find("libxml2"), std::string::npos) << maps;
	EXPECT_EQ(maps.find("libicu"), std::string::npos) << maps;
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, WhatItLoads,
    testing::Values(LoadCase{"placed", {}}, LoadCase{"steps", {"--steps"}}, LoadCase{"study", {"--runs", "2"}}),
    CaseName());

} // namespace
