// memcheck finds no error, and the suppression hides the two kept blocks only.
#include "blackbox.h"

#include <regex>

namespace {

// Skips wherever memcheck could not judge the program, then starts it once under valgrind and
// checks that one run three ways: its exit status, its report, and valgrind's log on standard
// error.
TEST(Valgrind, MemcheckFindsNoError)
{
	if (find_program("valgrind").empty())
		GTEST_SKIP() << "valgrind not found";
	if (emulated())
		GTEST_SKIP() << "valgrind runs programs of its own machine only";
	if (options.sanitized)
		GTEST_SKIP() << "valgrind cannot run a sanitized program";
	if (statically_linked())
		GTEST_SKIP() << "memcheck cannot replace the allocator of a static program, and takes the C library's "
				"own start-up (its thread block, allocated with brk) for uninitialised memory";
	Launch launch;
	// The -v makes valgrind list the suppressions it used, which the pattern below looks for. Exit
	// code 99 keeps a memcheck error apart from the program's own 42.
	launch.argv = {"valgrind", "-v", "--error-exitcode=99", "--leak-check=full", "--show-leak-kinds=all",
	    "--errors-for-leak-kinds=all", "--track-origins=yes",
	    "--suppressions=" + options.valgrind_suppressions, options.program};
	Ended ended = run(launch);

	EXPECT_TRUE(ended.exited_with(42)) << ended.describe() << "\n" << ended.err;
	(void)expect_report(ended);
	EXPECT_NE(ended.err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << ended.err;
	static const std::regex used(
	    R"(used_suppression:\s+\d+ heap-blocks-kept-until-exit .* suppressed: (\d+) bytes in (\d+) blocks)");
	std::smatch m;
	ASSERT_TRUE(std::regex_search(ended.err, m, used)) << ended.err;
	// A suppression broad enough to hide a third block would raise these totals.
	EXPECT_EQ(m[1], "8");
	EXPECT_EQ(m[2], "2");
}

} // namespace
