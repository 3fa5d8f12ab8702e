#include "modes/place/place_json.h"

render::json::value
place_json(const Layout &layout, const std::string &program)
{
	using render::json::value;
	value out = render::json::document("place");
	out["program"] = program;
	out["user_end"] = layout.user_end != 0 ? render::json::address(layout.user_end) : value();
	out["mappings"] = value::array();
	for (const Mapping &m : layout.mappings)
		out["mappings"].push_back({{"start", render::json::address(m.start)}, {"end", render::json::address(m.end)},
		    {"perms", m.perms}, {"name", m.name}, {"inode", m.inode}});
	auto line = [](const std::string &label, const std::string &text, std::uint64_t address, int holder) {
		return value{{"label", label}, {"text", text}, {"address", render::json::address(address)},
		    {"holder", holder < 0 ? value() : value(holder)}};
	};
	out["lines"] = value::array();
	for (std::size_t i = 0; i < layout.own.size(); ++i)
		out["lines"].push_back(line(layout.own[i].label, layout.own[i].text, layout.own[i].address, layout.own_holder[i]));
	for (std::size_t i = 0; layout.own.empty() && i < report::lines; ++i) {
		auto l = static_cast<report::line>(i);
		out["lines"].push_back(line(report::labels[i], report::line_text(l, layout.addresses[i]), layout.addresses[i],
		    layout.holder[i]));
	}
	return out;
}
