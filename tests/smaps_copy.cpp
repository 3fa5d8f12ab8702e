// A learner's program for address_layout --any-lines --memory: it writes
// where its data and the C library's printf lie, then, as the last thing before it exits, copies its
// own /proc/self/smaps and /proc/self/status into files whose names start
// with SMAPS_COPY and STATUS_COPY: what the kernel says of its memory as
// address_layout reads it too. Each copy is cut into pieces of 4 KiB, files
// named .0, .1, ..., as address_layout lets no file of a program it runs
// grow larger.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Touched before the copies are read into it, so that reading them adds
// nothing resident.
char copy[4 << 20];

// Writes n bytes at from into files named name.0, name.1, ... of 4 KiB each.
void
write_pieces(const char *name, const char *from, std::size_t n)
{
	char path[4096];
	for (std::size_t k = 0; k * 4096 < n; ++k) {
		(void)std::snprintf(path, sizeof path, "%s.%zu", name, k);
		int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		(void)write(fd, from + k * 4096, std::min<std::size_t>(4096, n - k * 4096));
		(void)close(fd);
	}
}

std::size_t
read_into(const char *path, char *at, std::size_t room)
{
	int fd = open(path, O_RDONLY);
	std::size_t n = 0;
	for (ssize_t got; fd >= 0 && n < room && (got = read(fd, at + n, room - n)) > 0;)
		n += static_cast<std::size_t>(got);
	return n;
}

} // namespace

int
main()
{
	std::memset(copy, 1, sizeof copy);
	(void)std::printf("DATA: %p\n", static_cast<void *>(copy + sizeof copy / 2));
	// A line in a library: where the C library's printf lies.
	(void)std::printf("PRINTF: %p\n", reinterpret_cast<void *>(&std::printf));
	(void)std::fflush(stdout);
	const char *smaps = std::getenv("SMAPS_COPY"), *status = std::getenv("STATUS_COPY");
	if (smaps == nullptr || status == nullptr)
		return 1;
	// Each call once before the copies, so that its code is in memory (and
	// the pages around it that the kernel maps with it).
	write_pieces(smaps, copy, 1);
	(void)syscall(SYS_getpid);
	std::size_t n = read_into("/proc/self/smaps", copy, sizeof copy / 2);
	std::size_t m = read_into("/proc/self/status", copy + n, sizeof copy / 2);
	write_pieces(smaps, copy, n);
	write_pieces(status, copy + n, m);
	(void)syscall(SYS_exit_group, 0);
}
