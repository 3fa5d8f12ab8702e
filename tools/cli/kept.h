// The files the command line refuses: documents asked for that would
// overwrite a file the user or this tool's installation needs (the
// program, this tool and what it installs and runs from, its standard
// output), two documents in one file or on the standard output at once,
// and programs that cannot be run at all. Each costs a stat of every file
// it keeps. Linux only.
#ifndef CLI_KEPT_H
#define CLI_KEPT_H

#include <string>
#include <vector>

#include "modes/format.h"

#include "output_file.h"

namespace cli {

// This tool's own file, or "" where it cannot be told.
std::string this_tool();

// The address_report installed beside it ("address_report" where this
// tool's own file cannot be told).
std::string beside_this_tool();

// The files that a document must never overwrite: the program, this tool,
// what it installs and what it runs from, and its standard output, each
// whatever its name (by device and inode).
std::vector<output::Kept> kept_files(const std::string &program);

// The documents' files as formats names them: "-" (the standard output)
// for one at most and not where --json goes, and no two that name one
// file. 0, or 2 once it has said why not; on_stdout is then the option of
// the one "-" ("--svg"), or "".
int check_documents(const Formats &formats, std::string &on_stdout);

// Whether a document asked for would overwrite a file kept for program,
// named name as the user gave it (which a file a program, where {name}
// says, is named by): 0, or 2 once it has said why.
int refuse_overwriting(const Formats &formats, const std::string &name, const std::string &program);

// Why program, found for name, cannot be run at all, or "".
std::string cannot_run(const std::string &name, const std::string &program);

} // namespace cli

#endif
