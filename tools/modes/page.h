// The page that --html writes, for every mode that has one: the modes'
// JSON documents by view, as each wrote them, and the same lines and map
// as plain HTML, written into the one file the user named.
#ifndef MODES_PAGE_H
#define MODES_PAGE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modes/mode.h"
#include "proc/maps.h"
#include "render/html.h"

// The page of views (see render::html::page), with plain as what it shows
// without JavaScript, titled by the program's name and what: what each
// mode's HTML printer writes.
std::string page(const Invocation &invocation, const std::string &what, const std::vector<render::html::View> &views,
    std::string_view plain);

// The plain HTML of lines (each its text and address) in a map, in address
// order (see render::html::plain_map).
std::string plain_map(std::string_view heading, std::string_view note,
    const std::vector<std::pair<std::string, std::uint64_t>> &lines, const std::vector<Mapping> &mappings);

#endif
