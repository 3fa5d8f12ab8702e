#include "modes/place/layout.h"
#include "render/json.h"
#include "render/svg.h"

std::string
json(const Layout &layout, const std::string &program)
{
	using render::json::address;
	using render::json::value;
	value out = render::json::document("place");
	out["program"] = program;
	out["user_end"] = layout.user_end != 0 ? address(layout.user_end) : value();
	value lines = value::array();
	auto line = [&](const std::string &label, const std::string &text, std::uint64_t at, int holder) {
		lines.push_back({{"label", label}, {"text", text}, {"address", address(at)},
		    {"mapping", holder >= 0 ? value(holder) : value()}});
	};
	for (std::size_t i = 0; i < layout.own.size(); ++i)
		line(layout.own[i].label, layout.own[i].text, layout.own[i].address, layout.own_holder[i]);
	for (std::size_t i = 0; layout.own.empty() && i < report::lines; ++i)
		line(report::labels[i], report::line_text(static_cast<report::line>(i), layout.addresses[i]),
		    layout.addresses[i], layout.holder[i]);
	out["lines"] = std::move(lines);
	value mappings = value::array();
	for (const Mapping &m : layout.mappings)
		mappings.push_back({{"start", address(m.start)}, {"end", address(m.end)}, {"perms", m.perms},
		    {"name", m.name}, {"inode", m.inode},
		    {"kind", render::svg::shade(render::svg::kind_of(m.name, m.perms)).name}});
	out["mappings"] = std::move(mappings);
	return render::json::dump(out);
}
