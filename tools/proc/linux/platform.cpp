// Linux: what platform.h names, in /proc.
#include "proc/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "proc/proc_files.h"

namespace platform {

namespace {

// An enumerator without a case gives "", and path() would then name the process's folder with a
// slash after it.
const char *
file_name(File file)
{
	switch (file) {
	case File::maps: return "maps";
	case File::smaps: return "smaps";
	case File::status: return "status";
	case File::stat: return "stat";
	case File::auxv: return "auxv";
	case File::exe: return "exe";
	case File::syscall: return "syscall";
	case File::wchan: return "wchan";
	case File::environment: return "environ";
	case File::tasks: return "task";
	case File::mountinfo: return "mountinfo";
	case File::uid_map: return "uid_map";
	case File::gid_map: return "gid_map";
	case File::setgroups: return "setgroups";
	}
	return "";
}

const char *
setting_file(Setting which)
{
	switch (which) {
	case Setting::mmap_min_addr: return "/proc/sys/vm/mmap_min_addr";
	case Setting::randomize_va_space: return "/proc/sys/kernel/randomize_va_space";
	case Setting::mmap_rnd_bits: return "/proc/sys/vm/mmap_rnd_bits";
	case Setting::mmap_rnd_compat_bits: return "/proc/sys/vm/mmap_rnd_compat_bits";
	}
	return "";
}

// self is 0, so pid 0 names the caller through /proc/self; pid 42 gives "/proc/42".
std::string
process_dir(pid_t pid)
{
	return pid == self ? "/proc/self" : "/proc/" + std::to_string(pid);
}

// text and then the decimal digits of n into buf (size bytes, a NUL after);
// the end's offset, or 0 where it does not fit. System calls' safety.
std::size_t
put(char *buf, std::size_t size, std::size_t at, const char *text)
{
	std::size_t n = std::strlen(text);
	// The one more is room for the NUL: at offset 6, "/task" needs a buffer of 12 bytes, and one
	// of 11 gives 0.
	if (at + n + 1 > size)
		return 0;
	// Copies the NUL too, so buf is a whole string after each step; the next piece starts at the
	// returned offset and writes over that NUL.
	std::memcpy(buf + at, text, n + 1);
	return at + n;
}

std::size_t
put_number(char *buf, std::size_t size, std::size_t at, unsigned long v)
{
	// The largest 64-bit value has 20 decimal digits, so 24 hold any.
	char digits[24];
	int n = 0;
	// The digits come lowest first, 407 as 7, 0, 4, and are copied out from the end below. The
	// test stands after the body so that 0 still gives one digit.
	do
		digits[n++] = static_cast<char>('0' + v % 10);
	while ((v /= 10) > 0);
	if (at + static_cast<std::size_t>(n) + 1 > size)
		return 0;
	while (n > 0)
		buf[at++] = digits[--n];
	buf[at] = '\0';
	return at;
}

} // namespace

std::string
path(pid_t pid, File file)
{
	return process_dir(pid) + "/" + file_name(file);
}

std::string
read(pid_t pid, File file, std::size_t limit)
{
	return read_file(path(pid, file), limit);
}

bool
read_lines(pid_t pid, File file, std::size_t limit, const std::function<void(std::string_view)> &each)
{
	int fd = open(path(pid, file).c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	// False thus means either that the file did not open or that it opened and gave nothing.
	bool any = read_fd_lines(fd, limit, each);
	(void)close(fd);
	return any;
}

std::string
task_path(pid_t pid, pid_t task)
{
	return process_dir(pid) + "/task/" + std::to_string(task);
}

std::string
fd_path(pid_t pid, int fd)
{
	return process_dir(pid) + "/fd/" + std::to_string(fd);
}

bool
tasks_path(pid_t pid, char *buf, std::size_t size)
{
	// Cast to unsigned long further down, a negative pid would turn into a huge number and name a
	// wrong path.
	if (pid < 0)
		return false;
	// An offset of 0 marks failure and stops the later steps. For pid 42 the offsets run 6, 8, 13,
	// so buf needs 14 bytes with the NUL.
	std::size_t at = pid == self ? put(buf, size, 0, "/proc/self") : put(buf, size, 0, "/proc/");
	if (at > 0 && pid != self)
		at = put_number(buf, size, at, static_cast<unsigned long>(pid));
	return at > 0 && put(buf, size, at, "/task") > 0;
}

bool
own_fd_path(int fd, char *buf, std::size_t size)
{
	if (fd < 0)
		return false;
	std::size_t at = put(buf, size, 0, "/proc/self/fd/");
	return at > 0 && put_number(buf, size, at, static_cast<unsigned long>(fd)) > 0;
}

std::string
processes_path()
{
	return "/proc";
}

std::string
setting(Setting which)
{
	return read_file(setting_file(which), 64);
}

std::string
kernel_command_line(std::size_t limit)
{
	return read_file("/proc/cmdline", limit);
}

std::string
cpu_info(std::size_t limit)
{
	return read_file("/proc/cpuinfo", limit);
}

std::string
source_name(File file)
{
	return std::string("/proc/PID/") + file_name(file);
}

std::string
unavailable()
{
	// Asks for the caller's own map, so that the answer turns on /proc being there and not on
	// rights over another process.
	return access("/proc/self/maps", R_OK) == 0 ? "" : "needs Linux's /proc, which is not mounted here";
}

} // namespace platform
