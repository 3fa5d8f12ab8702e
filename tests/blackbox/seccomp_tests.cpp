// A traced run stops only at the calls its mode looks at, by a seccomp
// filter; with ADDRESS_LAYOUT_SECCOMP=0 at every call, as where the kernel
// has no filters. Both give the same: the same output, byte for byte, of
// the same run (without address randomisation, so that each run of a
// program lies where the one before did). Not what the kernel says of the
// memory it uses (--memory, and the place's JSON): that moves between runs.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "blackbox/blackbox.h"
#include "case_name.h"
#include "proc/proc_files.h"
#include "process/runner.h"

namespace {

struct FilterCase {
	const char *name;
	std::vector<std::string> args;   // the tool's, before the program
	const char *script;              // the program, a script of hostile_program's, or "" for own_filter
	int status;                      // the tool's
	const char *child_wrote;         // what a child it does not follow wrote to $DIR/child.out, or nullptr
};

std::ostream &
operator<<(std::ostream &out, const FilterCase &c)
{
	return out << c.name;
}

class FilterOrEveryCall : public LayoutToolTest, public testing::WithParamInterface<FilterCase> {
protected:
	std::string
	beside_the_tests(const std::string &name)
	{
		char self[PATH_MAX];
		ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
		std::string tests(self, static_cast<std::size_t>(n > 0 ? n : 0));
		return tests.substr(0, tests.rfind('/') + 1) + name;
	}
};

TEST_P(FilterOrEveryCall, GiveTheSame)
{
	const FilterCase &c = GetParam();
	if (find_program("setarch").empty())
		GTEST_SKIP() << "no setarch here, to run without address randomisation";
	if (std::string(c.name) == "child_writes_checked" && no_box_here())
		GTEST_SKIP() << "no box here, which is what keeps a checked program's child from writing outside its folder";
	if (options.sanitized && *c.script != '\0' && c.args.size() > 0 && c.args[0] == std::string("--check"))
		GTEST_SKIP() << "a checked script is held to the memory limit whatever it runs, and the sanitized program it runs cannot map its shadow under it";
	std::string program = *c.script != '\0' ? hostile_program(c.script) : beside_the_tests("own_filter");
	std::vector<std::string> argv = {"setarch", "-R", options.layout_tool};
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	argv.push_back(program);
	Ended ran[2];
	for (int filtered : {0, 1}) {
		(void)unlink((scratch + "/child.out").c_str());
		// the same length of environment either way: the stack lies alike
		ran[filtered] = run_tool(argv, {"ADDRESS_LAYOUT_SECCOMP=" + std::to_string(filtered)});
		EXPECT_TRUE(ran[filtered].exited_with(c.status))
		    << (filtered ? "filtered: " : "every call: ") << ran[filtered].describe() << "\n" << ran[filtered].err;
		if (c.child_wrote != nullptr) {
			EXPECT_EQ(read_file(scratch + "/child.out"), c.child_wrote)
			    << (filtered ? "filtered" : "every call") << ": a child that is not followed writes as untraced";
		}
	}
	EXPECT_EQ(ran[1].out, ran[0].out);
	EXPECT_EQ(ran[1].err, ran[0].err);
	EXPECT_GT(ran[1].out.size(), 100u) << ran[1].out;
}

INSTANTIATE_TEST_SUITE_P(AddressLayout, FilterOrEveryCall,
    testing::Values(FilterCase{"placed", {"--sections", "--gaps"}, "exec \"$PROGRAM\"", 0, nullptr},
	FilterCase{"steps", {"--steps", "--json"}, "exec \"$PROGRAM\"", 0, nullptr},
	FilterCase{"steps_in_words", {"--steps"}, "exec \"$PROGRAM\"", 0, nullptr},
	FilterCase{"checked", {"--check", "--json"}, "exec \"$PROGRAM\"", 0, nullptr},
	FilterCase{"own_filter", {"--any-lines"}, "", 0, nullptr},
	FilterCase{"own_filter_steps", {"--steps", "--json"}, "", 0, nullptr},
	FilterCase{"child_writes_placed", {}, "sh -c 'echo child' > \"$DIR/child.out\"; exec \"$PROGRAM\"", 0,
	    "child\n"},
	FilterCase{"child_writes_steps", {"--steps", "--json"},
	    "sh -c 'echo child' > \"$DIR/child.out\"; exec \"$PROGRAM\"", 0, "child\n"},
	// (A checked program is boxed: its child writes nowhere but its
	// folder, and starting one fails status, alike either way.)
	FilterCase{"child_writes_checked", {"--check", "--json"},
	    "sh -c 'echo child' > \"$DIR/child.out\"; exec \"$PROGRAM\"", 1, nullptr}),
    CaseName());

// The filter is there: the program is started with one more filter than
// the tool has, and with none more where it is turned off.
TEST_F(FilterOrEveryCall, IsInThePlacedProgramUnlessTurnedOff)
{
	if (read_file("/proc/self/status").find("\nSeccomp_filters:") == std::string::npos)
		GTEST_SKIP() << "this kernel does not count a process's filters (before Linux 5.9)";
	for (int filtered : {0, 1}) {
		Ended ended = tool({"--any-lines", "-e", "SHOW_FILTERS=1", beside_the_tests("own_filter")},
		    {"ADDRESS_LAYOUT_SECCOMP=" + std::to_string(filtered)});
		EXPECT_TRUE(ended.exited_with(0)) << ended.describe() << "\n" << ended.err;
		std::string own = read_file("/proc/self/status");
		unsigned long ours = std::strtoul(own.c_str() + own.find("\nSeccomp_filters:") + 17, nullptr, 10);
		char line[64];
		std::snprintf(line, sizeof line, "FILTERS: 0x%lx", ours + static_cast<unsigned long>(filtered));
		EXPECT_NE(ended.out.find(std::string("\n") + line + " "), std::string::npos) << ended.out;
	}
}

} // namespace
