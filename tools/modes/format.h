// The formats that address_layout writes, each a row: its name, as its
// option names it (--svg, --html, ...; text and json are what goes on the
// standard output), and the document it gives, as messages name it. A mode
// writes a format where its table of printers (printer.h) has a row for
// it. Constant data.
#ifndef MODES_FORMAT_H
#define MODES_FORMAT_H

#include <array>
#include <cstddef>
#include <string>

// In the order a mode writes them: the files, svg first, once the text
// or JSON for the standard output is known not to have failed to be made.
enum class Format { text, json, svg, html, junit, gradescope, csv };

struct Format_row {
	Format format;
	const char *name;       // as its option names it: "svg" for --svg
	const char *document;   // as a message names what it writes: "the picture"
	bool to_file;           // written to a file the user names, not to stdout
	bool each_program;      // of several programs, a file each, where {name} in its name says
};

inline constexpr Format_row format_rows[] = {
    {Format::text, "text", "the text", false, false},
    {Format::json, "json", "the JSON", false, false},
    {Format::svg, "svg", "the picture", true, false},
    {Format::html, "html", "the page", true, false},
    {Format::junit, "junit", "the XML", true, false},
    {Format::gradescope, "gradescope", "the results", true, true},
    {Format::csv, "csv", "the table", true, false},
};

inline constexpr std::size_t formats = std::size(format_rows);

constexpr bool
rows_in_order()
{
	for (std::size_t k = 0; k < formats; ++k)
		if (static_cast<std::size_t>(format_rows[k].format) != k)
			return false;
	return true;
}
static_assert(rows_in_order(), "a format's row is at its place in Format");

constexpr const Format_row &
row_of(Format f)
{
	return format_rows[static_cast<std::size_t>(f)];
}

// The row of a format by its option's name, or nullptr where no format
// is named so.
inline const Format_row *
format_named(const std::string &name)
{
	for (const Format_row &row : format_rows)
		if (name == row.name)
			return &row;
	return nullptr;
}

// Where each format asked for goes: the standard output's (text or JSON),
// and for each format written to a file, "" where it is not asked for, "-"
// for the standard output alone, or the file's name.
struct Formats {
	Format out = Format::text;
	std::array<std::string, formats> files;

	const std::string &file(Format f) const { return files[static_cast<std::size_t>(f)]; }
	std::string &file(Format f) { return files[static_cast<std::size_t>(f)]; }
	bool asked(Format f) const { return row_of(f).to_file ? !file(f).empty() : out == f; }
};

#endif
