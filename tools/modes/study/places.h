// What one run of a study gives beside its lines: the places its map and
// its stat line show, and the mapping that holds each line; and what
// the kernel says of randomisation. Pure functions over the kernel's text,
// except read_kernel, which asks the running kernel.
#ifndef STUDY_PLACES_H
#define STUDY_PLACES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proc/maps.h"
#include "report/report_form.h"

namespace study {

// What the kernel says about randomisation; nullopt where it does not say
// (not Linux, no such file, or not readable: mmap_rnd_bits is root's alone).
struct Kernel {
	std::string release;                  // uname's; "" when unknown
	std::string machine;                  // uname's: "x86_64"; "" when unknown
	std::optional<int> randomize_va_space;
	std::optional<int> mmap_rnd_bits;
	std::optional<int> mmap_rnd_compat_bits;
	bool no_randomize = false;            // this process's personality has ADDR_NO_RANDOMIZE
};

Kernel read_kernel();

// The places a run's map and its stat line give, beside its report.
enum place : std::size_t {
	c_library,        // the first mapping of libc.so
	loader,           // the first mapping of the dynamic loader, ld-*.so
	vdso,             // [vdso]
	first_anonymous,  // the lowest anonymous mapping above the heap
	start_brk,        // where the brk heap starts
	stack_top,        // the end of [stack]
	arg_start,        // where the arguments start
	env_start,        // where the environment starts
	places
};

using Places = std::array<std::optional<std::uint64_t>, places>;

// What each place is, as the study names it and says it.
extern const std::array<const char *, places> place_names;
extern const std::array<std::string, places> place_meanings;

// The mapping that holds a line in one run: where it starts, and its name
// as the study shows it ("[heap]", "anonymous", a file's last component),
// which outlives the run.
struct Holder {
	std::uint64_t start = 0;
	std::string_view name;
};

// A holder's name kept for as long as this process runs, once for every
// run that has it, and cut to its first 64 bytes: a program that names
// its mappings at will adds little to a study of a million runs.
std::string_view kept_name(std::string_view name);

// A library that a place is the first mapping of: its file, the bytes
// its mappings span, and the filesystem that holds it ("" when unknown).
struct Library {
	std::string path;
	std::uint64_t size = 0;
	std::string filesystem;
};
constexpr std::size_t libraries = 2;   // the C library and the loader, as place numbers

// The type of the filesystem that holds path ("ext4"), from a process's
// mountinfo (platform.h's File::mountinfo): the last mount whose point is
// the longest start of path. "" where none is. Time linear in the text.
std::string filesystem_of(std::string_view mountinfo, std::string_view path);

// One run as a study counts it, and forgets once counted.
struct Run {
	report::addresses lines{};
	bool mapped = false;   // its map was read: places and holders are set
	Places places;
	std::array<std::optional<Holder>, report::lines> holders;   // nullopt: in no mapping
	// The C library's and the loader's files and the bytes their mappings
	// span, where the map has them.
	std::array<std::string_view, libraries> library_path{};
	std::array<std::uint64_t, libraries> library_size{};
	// Lines of the program's own, where those were studied: their
	// addresses in its order and, where its map was read, the name of the
	// mapping that holds each ("" for none). lines and holders are unused.
	std::vector<std::uint64_t> own{};
	std::vector<std::string_view> own_in{};
};

// A run's places and holders, from its map and its stat line.
Run mapped_run(const report::addresses &lines, const std::vector<Mapping> &mappings,
    std::string_view stat);

// The same for a program's own lines.
Run mapped_run(const std::vector<std::uint64_t> &own, const std::vector<Mapping> &mappings,
    std::string_view stat);

// The same from the map's text, read one line at a time: memory does not
// grow with the map. held gets the mappings that hold a line, in the map's
// order, for a caller that judges whose map it is.
Run mapped_run(const report::addresses &lines, std::string_view maps, std::string_view stat,
    std::vector<Mapping> &held);
Run mapped_run(const std::vector<std::uint64_t> &own, std::string_view maps, std::string_view stat,
    std::vector<Mapping> &held);

} // namespace study

#endif
