// The line writer and the stack probe, called directly, with stdout
// redirected to a file that is read back the moment they return.
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "print_stack.h"
#include "report_line.h"

namespace {

class CapturedStdout : public testing::Test {
protected:
	void
	SetUp() override
	{
		(void)std::fflush(stdout);
		// A file of this process's own name: the C runtime under Wine names
		// tmpfile()'s files by a counter of its own, which the tests that
		// run at once share, and one of them then finds the name taken.
		name = "captured_stdout." + std::to_string(getpid());
		file = std::fopen(name.c_str(), "w+b");
		ASSERT_NE(file, nullptr) << name;
		saved = dup(STDOUT_FILENO);
		ASSERT_NE(dup2(fileno(file), STDOUT_FILENO), -1);   // Windows' gives 0
	}

	void
	TearDown() override
	{
		restore();
		if (file != nullptr)
			(void)std::fclose(file);
		(void)std::remove(name.c_str());
	}

	// What has reached the file so far, and stdout back as it was, so that
	// failures can be reported. Nothing here flushes stdout before reading:
	// what the code under test left in the buffer is not seen.
	std::string
	written()
	{
		std::string text;
		char buf[256];
		int n;
		(void)lseek(fileno(file), 0, SEEK_SET);
		while ((n = static_cast<int>(read(fileno(file), buf, sizeof buf))) > 0)
			text.append(buf, static_cast<std::size_t>(n));
		restore();
		return text;
	}

	void
	restore()
	{
		if (saved < 0)
			return;
		(void)std::fflush(stdout);
		(void)dup2(saved, STDOUT_FILENO);
		(void)close(saved);
		saved = -1;
	}

	std::string name;
	std::FILE *file = nullptr;
	int saved = -1;
};

struct LineCase {
	const char *name;   // what ctest shows of the case
	const char *label;
	std::uintmax_t address;
	const char *expected;
};

std::ostream &
operator<<(std::ostream &os, const LineCase &c)
{
	return os << c.name;
}

class WriteReportLine : public CapturedStdout, public testing::WithParamInterface<LineCase> {};

TEST_P(WriteReportLine, WritesTheLineWholeAndFlushed)
{
	const LineCase &c = GetParam();
	if (c.address > UINTPTR_MAX)
		GTEST_SKIP() << "wider than a pointer here";
	write_report_line(c.label, reinterpret_cast<void *>(static_cast<std::uintptr_t>(c.address)));
	EXPECT_EQ(written(), c.expected);
}

constexpr bool wide = UINTPTR_MAX > 0xFFFFFFFFu;

INSTANTIATE_TEST_SUITE_P(Lines, WriteReportLine,
    testing::Values(LineCase{"null", "HEAP: 0x", 0, "HEAP: 0x00000000\n"},
	LineCase{"leading_zeros", "TEXT: 0x", 0x1234, "TEXT: 0x00001234\n"},
	LineCase{"letters_upper_case", "STACK: 0x", 0xABCDEF, "STACK: 0x00ABCDEF\n"},
	LineCase{"eight_digits", "STATIC DATA: 0x", 0xDEADBEEF, "STATIC DATA: 0xDEADBEEF\n"},
	// beyond 32 bits every significant digit, and no padding to 16
	LineCase{"nine_digits", "HEAP: 0x", 0x1DEADBEEFu, "HEAP: 0x1DEADBEEF\n"},
	LineCase{"zeros_inside", "TEXT: 0x", 0x7F0000000001u, "TEXT: 0x7F0000000001\n"},
	LineCase{"largest", "STACK: 0x", UINTPTR_MAX,
	    wide ? "STACK: 0xFFFFFFFFFFFFFFFF\n" : "STACK: 0xFFFFFFFF\n"}),
    [](const auto &info) { return std::string(info.param.name); });

class PrintStack : public CapturedStdout, public testing::WithParamInterface<int> {};

// One line per activation, outermost first: each further from the caller's
// frame than the one before, by at least a minimal frame, in whichever
// direction the stack grows here.
TEST_P(PrintStack, OneLinePerActivationOutermostFirst)
{
	int depth = GetParam();
	int callers_local;
	print_stack(depth);

	std::vector<std::uintptr_t> addresses;
	std::string text = written();
	std::size_t at = 0, end;
	while ((end = text.find('\n', at)) != std::string::npos) {
		std::string line = text.substr(at, end - at);
		ASSERT_EQ(line.rfind("STACK: 0x", 0), 0u) << line;
		addresses.push_back(static_cast<std::uintptr_t>(std::stoull(line.substr(9), nullptr, 16)));
		at = end + 1;
	}
	EXPECT_EQ(at, text.size()) << "unterminated line";
	ASSERT_EQ(addresses.size(), static_cast<std::size_t>(depth < 0 ? 1 : depth + 1)) << text;

	auto from_caller = [&](std::uintptr_t a) {
		std::uintptr_t c = reinterpret_cast<std::uintptr_t>(&callers_local);
		return a > c ? a - c : c - a;
	};
	for (std::size_t i = 1; i < addresses.size(); ++i)
		EXPECT_GE(from_caller(addresses[i]), from_caller(addresses[i - 1]) + 2 * sizeof(void *))
		    << "activation " << i << " of:\n"
		    << text;
}

INSTANTIATE_TEST_SUITE_P(Depths, PrintStack, testing::Values(INT_MIN, -1, 0, 1, 2, 7));

} // namespace
