// The page that --html writes, for every mode that has one: the modes'
// JSON documents by view, written into the one file the user named.
#ifndef MODES_PAGE_H
#define MODES_PAGE_H

#include <string>

#include "modes/mode.h"
#include "render/json.h"

// Writes the page of documents (see render::html::page) to call.html_file,
// titled by the program's name and what: 0, or 1 once it has said why not.
// Nothing is written where no page was asked for.
int write_page(const Invocation &call, const Output &output, const std::string &what,
    render::json::value documents);

#endif
