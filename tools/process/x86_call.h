// x86 machine code read back from a return address: whether the bytes just
// before it are a call instruction, and where a direct one goes. For the
// frames of a stack, whose return addresses are told from other words by
// the call that pushed them. x86 (64 and 32 bits) alone; pure.
//
// Cost: a look at call_bytes bytes. Limits: only the forms a compiler emits
// for a call are known: direct (E8 and a 32-bit displacement) and through a
// pointer (FF /2, of 2, 3, 6 or 7 bytes); a byte sequence that merely looks
// like one is taken as one.
#ifndef PROCESS_X86_CALL_H
#define PROCESS_X86_CALL_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace x86 {

// The most bytes of a call instruction before its return address: what is
// to be read before each word that may be one.
constexpr std::size_t call_bytes = 8;

struct Call_instruction {
	bool direct = false;                      // E8: to a fixed place
	std::optional<std::uint64_t> target;      // what a direct call calls
};

// The call instruction that ends at return_address, whose call_bytes bytes
// before it are code (fewer: none), in a program whose addresses are word
// bytes wide (4 or 8); nullopt where they end in no call.
std::optional<Call_instruction> call_ending_at(std::string_view code, std::uint64_t return_address, std::size_t word);

} // namespace x86

#endif
