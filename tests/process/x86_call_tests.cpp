// The call instruction read back from a return address: each form a
// compiler emits is one, and where a direct one goes; a jump, or the bytes
// of no call, is none.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "process/x86_call.h"

namespace {

// code: the bytes the instruction ends with, after filler (NOPs) to make
// call_bytes of them.
std::string
ending(const std::string &code)
{
	return std::string(x86::call_bytes - code.size(), '\x90') + code;
}

struct Case {
	const char *name;
	std::string code;
	std::uint64_t return_address;
	std::size_t word;
	bool call, direct;
	std::optional<std::uint64_t> target;
};

class CallEndingAt : public testing::TestWithParam<Case> {};

TEST_P(CallEndingAt, TellsTheCall)
{
	const Case &c = GetParam();
	std::optional<x86::Call_instruction> got = x86::call_ending_at(c.code, c.return_address, c.word);
	ASSERT_EQ(got.has_value(), c.call) << c.name;
	if (!got)
		return;
	EXPECT_EQ(got->direct, c.direct) << c.name;
	EXPECT_EQ(got->target, c.target) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Forms, CallEndingAt, testing::Values(
    // call rel32: the target is the return address plus the displacement
    Case{"direct_forward", ending(std::string("\xE8\x10\x00\x00\x00", 5)), 0x401000, 8, true, true, 0x401010},
    Case{"direct_backward", ending(std::string("\xE8\xF0\xFF\xFF\xFF", 5)), 0x401000, 8, true, true, 0x400FF0},
    // a 32-bit program's addresses wrap at 4 GiB
    Case{"direct_wraps_32", ending(std::string("\xE8\x00\x00\x00\x10", 5)), 0xF8000000, 4, true, true, 0x08000000},
    Case{"direct_64_no_wrap", ending(std::string("\xE8\x00\x00\x00\x10", 5)), 0xF8000000, 8, true, true,
        0x108000000},
    // call through a pointer (FF /2), of each length
    Case{"register", ending("\xFF\xD0"), 0x401000, 8, true, false, std::nullopt},                 // call *%rax
    Case{"disp8", ending("\xFF\x55\x08"), 0x401000, 8, true, false, std::nullopt},                // call *0x8(%rbp)
    Case{"rip_relative", ending(std::string("\xFF\x15\x00\x10\x00\x00", 6)), 0x401000, 8, true, false,
        std::nullopt},                                                                           // call *0x1000(%rip)
    Case{"sib_disp32", ending(std::string("\xFF\x14\xC5\x00\x10\x00\x00", 7)), 0x401000, 8, true, false,
        std::nullopt},                                                                           // call *0x1000(,%rax,8)
    // FF /4 is a jump through a pointer, FF /6 a push: no call
    Case{"jump_register", ending("\xFF\xE0"), 0x401000, 8, false, false, std::nullopt},
    Case{"push_disp8", ending("\xFF\x75\x08"), 0x401000, 8, false, false, std::nullopt},
    Case{"not_code", std::string(x86::call_bytes, '\x90'), 0x401000, 8, false, false, std::nullopt},
    // fewer bytes than a call may take: nothing is told
    Case{"short", std::string("\xE8\x10\x00\x00\x00", 5), 0x401000, 8, false, false, std::nullopt},
    Case{"empty", std::string(), 0x401000, 8, false, false, std::nullopt}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
