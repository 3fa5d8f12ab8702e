// The place mode's printers: a run's lines in the kernel's map of its
// process, as a table and as a picture.
#ifndef LAYOUT_H
#define LAYOUT_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modes/observe.h"

std::string table(const Layout &layout);
std::string svg(const Layout &layout);

// The same as JSON: the lines, each with the index of the mapping that holds
// it (or null), and the mappings, each with its kind as the pictures colour it.
std::string json(const Layout &layout, const std::string &program);

#endif
