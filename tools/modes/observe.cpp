#include "modes/observe.h"

#include <algorithm>

Layout
join(const report::addresses &addresses, std::vector<Mapping> mappings)
{
	Layout layout{addresses, std::move(mappings), {}};
	for (std::size_t i = 0; i < report::lines; ++i)
		layout.holder[i] = holding(layout.mappings, addresses[i]);
	return layout;
}

Layout
join(std::vector<report::Line> lines, std::vector<Mapping> mappings)
{
	Layout layout{{}, std::move(mappings), {}};
	layout.holder.fill(-1);
	for (const report::Line &line : lines)
		layout.own_holder.push_back(holding(layout.mappings, line.address));
	layout.own = std::move(lines);
	return layout;
}

namespace {

// The index into own of the first TEXT line, or own's size for none.
std::size_t
own_text(const Layout &layout)
{
	std::size_t i = 0;
	while (i < layout.own.size() && layout.own[i].label != "TEXT")
		++i;
	return i;
}

} // namespace

bool
has_text(const Layout &layout)
{
	return layout.own.empty() || own_text(layout) < layout.own.size();
}

bool
text_in_program(const Layout &layout, const std::string &path, std::uint64_t inode)
{
	if (!has_text(layout))
		return false;
	int i = layout.own.empty() ? layout.holder[report::text] : layout.own_holder[own_text(layout)];
	if (i < 0)
		return false;
	const Mapping &m = layout.mappings[static_cast<std::size_t>(i)];
	if (m.perms.size() < 3 || m.perms[2] != 'x')
		return false;
	if (path.empty())
		return inode != 0 && m.inode == inode;
	return m.name == map_name(path);
}

std::uint64_t
user_space_end(const std::vector<Mapping> &mappings, unsigned pointer_bits, unsigned virtual_bits, bool kernel_64)
{
	if (pointer_bits == 32) {
		// A 64-bit kernel leaves a 32-bit process the whole 4 GiB; a 32-bit
		// one keeps the top for itself, mostly above 3 GiB or 2 GiB.
		if (kernel_64)
			return std::uint64_t{1} << 32;
		std::uint64_t top = 0;
		for (const Mapping &m : mappings)
			top = std::max(top, m.end);
		for (std::uint64_t gib : {2, 3, 4})
			if (top <= gib << 30)
				return gib << 30;
		return 0;
	}
	// The highest end of a mapping in the lower half: what lies above that
	// (x86-64's [vsyscall]) is the kernel's.
	std::uint64_t top = 0;
	for (const Mapping &m : mappings)
		if (m.end <= std::uint64_t{1} << 63)
			top = std::max(top, m.end);
	// x86 gives a process the lower half of its canonical addresses.
	std::uint64_t end = virtual_bits > 1 && virtual_bits <= 64 ? std::uint64_t{1} << (virtual_bits - 1) : 0;
	if (end >= top)
		return end;
	// Else the smallest power of two that holds them all.
	for (unsigned bits = 12; bits <= 63; ++bits)
		if (top <= std::uint64_t{1} << bits)
			return std::uint64_t{1} << bits;
	return 0;
}
