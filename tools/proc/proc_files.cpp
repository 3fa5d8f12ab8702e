/*
 * Finds the virtual address width in the processor text, and splits raw bytes into pairs of words.
 */
#include "proc/proc_files.h"

#include "proc/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

unsigned
virtual_address_bits()
{
	std::string cpuinfo = platform::cpu_info(1 << 16);
	std::size_t at = cpuinfo.find(" bits virtual");
	// In ", 48 bits virtual" this finds the blank before 48, so at - from is 3.
	std::size_t from = cpuinfo.find_last_not_of("0123456789", at == std::string::npos || at == 0 ? 0 : at - 1);
	// At most two digits pass, so stoul below has a number and cannot overflow.
	if (at == std::string::npos || from == std::string::npos || from + 1 == at || at - from > 3)
		return 0;
	return static_cast<unsigned>(std::stoul(cpuinfo.substr(from + 1, at - from - 1)));
}

std::vector<std::pair<std::uint64_t, std::uint64_t>>
word_pairs(std::string_view raw, std::size_t word)
{
	std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
	for (std::size_t at = 0; at + 2 * word <= raw.size(); at += 2 * word) {
		std::uint64_t first = 0, second = 0;
		// Words of 4 bytes are widened to 64 bits; memcpy is used as raw need not be aligned.
		if (word == 4) {
			std::uint32_t pair[2];
			std::memcpy(pair, raw.data() + at, sizeof pair);
			first = pair[0];
			second = pair[1];
		} else {
			std::memcpy(&first, raw.data() + at, sizeof first);
			std::memcpy(&second, raw.data() + at + word, sizeof second);
		}
		pairs.emplace_back(first, second);
	}
	return pairs;
}
