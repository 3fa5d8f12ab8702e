#include "render/html.h"

#include "render/svg.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace render::html {

namespace files {

// The template, built in from html/ (cmake/embed.cmake).
extern const std::string_view page_html, page_css, page_js;

} // namespace files

namespace {

// Each mapping's kind, and every address in its one form, all through the
// documents. Walked with a stack of its own: a document nests as deep as
// its writer made it, which is not deep, but its depth is not this
// function's to trust.
void
annotate(json::value &root)
{
	std::vector<json::value *> todo{&root};
	while (!todo.empty()) {
		json::value &v = *todo.back();
		todo.pop_back();
		if (v.is_array()) {
			for (json::value &item : v)
				todo.push_back(&item);
			continue;
		}
		if (!v.is_object())
			continue;
		for (const char *key : {"start", "end", "address"}) {
			auto at = v.find(key);
			if (at != v.end() && at->is_number_integer() && (at->is_number_unsigned() || at->get<std::int64_t>() >= 0))
				*at = json::address(at->get<std::uint64_t>());
		}
		auto name = v.find("name"), perms = v.find("perms"), kind = v.find("kind");
		// A mapping of the one run's document says its kind itself.
		bool said = kind != v.end() && kind->is_string() &&
		    std::any_of(svg::scheme.begin(), svg::scheme.end(), [&](const svg::Shade &s) { return *kind == s.name; });
		if (!said && name != v.end() && perms != v.end() && name->is_string() && perms->is_string())
			v["shade"] = svg::shade(svg::kind_of(name->get<std::string>(), perms->get<std::string>())).name;
		for (auto &item : v.items())
			if (item.value().is_structured())
				todo.push_back(&item.value());
	}
}

// Text fit to stand in HTML: its special characters as entities.
std::string
escaped(std::string_view text)
{
	std::string out;
	for (char c : text) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		default: out += c;
		}
	}
	return out;
}

} // namespace

std::string
page(std::string_view title, json::value views)
{
	annotate(views);
	json::value scheme = json::value::array();
	std::string colours;
	for (const svg::Shade &s : svg::scheme) {
		scheme.push_back({{"kind", s.name}, {"fill", s.fill}, {"legend", s.legend}});
		colours += std::string("\t--kind-") + s.name + ": " + s.fill + ";\n";
	}
	views["scheme"] = scheme;
	// A "<" stands in JSON only within a string, where \u003c is the same
	// character: so nothing in the data can end its script element.
	std::string data;
	for (char c : views.dump(-1, ' ', false, json::value::error_handler_t::replace))
		data += c == '<' ? std::string("\\u003c") : std::string(1, c);
	const std::pair<std::string_view, std::string> fills[] = {{"{{title}}", escaped(title)},
	    {"{{colours}}", colours}, {"{{style}}", std::string(files::page_css)},
	    {"{{data}}", data}, {"{{script}}", std::string(files::page_js)}};
	// Each mark of the template filled once, in one pass: what fills one
	// is never read for another.
	std::string out;
	std::string_view rest = files::page_html;
	while (!rest.empty()) {
		std::size_t at = rest.find("{{");
		std::size_t which = std::size(fills);
		for (std::size_t k = 0; at != std::string_view::npos && k < std::size(fills); ++k)
			if (rest.substr(at, fills[k].first.size()) == fills[k].first)
				which = k;
		if (at == std::string_view::npos || which == std::size(fills)) {
			std::size_t upto = at == std::string_view::npos ? rest.size() : at + 2;
			out += rest.substr(0, upto);
			rest.remove_prefix(upto);
			continue;
		}
		out += rest.substr(0, at);
		out += fills[which].second;
		rest.remove_prefix(at + fills[which].first.size());
	}
	return out;
}

} // namespace render::html
