// A page for a browser, as address_layout writes one with --html: one file
// that holds everything it shows, its markup, styles and script (kept in
// html/ beside this, and built into the tool) and its data, the modes' own
// JSON. It fetches nothing: it opens from a USB stick in a lecture hall.
#ifndef RENDER_HTML_H
#define RENDER_HTML_H

#include <string>
#include <string_view>

#include "render/json.h"

namespace render::html {

// The page titled title for the documents in views, an object of the
// modes' JSON documents by the view that shows each: "place" (one run,
// placed in its map), "steps" (the timeline), "study" (many runs); one
// page may hold several. Before they go in, each object with a "name" and
// "perms" (a mapping) gets its "shade", the kind the pictures colour it by
// ("code", "heap"... as in the scheme), unless its "kind" already is one
// of those; and every
// "start", "end" and "address" that is a number becomes the one form of an
// address, so that the script reads each exactly. The colour scheme goes
// in as CSS variables and as the legend's names. Takes time and memory
// linear in the documents' size.
std::string page(std::string_view title, json::value views);

} // namespace render::html

#endif
