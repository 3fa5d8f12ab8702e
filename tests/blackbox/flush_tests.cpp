// Each line leaves the program in one write, before the program goes on.
#include "blackbox.h"
#include "process/stdio_log.h"

#include <unistd.h>

#include <sstream>

namespace {

using namespace report;
using ::operator<<;

// The writes the program makes to descriptor 1, as the log of its standard
// input and output that address_layout --check keeps has them.
std::vector<std::string>
writes_to_stdout(Launch launch)
{
	Stdio_log stdio;
	launch.at_syscall = [&](pid_t pid, const Syscall &syscall) { stdio.see(pid, syscall); };
	std::vector<std::string> traced = traced_environment();
	launch.environment.insert(launch.environment.end(), traced.begin(), traced.end());
	Ended ended = run(launch);
	EXPECT_TRUE(ended.exited_with(42)) << ended.describe() << "\n" << ended.err;
	(void)expect_report(ended);
	EXPECT_EQ(stdio.all(), ended.out) << "what reached stdout is what the log saw";
	std::vector<std::string> writes;
	for (const Stdio_log::Write &w : stdio.writes)
		writes.push_back(w.bytes);
	return writes;
}

struct BufferCase {
	const char *name;
	const char *refuse;   // what the preloaded allocator refuses, or nullptr
};

class OneWritePerLine : public testing::TestWithParam<BufferCase> {};

TEST_P(OneWritePerLine, EachLineLeavesInASingleWrite)
{
	if (emulated())
		GTEST_SKIP() << "the log would see the emulator's system calls, not the program's";
	Launch program = plain_run();
	if (GetParam().refuse != nullptr) {
		if (options.sanitized)
			GTEST_SKIP() << "AddressSanitizer must be loaded first: no allocator can be preloaded";
		if (statically_linked() && options.probed_program.empty())
			GTEST_SKIP() << "nothing can be preloaded into a static program, and no twin with the probe linked in was built";
		program = refusing_run(GetParam().refuse);
	}
	std::vector<std::string> writes = writes_to_stdout(program);
	ASSERT_EQ(writes.size(), std::size_t{lines}) << "writes to stdout:\n" << testing::PrintToString(writes);
	for (std::size_t i = 0; i < writes.size(); ++i) {
		EXPECT_EQ(writes[i].rfind(std::string(labels[i]) + ": 0x", 0), 0u) << writes[i];
		EXPECT_EQ(writes[i].find('\n'), writes[i].size() - 1) << writes[i];
	}
}

INSTANTIATE_TEST_SUITE_P(Flushing, OneWritePerLine,
    testing::Values(BufferCase{"buffered", nullptr},
	// No memory for a stdout buffer: the C library would leave stdout
	// unbuffered, and a line written in pieces would leave in pieces.
	BufferCase{"no_memory_for_buffers", "others"}),
    CaseName());

using BeforeEachAllocation = Preloaded;

// Before each heap block is asked for, the lines before it are in the file.
TEST_F(BeforeEachAllocation, TheLinesBeforeItAreInTheFile)
{
	Ended ended = run_refusing("none", Stdout::file);
	(void)expect_report(ended);
	std::vector<long long> held = probe_notes(ended.err, "alloc4");

	std::istringstream in(ended.out);
	std::vector<long long> ends;
	long long at = 0;
	for (std::string line; std::getline(in, line);)
		ends.push_back(at += static_cast<long long>(line.size()) + 1);
	ASSERT_EQ(ends.size(), std::size_t{lines});
	EXPECT_EQ(held, (std::vector<long long>{ends[static_data], ends[heap_1]}))
	    << "bytes in stdout's file at each 4-byte allocation";
}

} // namespace
