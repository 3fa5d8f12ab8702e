#include "render/html.h"

#include "render/json.h"
#include "render/svg.h"
#include "render/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

namespace render::html {

namespace files {

// The template, built in from html/ (cmake/embed.cmake).
extern const std::string_view page_html, page_css, page_js;

} // namespace files

std::string
escaped(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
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

std::string
plain_table(std::string_view caption, const std::vector<std::string> &heads, const std::vector<std::vector<std::string>> &rows)
{
	std::string out = "<table class=\"plain\"><caption>" + escaped(caption) + "</caption>\n<thead><tr>";
	for (const std::string &h : heads)
		out += "<th>" + escaped(h) + "</th>";
	out += "</tr></thead><tbody>\n";
	for (const std::vector<std::string> &row : rows) {
		out += "<tr>";
		for (const std::string &cell : row)
			out += "<td>" + escaped(cell) + "</td>";
		out += "</tr>\n";
	}
	return out + "</tbody></table>\n";
}

namespace {

std::string
name_of(std::string_view name)
{
	return name.empty() ? "(anonymous)" : escaped(name);
}

} // namespace

std::string
plain_map(std::string_view heading, std::string_view note, const std::vector<Plain_line> &lines,
    const std::vector<Plain_mapping> &mappings)
{
	// Each line's holder, found by halves in the mappings' order.
	std::vector<std::size_t> holder(lines.size(), mappings.size());
	for (std::size_t i = 0; i < lines.size(); ++i) {
		auto at = std::upper_bound(mappings.begin(), mappings.end(), lines[i].address,
		    [](std::uint64_t a, const Plain_mapping &m) { return a < m.end; });
		if (at != mappings.end() && at->start <= lines[i].address)
			holder[i] = static_cast<std::size_t>(at - mappings.begin());
	}
	std::string out = "<section class=\"static\"><h2>" + escaped(heading) + "</h2>\n";
	if (!note.empty())
		out += "<p>" + escaped(note) + "</p>\n";
	out += "<table class=\"plain\"><caption>The lines it wrote, and the mapping that holds each</caption>\n"
	       "<thead><tr><th>line</th><th>mapping that holds it</th></tr></thead><tbody>\n";
	for (std::size_t i = 0; i < lines.size(); ++i) {
		out += "<tr><td>" + std::to_string(i + 1) + ". " + escaped(lines[i].text) + "</td><td>";
		if (holder[i] < mappings.size()) {
			const Plain_mapping &m = mappings[holder[i]];
			out += "<span class=\"addr\">" + hex_range(m.start, m.end) + "</span> " + escaped(m.perms) +
			    " <span class=\"fname\">" + name_of(m.name) + "</span>";
		} else {
			out += "in no mapping";
		}
		out += "</td></tr>\n";
	}
	out += "</tbody></table>\n<table class=\"plain\"><caption>The map, high addresses first (" +
	    std::to_string(mappings.size()) + " mappings)</caption>\n"
	    "<thead><tr><th>range</th><th>size</th><th>perms</th><th>name</th><th>lines</th></tr></thead><tbody>\n";
	std::vector<std::string> held(mappings.size());
	for (std::size_t i = 0; i < lines.size(); ++i)
		if (holder[i] < mappings.size())
			held[holder[i]] += (held[holder[i]].empty() ? "" : "; ") + std::to_string(i + 1) + ". " + escaped(lines[i].text);
	for (std::size_t k = mappings.size(); k-- > 0;) {
		const Plain_mapping &m = mappings[k];
		out += "<tr><td class=\"addr\">" + hex_range(m.start, m.end) + "</td><td>" + human_size(m.end - m.start) +
		    "</td><td>" + escaped(m.perms) + "</td><td class=\"fname\">" + name_of(m.name) + "</td><td>" + held[k] +
		    "</td></tr>\n";
	}
	return out + "</tbody></table></section>\n";
}

namespace {

// The data: one object of the views' documents, each written by its mode
// straight into the page. A "<" stands in JSON only within a string, where
// \u003c is the same character: so nothing in the data can end its script
// element.
void
data(std::string &out, const std::vector<View> &views, const std::string &scheme)
{
	out += "{";
	for (const View &v : views) {
		out += "\"" + std::string(v.name) + "\":";
		std::size_t from = out.size();
		v.json(out);
		while (out.size() > from && (out.back() == '\n' || out.back() == ' '))
			out.pop_back();
		if (out.find('<', from) != std::string::npos) {
			std::string text = out.substr(from);
			out.resize(from);
			for (char c : text)
				out += c == '<' ? std::string("\\u003c") : std::string(1, c);
		}
		out += ",";
	}
	out += "\"scheme\":" + scheme + "}";
}

} // namespace

std::string
page(std::string_view title, const std::vector<View> &views, std::string_view plain)
{
	json::value shades = json::value::array();
	std::string colours;
	for (const svg::Shade &s : svg::scheme) {
		shades.push_back({{"kind", s.name}, {"fill", s.fill}, {"legend", s.legend}});
		colours += std::string("\t--kind-") + s.name + ": " + s.fill + ";\n";
	}
	std::string scheme = shades.dump();
	std::string shown_title = escaped(title);
	const std::pair<std::string_view, std::string_view> fills[] = {{"{{title}}", shown_title}, {"{{plain}}", plain},
	    {"{{colours}}", colours}, {"{{style}}", files::page_css}, {"{{data}}", ""}, {"{{script}}", files::page_js}};
	// Each mark of the template filled once, in one pass: what fills one
	// is never read for another.
	std::string out;
	// Room for the documents too, which are not yet written: their size is
	// about three times the plain HTML's for a map (more is only reserved,
	// not touched), so that the page is not copied as it grows.
	out.reserve(8 * plain.size() + files::page_css.size() + files::page_js.size() + files::page_html.size() + (1 << 20));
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
		if (fills[which].first == "{{data}}")
			data(out, views, scheme);
		else
			out += fills[which].second;
		rest.remove_prefix(at + fills[which].first.size());
	}
	return out;
}

} // namespace render::html
