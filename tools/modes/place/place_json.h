// One run placed in its map, as JSON: the form the page of --html reads
// (and a --json of the one run would write).
#ifndef PLACE_JSON_H
#define PLACE_JSON_H

#include <string>

#include "modes/place/layout.h"
#include "render/json.h"

// A document of kind "place": the program, where the process's part of the
// address space ends (null where not known), its mappings from the lowest,
// and its lines in their order, each with the index of the mapping that
// holds it (null for none). Linear in the layout's size.
render::json::value place_json(const Layout &layout, const std::string &program);

#endif
