// The fields of a process's stat line (platform.h's File::stat, in
// Linux's form). A pure function over its text: the
// process's name, in parentheses, may hold any bytes, blanks and ')' among
// them, so the fields are counted from the last ')'.
#ifndef PROC_STAT_H
#define PROC_STAT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Field n of the line, numbered from 1 as proc(5) numbers them (3 the state,
// 4 the parent's pid, 47 start_brk), as a number; nullopt where the line has
// no such field, or it is not a whole number. The state (3) is not a number:
// use stat_state. Takes time linear in the line.
std::optional<std::uint64_t> stat_field(std::string_view stat, std::size_t n);

// The state letter (field 3): 'R', 'S', 'Z'...; '\0' where there is none.
char stat_state(std::string_view stat);

// From a task's schedstat (in platform::task_path; "on-CPU waiting slices", in
// nanoseconds), the nanoseconds it has waited, ready to run, for a CPU;
// nullopt where the text is not three whole numbers. Linear in the text.
std::optional<std::uint64_t> schedstat_waited(std::string_view schedstat);

#endif
