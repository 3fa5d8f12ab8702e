#include "process/x86_call.h"

namespace x86 {

std::optional<Call_instruction>
call_ending_at(std::string_view code, std::uint64_t return_address, std::size_t word)
{
	if (code.size() != call_bytes)
		return std::nullopt;
	auto byte = [&](std::size_t back) { return static_cast<unsigned char>(code[call_bytes - back]); };
	// What it returns to follows a call instruction, direct (E8) or through
	// a pointer (FF /2).
	bool direct = byte(5) == 0xE8;
	bool indirect = false;
	for (std::size_t back : {2, 3, 6, 7})
		if (byte(back) == 0xFF && ((byte(back - 1) >> 3) & 7) == 2)
			indirect = true;
	if (!direct && !indirect)
		return std::nullopt;
	Call_instruction call{direct, std::nullopt};
	if (direct) {
		// little-endian, as x86 lays it out, whatever the tool's own order
		std::uint32_t bits = std::uint32_t{byte(4)} | std::uint32_t{byte(3)} << 8 | std::uint32_t{byte(2)} << 16 |
		    std::uint32_t{byte(1)} << 24;
		std::int32_t relative = static_cast<std::int32_t>(bits);
		std::uint64_t target = return_address + static_cast<std::uint64_t>(static_cast<std::int64_t>(relative));
		call.target = word == 4 ? target & 0xFFFFFFFF : target;
	}
	return call;
}

} // namespace x86
