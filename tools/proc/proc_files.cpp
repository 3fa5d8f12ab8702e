#include "proc/proc_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

std::string
read_fd(int fd, std::size_t limit)
{
	// Straight into the one buffer it is returned in, which doubles as it
	// fills: a file of the kernel's (a map of 10,000 mappings is 1 MiB) gives
	// as much as is asked at each read, so that a large one takes a few
	// reads, not one for each 4 KiB, and a small one one read of 4 KiB.
	std::string text;
	std::size_t used = 0;
	while (used < limit) {
		if (used == text.size())
			text.resize(std::min(limit, std::max<std::size_t>(4096, 2 * text.size())));
		ssize_t n = read(fd, text.data() + used, text.size() - used);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		used += static_cast<std::size_t>(n);
	}
	text.resize(used);
	if (text.capacity() > 2 * used + 4096)
		text.shrink_to_fit();   // a small file does not keep the first read's room
	return text;
}

std::string
read_file(const std::string &path, std::size_t limit)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "";
	std::string text = read_fd(fd, limit);
	(void)close(fd);
	return text;
}

unsigned
virtual_address_bits()
{
	std::string cpuinfo = read_file("/proc/cpuinfo", 1 << 16);
	std::size_t at = cpuinfo.find(" bits virtual");
	std::size_t from = cpuinfo.find_last_not_of("0123456789", at == std::string::npos || at == 0 ? 0 : at - 1);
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
