// The bounded reads of proc_files.h, apart from what they read: every
// platform's implementation (platform.h) reads through them.
#include "proc/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

bool
read_fd_lines(int fd, std::size_t limit, const std::function<void(std::string_view)> &each)
{
	char buffer[64 * 1024];
	std::size_t held = 0, total = 0;   // held: of a line not yet ended
	bool any = false;
	while (total < limit) {
		ssize_t n = read(fd, buffer + held, std::min(sizeof buffer - held, limit - total));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		any = true;
		total += static_cast<std::size_t>(n);
		std::string_view text(buffer, held + static_cast<std::size_t>(n));
		for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1))
			each(text.substr(0, end));
		if (text.size() == sizeof buffer) {   // a line longer than the buffer
			each(text);
			held = 0;
		} else {
			std::memmove(buffer, text.data(), text.size());
			held = text.size();
		}
	}
	if (held > 0)
		each(std::string_view(buffer, held));
	return any;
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

