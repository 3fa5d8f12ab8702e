/*
 * Turns the stops of a traced program at its system calls into a record of its standard input and
 * output. On the way in, a write's bytes are copied out of the stopped program and appended as a
 * new entry; on the way out, the call's result corrects that last entry. So the two stops of a
 * call must arrive in order.
 */
#include "process/stdio_log.h"

#include "proc/proc_files.h"

#include <linux/audit.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>

std::string
read_memory(pid_t pid, std::uint64_t address, std::size_t length)
{
	std::string bytes(length, '\0');
	iovec local = {bytes.data(), length};
	iovec remote = {reinterpret_cast<void *>(static_cast<std::uintptr_t>(address)), length};
	// A partial read keeps the bytes that came; a failed one (-1) gives an empty string.
	ssize_t got = length == 0 ? 0 : process_vm_readv(pid, &local, 1, &remote, 1, 0);
	bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
	return bytes;
}

namespace {

// The (base, length) pairs of an iovec array in a program whose words are
// word bytes wide.
std::vector<std::pair<std::uint64_t, std::uint64_t>>
vectors(pid_t pid, std::uint64_t at, std::uint64_t count, std::size_t word)
{
	count = std::min<std::uint64_t>(count, 1024);   // IOV_MAX
	return word_pairs(read_memory(pid, at, static_cast<std::size_t>(count) * 2 * word), word);
}

} // namespace

bool
writes_stdout(const Syscall &syscall)
{
	return (row_of(syscall).flags & syscall_kind::writes) != 0 && syscall.args[0] == 1;
}

std::string
bytes_written(pid_t pid, const Syscall &syscall, std::size_t limit)
{
	if ((row_of(syscall).flags & syscall_kind::vectored) == 0)
		return read_memory(pid, syscall.args[1], static_cast<std::size_t>(std::min<std::uint64_t>(syscall.args[2], limit)));
	// The array is laid out in the program's own word size: a 32-bit program's pairs take 8 bytes
	// each, not 16.
	std::size_t word = (syscall.arch & __AUDIT_ARCH_64BIT) != 0 ? 8 : 4;
	std::string bytes;
	for (auto [base, length] : vectors(pid, syscall.args[1], syscall.args[2], word)) {
		if (bytes.size() >= limit)
			break;
		bytes += read_memory(pid, base, static_cast<std::size_t>(std::min<std::uint64_t>(length, limit - bytes.size())));
	}
	return bytes;
}

void
Stdio_log::see(pid_t pid, const Syscall &syscall)
{
	const Syscall_row &row = row_of(syscall);
	if (syscall.args[0] == 0 && (row.flags & syscall_kind::reads) != 0) {
		if (syscall.entering)
			reads.emplace_back(row.name);
		return;
	}
	if (!writes_stdout(syscall))
		return;
	if (!syscall.entering) {
		// A failed write keeps all its bytes; a short one is cut, so 10 bytes asked with a result
		// of 4 leaves the first 4.
		if (!writes.empty() && syscall.failed)
			writes.back().failed = true;
		else if (!writes.empty() && syscall.result >= 0 &&
		    static_cast<std::uint64_t>(syscall.result) < writes.back().bytes.size())
			writes.back().bytes.resize(static_cast<std::size_t>(syscall.result));
		return;
	}
	Write w;
	w.stack_pointer = syscall.stack_pointer;
	std::size_t room = limit > kept ? limit - kept : 0;
	// One byte past the room tells a full log from an overflowing one: with 6 left, 7 bytes read
	// back set truncated, and 6 are kept.
	w.bytes = bytes_written(pid, syscall, room + 1);
	if (w.bytes.size() > room) {
		truncated = true;
		w.bytes.resize(room);
	}
	kept += w.bytes.size();
	// Added even with no bytes, so that the way out finds this call's entry last.
	writes.push_back(std::move(w));
}

std::string
Stdio_log::all() const
{
	std::string bytes;
	for (const Write &w : writes)
		bytes += w.bytes;
	return bytes;
}
