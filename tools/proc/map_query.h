// Asking the kernel of one stretch of a process's map, not the whole of it:
// the mappings that hold or touch a range of addresses, by PROCMAP_QUERY on
// the process's maps file (Linux 6.11), in the form parse_maps gives (each Mapping
// without its line). Linux only.
//
// Cost: one ioctl for each mapping told, whatever the size of the map; the
// whole map read as text costs as much as its every line.
#ifndef PROC_MAP_QUERY_H
#define PROC_MAP_QUERY_H

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "proc/maps.h"

class Map_query {
public:
	// Opens the map of process pid as it is now: a program that pid runs
	// after an exec has a map of its own, for which a new query is made.
	explicit Map_query(pid_t pid);
	~Map_query();
	Map_query(const Map_query &) = delete;
	Map_query &operator=(const Map_query &) = delete;

	// Whether the kernel answers (it is new enough, and the map was opened).
	bool usable() const { return fd >= 0; }

	// The mappings that hold any address of [from, to), and those that end
	// at from or start at to, in order; nullopt where the kernel did not
	// answer. At most max_mappings of them.
	std::optional<std::vector<Mapping>> around(std::uint64_t from, std::uint64_t to) const;

	static constexpr std::size_t max_mappings = 1 << 16;

private:
	int fd = -1;
};

#endif
