// A mode's table of printers, as the modes use it: each format asked for
// written by its row and to where it was asked, the files before the
// standard output and in the order of the formats, a format the mode has
// no printer for left out, and the first printer that fails the last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "modes/format.h"
#include "modes/printer.h"

namespace {

using ::operator<<;

// The model: what each printer writes, and which one fails.
struct Model {
	Format failing = Format::text;
	int status = 0;   // what the failing one gives; 0 for none failing
};

template <Format f>
int
print_one(const Model &m, const Invocation &, const Sink &sink)
{
	if (m.status != 0 && m.failing == f)
		return m.status;
	return sink(std::string(row_of(f).name) + " document");
}

// No HTML printer: the mode does not write it.
const Printer<Model> table[] = {
    {Format::csv, nullptr, print_one<Format::csv>},
    {Format::text, "the table", print_one<Format::text>},
    {Format::svg, nullptr, print_one<Format::svg>},
    {Format::json, nullptr, print_one<Format::json>},
    {Format::junit, nullptr, print_one<Format::junit>},
};

struct PrintCase {
	std::string name;
	Format out;
	std::vector<std::pair<Format, std::string>> files;
	Model model;
	int status;
	std::vector<std::string> written;   // "where: document", in order
};

class PrintersTable : public testing::TestWithParam<PrintCase> {};

TEST_P(PrintersTable, WritesWhatWasAskedWhereItWasAskedInOrder)
{
	const PrintCase &c = GetParam();
	Invocation invocation;
	invocation.formats.out = c.out;
	for (const auto &[format, file] : c.files)
		invocation.formats.file(format) = file;
	std::vector<std::string> written;
	Output output{[&](const std::string &text, const std::string &what) {
			      written.push_back("stdout (" + what + "): " + text);
			      return 0;
		      },
	    [&](const std::string &file, const std::string &document) {
		    written.push_back(file + ": " + document);
		    return 0;
	    },
	    [](const std::string &) { return 1; }};
	EXPECT_EQ(print(table, c.model, invocation, output), c.status);
	EXPECT_EQ(written, c.written);
}

INSTANTIATE_TEST_SUITE_P(Printers, PrintersTable,
    testing::Values(PrintCase{"text alone", Format::text, {}, {}, 0, {"stdout (the table): text document"}},
	// the row's own name for what it writes, or else the format's
	PrintCase{"json alone", Format::json, {}, {}, 0, {"stdout (the JSON): json document"}},
	PrintCase{"files in the order of the formats, then stdout", Format::text,
	    {{Format::csv, "c.csv"}, {Format::svg, "p.svg"}, {Format::junit, "-"}}, {}, 0,
	    {"p.svg: svg document", "-: junit document", "c.csv: csv document", "stdout (the table): text document"}},
	PrintCase{"a format without a printer is not written", Format::json, {{Format::html, "p.html"}, {Format::svg, "p.svg"}}, {},
	    0, {"p.svg: svg document", "stdout (the JSON): json document"}},
	PrintCase{"a failing file ends it before the rest", Format::text, {{Format::svg, "p.svg"}, {Format::junit, "j.xml"}},
	    {Format::svg, 1}, 1, {}},
	// a helper of the tool's own is broken: its status, not 1
	PrintCase{"a broken printer's status", Format::text, {{Format::svg, "p.svg"}, {Format::junit, "j.xml"}},
	    {Format::junit, 3}, 3, {"p.svg: svg document"}},
	PrintCase{"a failing stdout after every file", Format::json, {{Format::svg, "p.svg"}}, {Format::json, 1}, 1,
	    {"p.svg: svg document"}}),
    CaseName());

// Each format's row is found by its option's name, and only those.
TEST(Formats, EachIsFoundByTheNameOfItsOption)
{
	for (const Format_row &row : format_rows) {
		ASSERT_NE(format_named(row.name), nullptr) << row.name;
		EXPECT_EQ(format_named(row.name)->format, row.format) << row.name;
	}
	for (const char *none : {"", "runs", "steps", "SVG", "svg "})
		EXPECT_EQ(format_named(none), nullptr) << none;
	// asked for: text or JSON where it goes on stdout, a file where named
	Formats formats;
	formats.out = Format::json;
	formats.file(Format::csv) = "-";
	EXPECT_TRUE(formats.asked(Format::json));
	EXPECT_FALSE(formats.asked(Format::text));
	EXPECT_TRUE(formats.asked(Format::csv));
	EXPECT_FALSE(formats.asked(Format::svg));
}

} // namespace
