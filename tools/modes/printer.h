// A mode's printers: for each format it writes, one function that takes
// the mode's model and writes it, a row each in the mode's table, chosen
// by what the command line asked for (Invocation's formats). A printer
// knows only its model and where its document goes; the mode knows only
// its table. Adding a format to a mode is one printer and one row.
#ifndef MODES_PRINTER_H
#define MODES_PRINTER_H

#include <cstddef>
#include <string>

#include "modes/format.h"
#include "modes/mode.h"

// Where one printer's document goes: the file its format was asked into,
// or the standard output.
struct Sink {
	const Output &output;
	const std::string &file;   // "" for the standard output
	const char *what;          // the document, as a message names it

	// Writes document there: 0, or 1 once it has said why not.
	int
	operator()(const std::string &document) const
	{
		return file.empty() ? output.out(document, what) : output.file(file, document);
	}
};

template <class Model>
struct Printer {
	Format format;
	// What it writes on the standard output, as a message names it ("the
	// table"); nullptr for its format's name of it ("the JSON").
	const char *what;
	// Writes model in its format to sink: 0, or a status (1, or 3 where a
	// helper of the tool's own is broken) once it has said why not.
	int (*print)(const Model &model, const Invocation &invocation, const Sink &sink);
};

// The row of table for format f, or nullptr where the mode has none.
template <class Model, std::size_t N>
const Printer<Model> *
printer_for(const Printer<Model> (&table)[N], Format f)
{
	for (const Printer<Model> &p : table)
		if (p.format == f)
			return &p;
	return nullptr;
}

// Writes model into each file that invocation asks for, in the order of Format,
// by table: 0, or the first status that is not. A format the table has no
// row for is not written (the command line's table of modes does not let
// one be asked for).
template <class Model, std::size_t N>
int
print_files(const Printer<Model> (&table)[N], const Model &model, const Invocation &invocation, const Output &output)
{
	for (const Format_row &row : format_rows) {
		const Printer<Model> *p = row.to_file && invocation.formats.asked(row.format) ? printer_for(table, row.format) : nullptr;
		if (p == nullptr)
			continue;
		if (int status = p->print(model, invocation, Sink{output, invocation.formats.file(row.format), row.document}); status != 0)
			return status;
	}
	return 0;
}

// Writes model on the standard output in its format (text or JSON), by
// table: 0, or the status that is not.
template <class Model, std::size_t N>
int
print_out(const Printer<Model> (&table)[N], const Model &model, const Invocation &invocation, const Output &output)
{
	static const std::string standard_output;
	const Printer<Model> *p = printer_for(table, invocation.formats.out);
	if (p == nullptr)
		return 0;
	return p->print(model, invocation, Sink{output, standard_output, p->what ? p->what : row_of(invocation.formats.out).document});
}

// Both: the files, then the standard output.
template <class Model, std::size_t N>
int
print(const Printer<Model> (&table)[N], const Model &model, const Invocation &invocation, const Output &output)
{
	if (int status = print_files(table, model, invocation, output); status != 0)
		return status;
	return print_out(table, model, invocation, output);
}

#endif
