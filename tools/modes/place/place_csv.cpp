/*
 * Turns a layout into CSV, a header and then one row for each line placed, using the program's own
 * lines if it has them and the report's fixed lines otherwise.
 */
#include "modes/place/place_csv.h"

#include "render/csv.h"
#include "render/text.h"
#include "report/report_form.h"

namespace place {

namespace {

// A holder that is negative or past the end leaves five fields empty, keeping seven columns.
// Otherwise the offset counts from the mapping's start: 0x5010 in a mapping at 0x5000 gives 0x10.
std::string
row(const Layout &layout, const std::string &label, std::uint64_t address, int holder)
{
	if (holder < 0 || static_cast<std::size_t>(holder) >= layout.mappings.size())
		return render::csv::row({label, hex(address), "", "", "", "", ""});
	const Mapping &m = layout.mappings[static_cast<std::size_t>(holder)];
	return render::csv::row({label, hex(address), hex(m.start), hex(m.end), m.perms, hex(address - m.start), printable(m.name)});
}

} // namespace

std::string
csv(const Layout &layout)
{
	std::string out = render::csv::row({"line", "address", "mapping_start", "mapping_end", "perms", "offset", "mapping"});
	if (!layout.own.empty()) {
		for (std::size_t i = 0; i < layout.own.size(); ++i)
			out += row(layout, layout.own[i].label, layout.own[i].address, i < layout.own_holder.size() ? layout.own_holder[i] : -1);
		return out;
	}
	for (std::size_t i = 0; i < report::lines; ++i)
		out += row(layout, report::labels[i], layout.addresses[i], layout.holder[i]);
	return out;
}

} // namespace place
