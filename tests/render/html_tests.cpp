// The page of --html as a file: its data comes back as the documents that
// went in, whatever text they hold, and nothing in them is read as markup.
#include <gtest/gtest.h>

#include <string>

#include "render/html.h"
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

TEST(HtmlPage, AnyNameComesBackAsItWentAndEndsNoElement)
{
	for (const char *name : hostile) {
		SCOPED_TRACE(name);
		value documents = {{"place", {{"program", name}, {"mappings", value::array({map_of(name, "rw-p")})}}}};
		std::string page = render::html::page(name, documents);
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
	}
}

TEST(HtmlPage, TextThatIsNotUtf8StillGivesData)
{
	std::string name = "lib\xff\xfe.so";
	value back = data_of(render::html::page("t", {{"place", {{"mappings", value::array({map_of(name, "r--p")})}}}}));
	ASSERT_FALSE(back.is_null());
	EXPECT_EQ(back["place"]["mappings"][0]["name"], "lib\xEF\xBF\xBD\xEF\xBF\xBD.so");
}

TEST(HtmlPage, AddressesInOneFormAndEachMappingItsShade)
{
	value steps = {{"steps", value::array({{{"changes", value::array({{{"kind", "appeared"}, {"start", 0xffffffffff600000u},
	    {"end", 0xffffffffff601000u}, {"name", "[vsyscall]"}, {"perms", "--xp"}}})},
	    {"mappings", value::array({map_of("[heap]", "rw-p"), map_of("/bin/x", "r-xp"), map_of("", "---p"),
	        map_of("[stack]", "rw-p"), map_of("/bin/x", "r--p"), map_of("", "rw-p")})}}})}};
	value back = data_of(render::html::page("t", {{"steps", steps}}));
	const value &step = back["steps"]["steps"][0];
	// Beyond 2^53, which a number in JavaScript cannot hold.
	EXPECT_EQ(step["changes"][0]["start"], "0xFFFFFFFFFF600000");
	EXPECT_EQ(step["changes"][0]["kind"], "appeared");   // what happened, kept
	EXPECT_EQ(step["changes"][0]["shade"], "code");
	std::vector<std::string> shades;
	for (const value &m : step["mappings"]) {
		EXPECT_EQ(m["start"], "0x1000");
		shades.push_back(m["shade"]);
	}
	EXPECT_EQ(shades, (std::vector<std::string>{"heap", "code", "no_access", "stack", "read_only", "writable"}));
	// The one run's mappings say their kind, which the page takes as it is.
	value place = data_of(render::html::page("t", {{"place", {{"mappings", value::array({
	    {{"start", "0x1000"}, {"end", "0x2000"}, {"perms", "rw-p"}, {"name", "[heap]"}, {"kind", "heap"}}})}}}}));
	EXPECT_FALSE(place["place"]["mappings"][0].contains("shade"));
}

TEST(HtmlPage, ThePicturesColoursAndLegend)
{
	std::string page = render::html::page("t", value::object());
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
