#include "render/html.h"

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

// An address of the documents, "0x55D0C4A6E000", as a number; 0 where it
// is none.
std::uint64_t
number(const json::value &v)
{
	if (v.is_number_unsigned())
		return v.get<std::uint64_t>();
	if (!v.is_string())
		return 0;
	const std::string &text = v.get_ref<const std::string &>();
	return text.size() > 2 && text.size() <= 18 ? std::strtoull(text.c_str() + 2, nullptr, 16) : 0;
}

std::string
text_of(const json::value &v)
{
	return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump();
}

// A map as a table, highest first, each mapping with the lines it holds:
// the page without its script still says where each line lies.
void
map_table(std::string &out, const json::value &mappings, const std::vector<std::pair<std::string, std::uint64_t>> &lines)
{
	out += "<table class=\"plain\"><caption>The map, high addresses first (" + std::to_string(mappings.size()) +
	    " mappings)</caption>\n<thead><tr><th>range</th><th>size</th><th>perms</th><th>name</th><th>lines</th></tr></thead><tbody>\n";
	for (std::size_t k = mappings.size(); k-- > 0;) {
		const json::value &m = mappings[k];
		std::uint64_t start = number(m.value("start", json::value())), end = number(m.value("end", json::value()));
		std::string held;
		for (std::size_t i = 0; i < lines.size(); ++i)
			if (lines[i].second >= start && lines[i].second < end)
				held += (held.empty() ? "" : "; ") + std::to_string(i + 1) + ". " + escaped(lines[i].first);
		std::string name = text_of(m.value("name", json::value()));
		out += "<tr><td class=\"addr\">" + hex_range(start, end) + "</td><td>" + human_size(end - start) + "</td><td>" +
		    escaped(text_of(m.value("perms", json::value()))) + "</td><td class=\"fname\">" +
		    (name.empty() ? "(anonymous)" : escaped(name)) + "</td><td>" + held + "</td></tr>\n";
	}
	out += "</tbody></table>\n";
}

// The lines, each with the mapping that holds it.
void
lines_table(std::string &out, const json::value &mappings, const std::vector<std::pair<std::string, std::uint64_t>> &lines)
{
	out += "<table class=\"plain\"><caption>The lines it wrote, and the mapping that holds each</caption>\n"
	       "<thead><tr><th>line</th><th>mapping that holds it</th></tr></thead><tbody>\n";
	for (std::size_t i = 0; i < lines.size(); ++i) {
		std::string holder = "in no mapping";
		for (const json::value &m : mappings) {
			std::uint64_t start = number(m.value("start", json::value())), end = number(m.value("end", json::value()));
			if (lines[i].second >= start && lines[i].second < end) {
				std::string name = text_of(m.value("name", json::value()));
				holder = "<span class=\"addr\">" + hex_range(start, end) + "</span> " + escaped(text_of(m.value("perms", json::value()))) +
				    " <span class=\"fname\">" + (name.empty() ? "(anonymous)" : escaped(name)) + "</span>";
				break;
			}
		}
		out += "<tr><td>" + std::to_string(i + 1) + ". " + escaped(lines[i].first) + "</td><td>" + holder + "</td></tr>\n";
	}
	out += "</tbody></table>\n";
}

// The page's words without its script, as plain HTML: for a browser with
// JavaScript off, and for a reader of its source.
std::string
plain(const json::value &views)
{
	std::string out;
	auto lines_of = [](const json::value &list, const char *text_key) {
		std::vector<std::pair<std::string, std::uint64_t>> lines;
		for (const json::value &l : list) {
			std::string text = text_of(l.value(text_key, json::value()));
			while (!text.empty() && text.back() == '\n')
				text.pop_back();
			std::size_t at = text.rfind("0x");
			std::uint64_t where = l.contains("address") ? number(l["address"])
			    : at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 2, nullptr, 16);
			lines.push_back({text, where});
		}
		return lines;
	};
	if (auto place = views.find("place"); place != views.end() && place->is_object()) {
		const json::value empty = json::value::array();
		const json::value &mappings = place->contains("mappings") ? (*place)["mappings"] : empty;
		auto lines = lines_of(place->contains("lines") ? (*place)["lines"] : empty, "text");
		out += "<section class=\"static\"><h2>Where its lines lie</h2>\n";
		lines_table(out, mappings, lines);
		map_table(out, mappings, lines);
		out += "</section>\n";
	}
	if (auto steps = views.find("steps"); steps != views.end() && steps->is_object()) {
		json::value written = json::value::array();
		std::size_t kept = 0;
		if (steps->contains("steps"))
			for (const json::value &s : (*steps)["steps"]) {
				++kept;
				if (s.value("what", "") == "line" && s.contains("text"))
					written.push_back({{"text", s["text"]}});
			}
		const json::value empty = json::value::array();
		const json::value &final_map = steps->contains("final_map") ? (*steps)["final_map"] : empty;
		auto lines = lines_of(written, "text");
		out += "<section class=\"static\"><h2>Its run, step by step</h2>\n<p>" + std::to_string(kept) + " steps kept";
		if (steps->value("not_kept", 0) > 0)
			out += ", " + std::to_string(steps->value("not_kept", 0)) + " not kept";
		out += "; with JavaScript on, this page shows each. The lines it wrote, and the map as it was about to exit:</p>\n";
		lines_table(out, final_map, lines);
		map_table(out, final_map, lines);
		out += "</section>\n";
	}
	if (auto study = views.find("study"); study != views.end() && study->is_object()) {
		out += "<section class=\"static\"><h2>Runs side by side</h2>\n<table class=\"plain\"><caption>How far each row moves</caption>\n"
		       "<thead><tr><th>row</th><th>distinct</th><th>lowest</th><th>highest</th><th>entropy</th><th>lies in</th></tr></thead><tbody>\n";
		if (study->contains("rows"))
			for (const json::value &r : (*study)["rows"]) {
				const json::value &bits = r.contains("span_bits") ? r["span_bits"] : r.value("entropy_bits", json::value());
				char said[32] = "none";
				if (bits.is_number())
					(void)std::snprintf(said, sizeof said, "%.1f bits", bits.get<double>());
				out += "<tr><th>" + escaped(text_of(r.value("name", json::value()))) + "</th><td>" +
				    text_of(r.value("distinct", json::value())) + "</td><td class=\"addr\">" + text_of(r.value("lowest", json::value())) +
				    "</td><td class=\"addr\">" + text_of(r.value("highest", json::value())) + "</td><td>" + said + "</td><td>" +
				    escaped(text_of(r.value("lies_in", json::value()))) + "</td></tr>\n";
			}
		out += "</tbody></table>\n<ul>\n";
		if (study->contains("findings"))
			for (const json::value &f : (*study)["findings"])
				out += "<li>" + escaped(text_of(f)) + "</li>\n";
		out += "</ul></section>\n";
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
	const std::pair<std::string_view, std::string> fills[] = {{"{{title}}", escaped(title)}, {"{{plain}}", plain(views)},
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
