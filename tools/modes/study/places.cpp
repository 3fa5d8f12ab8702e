/*
 * Works out where a process's addresses lie: it reads the memory map and the stat line of a run
 * into a Run, and the kernel's randomisation settings into a Kernel. The forms of mapped_run
 * differ only in the kind of addresses and in whether the map comes parsed or as text. Each wraps
 * the map in a visitor and hands it to a shared template, which leaves the search to places_of.
 * The map may be walked twice, so a visitor must be able to start again. Names that outlive the
 * walk go through kept_name, because the mappings they are read from do not last.
 */
#include "modes/study/places.h"

#include <algorithm>
#include <sstream>
#include <mutex>
#include <set>

#include "proc/platform.h"
#include "proc/stat.h"
#include "render/text.h"

#ifdef __linux__
#include <sys/personality.h>
#include <sys/utsname.h>
#endif

namespace study {

// Indexed by place, as place_meanings is, so both must keep the order of that enumeration.
const std::array<const char *, places> place_names = {"C library", "loader", "vDSO", "anonymous",
    "start_brk", "stack top", "arg_start", "env_start"};

// Built at program start, since source_name has to be called; an initialiser of another file's
// globals must not rely on it.
const std::array<std::string, places> place_meanings = {"the first mapping of the C library",
    "the first mapping of the dynamic loader", "the vDSO", "the lowest anonymous mapping above the heap",
    "where the brk heap starts, from " + platform::source_name(platform::File::stat), "the top of the stack mapping",
    "where the arguments start, from " + platform::source_name(platform::File::stat),
    "where the environment starts, from " + platform::source_name(platform::File::stat)};

namespace {

#ifdef __linux__
// Empty text, or text that does not start with a number, gives nullopt, so a setting that could
// not be read stays distinct from one that is 0.
std::optional<int>
read_number(platform::Setting which)
{
	std::istringstream in(platform::setting(which));
	int value = 0;
	if (in >> value)
		return value;
	return std::nullopt;
}
#endif

// The name of a mapping as the study shows it: a part of its name, or
// "anonymous".
std::string_view
holder_name(const Mapping &m)
{
	if (m.name.empty())
		return "anonymous";
	std::string_view name = m.name;
	if (name[0] == '[')
		return name;
	// Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
	// "/usr/lib/libc.so.6" gives "libc.so.6". The result points into the mapping's own name and is
	// good only while that is unchanged.
	return name.substr(name.rfind('/') + 1);
}

bool
starts_with(std::string_view text, std::string_view start)
{
	return text.substr(0, start.size()) == start;
}

// Every mapping of a vector, in order.
struct Of_vector {
	// A reference, so the vector must outlive the visitor.
	const std::vector<Mapping> &mappings;
	template <typename Visit>
	void
	operator()(Visit visit) const
	{
		for (const Mapping &m : mappings)
			visit(m);
	}
};

// Every mapping of a map's text, in order, one line parsed at a time.
struct Of_text {
	std::string_view maps;
	template <typename Visit>
	void
	operator()(Visit visit) const
	{
		Mapping m;   // one for every line, its text kept where it fits
		for (std::string_view rest = maps; !rest.empty();) {
			// A last line without a newline ends at the end of the text, and the smaller step
			// below keeps remove_prefix from going past it. Lines that do not parse are passed
			// over.
			std::size_t end = std::min(rest.find('\n'), rest.size());
			if (parse_map_line(rest.substr(0, end), m))
				visit(m);
			rest.remove_prefix(std::min(end + 1, rest.size()));
		}
	}
};

// The places of a run, and the first mapping that holds each address
// (nullopt for none), from every mapping that each gives.
template <typename Each>
Places
places_of(const Each &each, std::string_view stat, const std::vector<std::uint64_t> &addresses,
    std::vector<std::optional<Mapping>> &holders, Run &run)
{
	Places found;
	// A lowest of 0 stands for a library not met yet. One that never appears keeps both ends at 0,
	// and so a size of 0.
	std::array<std::uint64_t, libraries> lowest{}, highest{};
	holders.assign(addresses.size(), std::nullopt);
	std::optional<std::uint64_t> heap_end, stack_end;
	each([&](const Mapping &m) {
		std::string_view base = holder_name(m);
		auto first = [&](place p) {
			if (!found[p] || m.start < *found[p])
				found[p] = m.start;
			// The first path met for a library settles which file is measured; a second file with
			// a similar name can still lower the place's start but does not stretch the size.
			// Mappings at 0x7000-0x8000 and 0x8000-0xa000 of one file give 0x3000.
			if (p < libraries && (run.library_path[p].empty() || run.library_path[p] == m.name)) {
				if (run.library_path[p].empty())
					run.library_path[p] = kept_name(m.name);
				lowest[p] = lowest[p] == 0 ? m.start : std::min(lowest[p], m.start);
				highest[p] = std::max(highest[p], m.end);
			}
		};
		// A name that differs from its base has a directory, so it is a file and not a bracketed
		// region. After "libc-" the name must also end in ".so": "libc-2.31.so" counts,
		// "libc-data.bin" does not.
		if (m.name != base && (starts_with(base, "libc.so") || (starts_with(base, "libc-") &&
		    base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0)))
			first(c_library);
		else if (m.name != base && (starts_with(base, "ld-") || starts_with(base, "ld64.so") ||
		    starts_with(base, "ld.so")))
			first(loader);
		else if (m.name == "[vdso]")
			first(vdso);
		else if (m.name == "[heap]")
			heap_end = std::max(heap_end.value_or(0), m.end);
		else if (m.name == "[stack]")
			stack_end = m.end;
		// The end of a mapping is exclusive. The mapping is copied because Of_text parses the next
		// line into the same object.
		for (std::size_t i = 0; i < addresses.size(); ++i)
			if (!holders[i] && m.start <= addresses[i] && addresses[i] < m.end)
				holders[i] = m;
	});
	found[stack_top] = stack_end;
	for (std::size_t p = 0; p < libraries; ++p)
		run.library_size[p] = highest[p] - lowest[p];

	auto number = [&](std::size_t n) -> std::optional<std::uint64_t> {
		std::optional<std::uint64_t> v = stat_field(stat, n);
		return v && *v != 0 ? v : std::nullopt;   // 0 where the kernel would not say
	};
	// The numbers are the fields of /proc/PID/stat counted from 1; field 49, where the arguments
	// end, is not used.
	found[start_brk] = number(47);
	found[arg_start] = number(48);
	found[env_start] = number(50);

	// The heap's end is known only once the whole map has been seen, hence a second walk. Without
	// a [heap] mapping the start of brk serves instead, and without either the anonymous place
	// stays empty.
	std::optional<std::uint64_t> above = heap_end ? heap_end : found[start_brk];
	if (above)
		each([&](const Mapping &m) {
			if (m.name.empty() && m.start >= *above && (!found[first_anonymous] || m.start < *found[first_anonymous]))
				found[first_anonymous] = m.start;
		});
	return found;
}

// Makes a Run for the standard lines. holders has one entry for each line, and a line in no
// mapping keeps its holder unset. held may be null when the caller does not want the mappings.
template <typename Each>
Run
lines_run(const report::addresses &lines, const Each &each, std::string_view stat, std::vector<Mapping> *held)
{
	Run run;
	run.lines = lines;
	run.mapped = true;
	std::vector<std::optional<Mapping>> holders;
	run.places = places_of(each, stat, std::vector<std::uint64_t>(lines.begin(), lines.end()), holders, run);
	for (std::size_t i = 0; i < report::lines; ++i) {
		if (!holders[i])
			continue;
		run.holders[i] = Holder{holders[i]->start, kept_name(holder_name(*holders[i]))};
		if (held != nullptr)
			held->push_back(*holders[i]);
	}
	return run;
}

template <typename Each>
Run
own_run(const std::vector<std::uint64_t> &own, const Each &each, std::string_view stat, std::vector<Mapping> *held)
{
	Run run;
	run.own = own;
	run.mapped = true;
	std::vector<std::optional<Mapping>> holders;
	run.places = places_of(each, stat, own, holders, run);
	for (const std::optional<Mapping> &m : holders) {
		// An address in no mapping still adds an empty name, so own_in keeps the same indexes as
		// own.
		run.own_in.push_back(m ? kept_name(holder_name(*m)) : std::string_view());
		if (m && held != nullptr)
			held->push_back(*m);
	}
	return run;
}

// The mappings that hold a line, each once, in the map's order.
void
in_order(std::vector<Mapping> &held)
{
	// std::unique removes only neighbours, so the sort must come first. Two lines in one mapping
	// have put it in twice.
	std::stable_sort(held.begin(), held.end(), [](const Mapping &a, const Mapping &b) { return a.start < b.start; });
	held.erase(std::unique(held.begin(), held.end(),
	    [](const Mapping &a, const Mapping &b) { return a.start == b.start && a.end == b.end; }), held.end());
}

} // namespace

// What cannot be read keeps its default. If uname fails, the machine stays empty, and expected
// then gives no figure for the brk heap or the stack.
Kernel
read_kernel()
{
	Kernel k;
#ifdef __linux__
	struct utsname names;
	if (uname(&names) == 0) {
		k.release = names.release;
		k.machine = names.machine;
	}
	k.randomize_va_space = read_number(platform::Setting::randomize_va_space);
	k.mmap_rnd_bits = read_number(platform::Setting::mmap_rnd_bits);
	k.mmap_rnd_compat_bits = read_number(platform::Setting::mmap_rnd_compat_bits);
	// The argument 0xffffffff asks for the current personality without changing it; -1 is a
	// failure and must not be tested for the flag, as all its bits are set.
	int persona = personality(0xffffffff);
	k.no_randomize = persona != -1 && (persona & ADDR_NO_RANDOMIZE) != 0;
#endif
	return k;
}

// The file system type of the mount that holds a path: the one with the longest mount point above
// it. Gives an empty string if no line fits.
std::string
filesystem_of(std::string_view mountinfo, std::string_view path)
{
	std::string type;
	std::size_t longest = 0;
	for (std::string_view rest = mountinfo; !rest.empty();) {
		const std::size_t end = std::min(rest.find('\n'), rest.size());
		std::string_view line = rest.substr(0, end);
		rest.remove_prefix(std::min(end + 1, rest.size()));
		// id parent major:minor root point options [optional...] - type source options
		std::vector<std::string_view> fields;
		for (std::size_t at = 0; at < line.size();) {
			const std::size_t next = std::min(line.find(' ', at), line.size());
			fields.push_back(line.substr(at, next - at));
			at = next + 1;
		}
		// The number of optional fields varies, so the type is found as the field after the lone
		// dash. A dash before the sixth field would belong to the fixed part, and such a line is
		// skipped.
		auto dash = std::find(fields.begin(), fields.end(), "-");
		if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end() || dash - fields.begin() < 5)
			continue;
		std::string point;   // octal escapes (\040 for a blank) as the kernel writes them
		for (std::size_t k = 0; k < fields[4].size(); ++k) {
			const std::string_view f = fields[4];
			auto octal = [&](std::size_t at) { return f[at] >= '0' && f[at] <= '7'; };
			// The escape is undone before the comparison, since the path has real characters:
			// "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal
			// digits after it is kept as it is.
			if (f[k] == '\\' && k + 3 < f.size() && octal(k + 1) && octal(k + 2) && octal(k + 3)) {
				point += static_cast<char>((f[k + 1] - '0') * 64 + (f[k + 2] - '0') * 8 + (f[k + 3] - '0'));
				k += 3;
			} else {
				point += f[k];
			}
		}
		// The character after the mount point must be a slash, so that "/home" holds "/home/a" but
		// not "/homework".
		const bool holds = point == "/" || path == point ||
		    (path.size() > point.size() && path.substr(0, point.size()) == point && path[point.size()] == '/');
		// On equal length the later line wins, as a later mount on the same point covers the
		// earlier one.
		if (holds && point.size() >= longest) {
			longest = point.size();
			type = std::string(dash[1]);
		}
	}
	return type;
}

// Gives a view of a name, cut by first_bytes to 64, that stays valid while the program runs: nodes
// of a std::set do not move, and nothing is erased. Equal names share one entry, so many runs over
// the same libraries do not add up. The lock lets several threads call it.
std::string_view
kept_name(std::string_view name)
{
	static std::mutex one_at_a_time;
	static std::set<std::string, std::less<>> kept;
	std::lock_guard<std::mutex> lock(one_at_a_time);
	return *kept.emplace(first_bytes(name, 64)).first;
}

Run
mapped_run(const report::addresses &lines, const std::vector<Mapping> &mappings, std::string_view stat)
{
	return lines_run(lines, Of_vector{mappings}, stat, nullptr);
}

Run
mapped_run(const std::vector<std::uint64_t> &own, const std::vector<Mapping> &mappings, std::string_view stat)
{
	return own_run(own, Of_vector{mappings}, stat, nullptr);
}

// This form reads the map's text directly and also hands back, in held, the mappings that hold a
// line, emptied first so that a vector can be used again from run to run.
Run
mapped_run(const report::addresses &lines, std::string_view maps, std::string_view stat, std::vector<Mapping> &held)
{
	held.clear();
	Run run = lines_run(lines, Of_text{maps}, stat, &held);
	in_order(held);
	return run;
}

Run
mapped_run(const std::vector<std::uint64_t> &own, std::string_view maps, std::string_view stat,
    std::vector<Mapping> &held)
{
	held.clear();
	Run run = own_run(own, Of_text{maps}, stat, &held);
	in_order(held);
	return run;
}

} // namespace study
