// What the tool reads of a held process and of the system it runs on, named
// once for every platform: the one place where the operating system's own
// files are known. Each platform gives this header an implementation of its
// own beside it (proc/linux/, and proc/unsupported/, which knows nothing and
// shows how every mode does without), and the build links the one it is
// for; nothing above this header names a file of the kernel's.
//
// The readers below give bytes as the system writes them; the pure readers
// of proc/ (maps.h, memory.h, stat.h) make sense of them. "Not known" is an
// empty string (or nullopt, or false): the same as for a process that has
// gone, so that a caller that copes with a process ending copes with a
// platform that does not tell.
//
// Cost: a path is a few bytes built, with no system call; a reader is one
// open and as many reads as its text needs, under its limit. No function
// here keeps any state, so each is safe from any thread; the two marked so
// are also safe in a signal handler and after fork.
#ifndef PROC_PLATFORM_H
#define PROC_PLATFORM_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The process that calls, where a pid is asked for.
constexpr pid_t self = 0;

// A process's files that the tool reads (or, for the three maps of a user
// namespace, writes).
enum class File {
	maps,        // its map, a mapping a line
	smaps,       // the map with each mapping's memory (resident, dirty, swapped)
	status,      // its totals ("VmRSS:"), its ids ("Tgid:"), its filters ("Seccomp:")
	stat,        // its one-line state: state, times, where brk, arguments and environment start
	auxv,        // its auxiliary vector, (type, value) words
	exe,         // a link to the file it runs
	syscall,     // the call it is blocked in, with its arguments
	wchan,       // where in the kernel it waits
	environment, // its environment, NUL after each NAME=VALUE (environ)
	tasks,       // the folder of its threads, an entry each by thread id
	mountinfo,   // the mounts it sees, a line each
	uid_map,     // its user namespace's maps of ids, written once
	gid_map,
	setgroups,
};

// The name of process pid's file (self for the caller's own), for open,
// stat or readlink; "" where this platform has no such file.
std::string path(pid_t pid, File file);

// Process pid's file, up to limit bytes; "" where it cannot be read (the
// process has gone, the platform does not tell).
std::string read(pid_t pid, File file, std::size_t limit);

// The same a line at a time, as read_fd_lines (proc_files.h) gives them,
// never held whole; false where it cannot be read.
bool read_lines(pid_t pid, File file, std::size_t limit, const std::function<void(std::string_view)> &each);

// The folder of one thread (task) of process pid, which holds that thread's
// own files: "schedstat" (its time waiting for a CPU) and "children" (the
// children it started); "" where the platform has none.
std::string task_path(pid_t pid, pid_t task);

// The name through which a descriptor fd of process pid is opened again, as
// the file it is open on; "" where the platform has none.
std::string fd_path(pid_t pid, int fd);

// tasks' path for process pid (self: the caller's), into buf of size bytes,
// with a NUL; false where it does not fit or the platform has none. Safe in
// a signal handler and after fork: no allocation, no lock.
bool tasks_path(pid_t pid, char *buf, std::size_t size);

// fd_path(self, fd) into buf, as tasks_path does; as safe.
bool own_fd_path(int fd, char *buf, std::size_t size);

// The folder with an entry for each process of the machine, named by its
// id (where a box of its own PID namespace mounts its own); "" where the
// platform has none.
std::string processes_path();

// The kernel's settings that the tool reads, each one whole number.
enum class Setting {
	mmap_min_addr,          // the lowest address a mapping may have
	randomize_va_space,     // 0 none, 1 stack, mmap and vDSO, 2 the brk heap too
	mmap_rnd_bits,          // bits of randomness in the mmap base
	mmap_rnd_compat_bits,   // the same for a 32-bit program on a 64-bit kernel
};

// A setting's text as the kernel writes it ("65536\n"), for
// parse_sysctl_number (memory.h); "" where not known.
std::string setting(Setting which);

// The kernel's command line, up to limit bytes (stack_guard_gap=, memory.h);
// "" where not known.
std::string kernel_command_line(std::size_t limit);

// What the kernel says of the machine's processors, up to limit bytes
// (its virtual address width, proc_files.h); "" where not known.
std::string cpu_info(std::size_t limit);

// The name a table shows for where a figure comes from (Linux's smaps):
// where a reader of the user's looks for it on this platform. Never empty.
std::string source_name(File file);

// Why the tool cannot look at processes here, for its one line on stderr
// ("needs Linux's /proc, which is not mounted here"), or "" where it can.
// One access(2) on Linux.
std::string unavailable();

} // namespace platform

#endif
