// The page of --html as a file: its data comes back as the documents that
// went in, whatever text they hold, and nothing in them is read as markup.
#include <gtest/gtest.h>

#include <string>

#include "render/html.h"
#include "render/json.h"
#include "render/svg.h"

namespace {

using render::json::value;

// The data block of a page, read back as JSON; null where there is none.
value
data_of(const std::string &page)
{
	const std::string open = "<script type=\"application/json\" id=\"data\">";
	std::size_t from = page.find(open);
	if (from == std::string::npos)
		return value();
	from += open.size();
	std::size_t to = page.find("</script>", from);
	return to == std::string::npos ? value() : value::parse(page.substr(from, to - from));
}

std::size_t
count(const std::string &text, const std::string &part)
{
	std::size_t n = 0;
	for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		++n;
	return n;
}

value
map_of(const std::string &name, const std::string &perms)
{
	return value{{"start", 4096}, {"end", 8192}, {"perms", perms}, {"name", name}};
}

// Names a program may give its mappings and lines, and the tool's title.
const char *const hostile[] = {"</script><script>alert(1)</script>", "<!--<script>", "{{data}}{{script}}",
    "a\"b'c&d<e>f", "</SCRIPT >", "AT&amp;T &lt;b&gt;"};

// Text as a browser reads it back from HTML's entities.
std::string
unescaped(std::string text)
{
	const std::pair<std::string, char> entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}};
	std::string out;
	for (std::size_t at = 0; at < text.size();) {
		bool found = false;
		for (const auto &[entity, c] : entities)
			if (text.compare(at, entity.size(), entity) == 0) {
				out += c;
				at += entity.size();
				found = true;
				break;
			}
		if (!found)
			out += text[at++];
	}
	return out;
}

// A page of one document, as its mode would write it.
std::string
page_of(const std::string &title, const char *view, const value &document, std::string_view plain = {})
{
	std::string text = render::json::dump(document);
	return render::html::page(title, {{view, [&](std::string &out) { out += text; }}}, plain);
}

TEST(HtmlPage, AnyNameComesBackAsItWentAndEndsNoElement)
{
	for (const char *name : hostile) {
		SCOPED_TRACE(name);
		value document = {{"program", name}, {"mappings", value::array({map_of(name, "rw-p")})}};
		render::html::Plain_mapping m{4096, 8192, "rw-p", name};
		render::html::Plain_line l{name, 4096};
		std::string plain = render::html::plain_map(name, name, {l}, {m}) +
		    render::html::plain_table(name, {name}, {{name}});
		std::string page = page_of(name, "place", document, plain);
		value back = data_of(page);
		ASSERT_FALSE(back.is_null());
		EXPECT_EQ(back["place"]["program"], name);
		EXPECT_EQ(back["place"]["mappings"][0]["name"], name);
		// Two blocks of script, the data and the code, and no other.
		EXPECT_EQ(count(page, "<script"), 2u);
		EXPECT_EQ(count(page, "</script>"), 2u);
		// The template's marks are filled once, not again inside what filled them.
		EXPECT_EQ(count(page, "'use strict'"), 1u);
		EXPECT_EQ(count(page, "<title>"), 1u);
		std::size_t title = page.find("<title>") + 7;
		std::string shown = page.substr(title, page.find("</title>") - title);
		EXPECT_EQ(shown.find_first_of("<>\""), std::string::npos) << shown;
		EXPECT_EQ(unescaped(shown), name) << "the title as the browser shows it: " << shown;
		// The plain HTML holds the name as text, never as markup.
		EXPECT_EQ(count(page, "<noscript>"), 1u);
		EXPECT_EQ(count(page, "</noscript>"), 1u);
		std::size_t from = page.find("<noscript>"), to = page.find("</noscript>");
		EXPECT_NE(page.substr(from, to - from).find(render::html::escaped(name)), std::string::npos);
		EXPECT_EQ(render::html::escaped(name).find_first_of("<>\""), std::string::npos);
	}
}

// Without its script, the page says where each line lies: in its mapping,
// or in none, and the map's rows high addresses first.
TEST(HtmlPage, PlainHtmlPlacesEachLine)
{
	std::vector<render::html::Plain_mapping> maps = {{0x1000, 0x2000, "r-xp", "/bin/x"}, {0x5000, 0x6000, "rw-p", "[heap]"}};
	std::vector<render::html::Plain_line> lines = {{"TEXT: 0x1010", 0x1010}, {"HEAP: 0x5FFF", 0x5fff}, {"GAP: 0x3000", 0x3000},
	    {"END: 0x6000", 0x6000}};
	std::string plain = render::html::plain_map("h", "", lines, maps);
	EXPECT_NE(plain.find("<td>1. TEXT: 0x1010</td><td><span class=\"addr\">1000-2000</span> r-xp"), std::string::npos) << plain;
	EXPECT_NE(plain.find("<td>2. HEAP: 0x5FFF</td><td><span class=\"addr\">5000-6000</span> rw-p"), std::string::npos) << plain;
	EXPECT_NE(plain.find("<td>3. GAP: 0x3000</td><td>in no mapping"), std::string::npos) << plain;
	EXPECT_NE(plain.find("<td>4. END: 0x6000</td><td>in no mapping"), std::string::npos) << plain;
	EXPECT_LT(plain.find("<td class=\"addr\">5000-6000</td><td>4.0 KiB</td>"), plain.find("<td class=\"addr\">1000-2000</td>"));
}

TEST(HtmlPage, TheDocumentsGoInAsTheyWereWritten)
{
	// Read by no parser: what the mode wrote is what the page holds,
	// however large, but for the "<" that would end the script.
	std::string document = "{\"a\":\"x<y\",\n\"b\":[1,2]}\n";
	value back = data_of(render::html::page("t", {{"steps", [&](std::string &out) { out += document; }},
	    {"study", [](std::string &out) { out += "{}"; }}}));
	ASSERT_FALSE(back.is_null());
	EXPECT_EQ(back["steps"]["a"], "x<y");
	EXPECT_EQ(back["steps"]["b"], value::array({1, 2}));
	EXPECT_EQ(back["study"], value::object());
}

TEST(HtmlPage, ThePicturesColoursAndLegend)
{
	std::string page = render::html::page("t", {});
	value back = data_of(page);
	ASSERT_EQ(back["scheme"].size(), render::svg::scheme.size());
	for (std::size_t i = 0; i < render::svg::scheme.size(); ++i) {
		const render::svg::Shade &s = render::svg::scheme[i];
		EXPECT_EQ(back["scheme"][i]["legend"], s.legend);
		EXPECT_NE(page.find(std::string("--kind-") + s.name + ": " + s.fill + ";"), std::string::npos) << s.name;
	}
	// Nothing is fetched: a policy that forbids it, and no address to fetch.
	EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
	EXPECT_EQ(page.find("://"), std::string::npos);
}

} // namespace
