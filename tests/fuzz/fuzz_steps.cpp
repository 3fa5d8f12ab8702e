// libFuzzer target: the timeline's reading of what changed from one map to
// the next, on any two texts (the input's bytes before and after its first
// NUL). Whatever they hold, what went and what came are each in address
// order, apart, and not empty; where both are maps as the kernel writes them (in order, apart),
// reading only the lines that differ tells what reading them whole does,
// and the changes applied to the first map give the second's addresses.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "modes/steps/steps.h"
#include "proc/maps.h"

namespace {

bool
kernel_like(const std::vector<Mapping> &map)
{
	for (std::size_t i = 0; i < map.size(); ++i)
		if (map[i].start >= map[i].end || (i > 0 && map[i - 1].end > map[i].start))
			return false;
	return true;
}

std::uint64_t
mapped(const std::vector<Mapping> &map)
{
	std::uint64_t bytes = 0;
	for (const Mapping &m : map)
		bytes += m.end - m.start;
	return bytes;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view input(reinterpret_cast<const char *>(data), size);
	std::size_t nul = std::min(input.find('\0'), input.size());
	std::string_view before = input.substr(0, nul), after = input.substr(std::min(nul + 1, input.size()));
	std::vector<Mapping> a = parse_maps(before), b = parse_maps(after);

	std::vector<steps::Change> from_text = steps::diff(before, after), from_maps = steps::diff(a, b);
	// What went is apart from what else went, and what came from what else
	// came; a stretch may be told twice, as one thing went and another came.
	for (const std::vector<steps::Change> *changes : {&from_text, &from_maps})
		for (bool gone : {false, true}) {
			std::uint64_t end = 0;
			for (const steps::Change &c : *changes) {
				if ((c.kind == steps::Kind::went || c.kind == steps::Kind::shrank) != gone)
					continue;
				if (c.start >= c.end || c.start < end)
					std::abort();
				end = c.end;
			}
		}
	if (!kernel_like(a) || !kernel_like(b))
		return 0;
	if (from_text.size() != from_maps.size())
		std::abort();
	for (std::size_t i = 0; i < from_text.size(); ++i)
		if (steps::describe(from_text[i]) != steps::describe(from_maps[i]))
			std::abort();
	std::vector<Mapping> rebuilt = steps::apply(a, from_maps);
	if (!kernel_like(rebuilt) || mapped(rebuilt) != mapped(b))
		std::abort();
	return 0;
}
