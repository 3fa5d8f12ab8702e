// Each line's address lies in the mapping the kernel has for that region,
// read from the live process just before it ends.
#include "blackbox.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "modes/place/layout.h"

namespace {

using namespace report;

// The callback gathers evidence while the process still has its /proc entries; the checks wait
// until run() returns and use only those copies.
TEST(KernelMap, EachSampleLiesInItsRegion)
{
	if (emulated())
		GTEST_SKIP() << "the kernel's map of an emulated program is the emulator's";
	std::string maps, report;
	int value_of_static_data = 0;
	Launch launch = plain_run();
	// With a regular file as stdout, opening /proc/PID/fd/1 rereads the output from its start; a
	// pipe's bytes would be consumed instead.
	launch.out = Stdout::file;
	launch.environment = traced_environment();
	launch.at_exit = [&](pid_t pid) {
		std::string proc = "/proc/" + std::to_string(pid);
		maps = read_file(proc + "/maps");
		report = read_file(proc + "/fd/1");
		addresses lines;
		if (!parse(report, lines).empty())
			return;
		// Offsets in /proc/PID/mem are the process's virtual addresses, so the reported address
		// serves as the offset. If the open or read fails, the value stays 0 and the comparison
		// with 43 fails.
		int mem = open((proc + "/mem").c_str(), O_RDONLY);
		(void)pread(mem, &value_of_static_data, sizeof value_of_static_data,
		    static_cast<off_t>(lines[static_data]));
		(void)close(mem);
	};
	Ended ended = run(launch);
	EXPECT_TRUE(ended.exited_with(42)) << ended.describe();
	addresses lines = expect_report(ended);
	ASSERT_EQ(report, ended.out) << "the report was not all written before the exit";
	EXPECT_EQ(value_of_static_data, 43) << "STATIC DATA does not point at the initialised integer";

	std::vector<Mapping> mappings = parse_maps(maps);
	char real[PATH_MAX];
	// The kernel's map gives resolved paths, so a symbolic link in the option would match no name.
	ASSERT_NE(realpath(options.program.c_str(), real), nullptr);
	// The index at picks a letter of perms: in "r-xp", 1 is the write place and 2 is 'x'. A failed
	// ASSERT leaves only this lambda, so later lines are still checked.
	auto expect_in = [&](line i, const std::string &path, char perm, std::size_t at) {
		int index = holding(mappings, lines[i]);
		ASSERT_NE(index, -1) << labels[i] << " in no mapping of:\n" << maps;
		const Mapping *m = &mappings[static_cast<std::size_t>(index)];
		EXPECT_EQ(m->name, path) << labels[i] << "\n" << maps;
		EXPECT_EQ(m->perms[at], perm) << labels[i] << " in " << m->perms;
	};
	expect_in(text, real, 'x', 2);
	expect_in(static_data, real, 'w', 1);
	expect_in(stack_1, "[stack]", 'w', 1);
	expect_in(stack_2, "[stack]", 'w', 1);
	// Skipping here keeps the text, data and stack checks in force for sanitized builds.
	if (options.sanitized) {
		GTEST_SKIP() << "the sanitizer's allocator keeps its blocks outside [heap]";
	}
	expect_in(heap_1, "[heap]", 'w', 1);
	expect_in(heap_2, "[heap]", 'w', 1);
}

} // namespace
