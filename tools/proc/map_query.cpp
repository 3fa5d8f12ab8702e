/*
 * Asks the kernel for the mappings near a range of addresses, one ioctl for each, on a descriptor
 * of the process's maps file. The constructor opens it and tries the query once; where that fails
 * the descriptor goes back to -1, which around() and the destructor test. around() then walks
 * upwards, each query starting where the last mapping ended.
 */
#include "proc/map_query.h"

#include "proc/platform.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The kernel's form of a query (include/uapi/linux/fs.h, Linux 6.11), for
// headers older than that.
struct Query {
	std::uint64_t size;
	std::uint64_t query_flags;
	std::uint64_t query_addr;
	std::uint64_t vma_start, vma_end, vma_flags, vma_page_size, vma_offset, inode;
	std::uint32_t dev_major, dev_minor;
	std::uint32_t vma_name_size, build_id_size;
	std::uint64_t vma_name_addr, build_id_addr;
};

// The size of Query is part of the request number, so a field added or widened would make it
// another request.
constexpr unsigned long procmap_query = _IOWR('f', 17, Query);
constexpr std::uint64_t covering_or_next = 0x10;
constexpr std::uint64_t readable = 0x1, writable = 0x2, executable = 0x4, shared = 0x8;

} // namespace

Map_query::Map_query(pid_t pid)
{
	fd = open(platform::path(pid, platform::File::maps).c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return;
	// Asked once, of nothing: a kernel without the query says so now.
	Query q{};
	q.size = sizeof q;
	q.query_flags = covering_or_next;
	// ENOENT is an answer too: the query is known, but no mapping was found.
	if (ioctl(fd, procmap_query, &q) != 0 && errno != ENOENT) {
		(void)close(fd);
		fd = -1;
	}
}

Map_query::~Map_query()
{
	if (fd >= 0)
		(void)close(fd);
}

std::optional<std::vector<Mapping>>
Map_query::around(std::uint64_t from, std::uint64_t to) const
{
	if (fd < 0)
		return std::nullopt;
	std::vector<Mapping> found;
	char name[4096];
	// Starts one below from to catch a mapping that ends there: for 0x5000, asking at 0x4fff finds
	// [0x4000, 0x5000).
	for (std::uint64_t at = from > 0 ? from - 1 : 0; found.size() < max_mappings;) {
		Query q{};
		q.size = sizeof q;
		q.query_flags = covering_or_next;
		q.query_addr = at;
		q.vma_name_addr = reinterpret_cast<std::uintptr_t>(name);
		q.vma_name_size = sizeof name;
		if (ioctl(fd, procmap_query, &q) != 0) {
			if (errno == ENOENT)
				break;   // none above
			return std::nullopt;
		}
		// A mapping that starts at to is still kept. One that ends no higher than at would not
		// move the walk on.
		if (q.vma_start > to || q.vma_end <= at)
			break;
		Mapping m;
		m.start = q.vma_start;
		m.end = q.vma_end;
		m.perms = {(q.vma_flags & readable) != 0 ? 'r' : '-', (q.vma_flags & writable) != 0 ? 'w' : '-',
		    (q.vma_flags & executable) != 0 ? 'x' : '-', (q.vma_flags & shared) != 0 ? 's' : 'p'};
		m.offset = q.vma_offset;
		m.inode = q.inode;
		if (q.vma_name_size > 0)
			m.name = map_name(std::string(name, strnlen(name, std::min<std::size_t>(q.vma_name_size, sizeof name))));
		found.push_back(std::move(m));
		at = q.vma_end;
	}
	return found;
}
