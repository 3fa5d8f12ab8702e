/*
 * Extends the study's JSON with a sample of single runs, their addresses row by row, and with how
 * often each bit of each row changed.
 */
#include "modes/study/study.h"

namespace study {

render::json::value
json_with_sample(const Study &s)
{
	using render::json::value;
	value out = value::parse(json(s));
	value sample = {{"pointer_bits", s.pointer_bits}, {"runs", value::array()}, {"bits", value::array()}};
	for (const auto &run : s.sample) {
		value row = value::array();
		for (const auto &v : run)
			row.push_back(render::json::address(v));
		sample["runs"].push_back(row);
	}
	for (const Row &r : s.rows) {
		value changed = value::array();
		// Stops at the shorter of the two, so a 32-bit study lists at most 32 bits.
		for (unsigned b = 0; b < s.pointer_bits && b < r.bit_changes.size(); ++b)
			changed.push_back(r.bit_changes[b]);
		sample["bits"].push_back({{"compared", r.compared}, {"changed", changed}});
	}
	out["sample"] = sample;
	return out;
}

} // namespace study
