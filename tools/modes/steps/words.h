// What the timeline's files share: an address, a mapping's name, whether
// two mappings hold alike, a line, and a map as it is kept, in one form for
// the watch, the diff and every printer. Each is constant time, but for
// printable() and lean(), linear in what they are given.
#ifndef STEPS_WORDS_H
#define STEPS_WORDS_H

#include <cinttypes>
#include <cstdint>
#include <string>
#include <vector>

#include "modes/steps/steps.h"
#include "render/text.h"

namespace steps {

inline std::string
hex(std::uint64_t value)
{
	return ::hex(value, "0x%" PRIx64);
}

inline std::string
name_of(const Mapping &m)
{
	return m.name.empty() ? "(anonymous)" : printable(m.name);
}

inline bool
same(const Mapping &a, const Mapping &b)
{
	return a.perms == b.perms && a.name == b.name && a.inode == b.inode;
}

// A line as written, without its newline, in printable form.
inline std::string
one_line(std::string text)
{
	if (!text.empty() && text.back() == '\n')
		text.pop_back();
	return printable(text);
}

// A map as the timeline keeps it: without the kernel's lines, which no step
// shows.
inline std::vector<Mapping>
lean(std::vector<Mapping> map)
{
	for (Mapping &m : map)
		std::string().swap(m.line);
	return map;
}

} // namespace steps

#endif
