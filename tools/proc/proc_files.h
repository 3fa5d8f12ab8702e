// Reading a process's files under /proc, and any file or descriptor, each
// under a bound on how much is read. Linux only.
#ifndef PROC_PROC_FILES_H
#define PROC_PROC_FILES_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The most of a process's map that is read: far more than any real one.
// What is read of a process held at a stop is in held_process.h.
constexpr std::size_t max_map_bytes = 16 << 20;

// A whole file, or its first limit bytes; "" if it cannot be read.
std::string read_file(const std::string &path, std::size_t limit = static_cast<std::size_t>(-1));

// What a descriptor gives until its end (or, where it does not block, until
// it has no more), or its first limit bytes.
std::string read_fd(int fd, std::size_t limit = static_cast<std::size_t>(-1));

// The same a line at a time, each without its newline (a last one without
// a newline too), through a buffer of 64 KiB, so that a file too large to be
// held (a smaps of 60,000 mappings is 60 MB) is never held whole: a line
// longer than the buffer comes in pieces of its size. Past limit bytes,
// the rest is not read. Whether anything was read.
bool read_fd_lines(int fd, std::size_t limit, const std::function<void(std::string_view)> &each);

// A buffer of a process's words, word bytes each (4 or 8, in this machine's
// order), read as pairs: an auxiliary vector's (type, value), an iovec's
// (base, length). A piece too short for a pair at its end is left out.
std::vector<std::pair<std::uint64_t, std::uint64_t>> word_pairs(std::string_view raw, std::size_t word);

// The machine's virtual address width, where it says it (x86 does, in
// platform::cpu_info, as "address sizes : 46 bits physical, 48 bits virtual");
// 0 where not.
unsigned virtual_address_bits();

#endif
