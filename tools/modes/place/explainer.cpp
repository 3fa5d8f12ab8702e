#include "modes/place/explainer.h"

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "proc/proc_files.h"
#include "render/names.h"
#include "render/text.h"

namespace place {

std::string
basename_of(const std::string &path)
{
	return path.substr(path.rfind('/') + 1);
}

std::string
demangled(const std::string &name)
{
	return render::shown_name(name);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>>
aligned_words(const std::string &bytes, std::uint64_t base, std::size_t word)
{
	std::vector<std::pair<std::uint64_t, std::uint64_t>> words;
	for (std::size_t k = (word - base % word) % word; k + word <= bytes.size(); k += word) {
		std::uint64_t value = 0;
		if (word == 4) {
			std::uint32_t w;
			std::memcpy(&w, bytes.data() + k, 4);
			value = w;
		} else {
			std::memcpy(&value, bytes.data() + k, 8);
		}
		words.emplace_back(base + k, value);
	}
	return words;
}


bool
Explainer::own_mapping(const Mapping &m) const
{
	return (exe_inode != 0 && m.inode == exe_inode) || (!exe.empty() && m.name == exe);
}

// The ELF file whose image holds a mapping: the file mapped, or for an
// anonymous mapping just after one of a file, that file's (its .bss); and
// how far it was moved, from where that mapping lies. None where the file
// cannot tell (trouble says why where it was read).
Placed_object
Explainer::object_of(std::size_t k)
{
	const std::vector<Mapping> &maps = layout.mappings;
	std::size_t file = k;
	if (maps[k].inode == 0 && k > 0 && maps[k - 1].end == maps[k].start && maps[k - 1].inode != 0 &&
	    maps[k].name.empty())
		file = k - 1;
	const Mapping &m = maps[file];
	// A shared mapping is the file itself, as mmap gave it, not an image the loader made.
	if (m.inode == 0 || m.name.empty() || m.name[0] != '/' || m.perms.size() < 4 || m.perms[3] != 'p')
		return {};
	auto found = objects.find(m.name);
	if (found == objects.end()) {
		if (objects.size() >= max_files)
			return {};
		auto object = std::make_unique<Object>();
		object->path = m.name;
		struct stat st;
		if (stat(m.name.c_str(), &st) != 0 || st.st_ino != m.inode) {
			object->trouble = "the file at its path is not the one mapped";
		} else {
			object->image = read_elf(m.name);
			object->trouble = !object->image.error.empty() || object->image.section_names ? object->image.error
			    : "not an ELF file";
		}
		found = objects.emplace(m.name, std::move(object)).first;
	}
	Placed_object placed;
	placed.object = found->second.get();
	placed.own = own_mapping(m);
	if (!placed.object->trouble.empty())
		return placed;
	std::optional<std::uint64_t> bias = bias_from_mapping(placed.object->image, m.start, m.offset, held.page_size);
	if (!bias)
		return {};
	placed.bias = *bias;
	if (file != k) {
		// The anonymous mapping is the file's only where a segment reaches into it.
		bool reaches = false;
		for (const Elf_segment &load : placed.object->image.loads)
			if (load.address + load.memory_size + placed.bias > maps[k].start)
				reaches = true;
		if (!reaches)
			return {};
	}
	return placed;
}

// Whose malloc the process calls: a file other than the C library that
// defines one (an allocator preloaded or linked in), else glibc's.
std::string
Explainer::allocator()
{
	std::string libc;
	for (std::size_t k = 0; k < layout.mappings.size(); ++k) {
		const Mapping &m = layout.mappings[k];
		if (m.offset != 0 || m.inode == 0)
			continue;
		Placed_object placed = object_of(k);
		if (!placed || !placed.object->trouble.empty())
			continue;
		const Object *o = placed.object;
		std::string base = basename_of(o->path);
		bool c_library = base.rfind("libc.so", 0) == 0 || base.rfind("libc-", 0) == 0;
		if (c_library && o->image.glibc_malloc)
			libc = "glibc";
		else if (o->image.exports_malloc && !c_library)
			return own_mapping(m) ? "the program's own" : base;
		else if (!o->image.dynamic && own_mapping(m) && o->image.glibc_malloc)
			libc = "glibc";   // linked in, statically
	}
	return libc;
}

std::string
Explainer::region_of(std::size_t k) const
{
	const std::vector<Mapping> &maps = layout.mappings;
	const Mapping &m = maps[k];
	if (m.name == "[heap]")
		return "the heap, grown with brk";
	if (m.name == "[stack]")
		return "the main thread's stack";
	if (m.name == "[vdso]")
		return "the vDSO, the kernel's library in every process";
	if (m.name == "[vvar]" || m.name.rfind("[vvar", 0) == 0)
		return "the vDSO's data, the kernel's";
	if (m.name == "[vsyscall]")
		return "the vsyscall page, the kernel's";
	if (m.inode != 0 && m.perms.size() >= 4 && m.perms[3] == 's')
		return "a shared mapping of " + printable(basename_of(m.name)) + ": the file itself, as mmap gave it";
	if (m.inode != 0)
		return own_mapping(m) ? "the program's own file" : "a mapping of " + printable(basename_of(m.name));
	// glibc gives each thread's stack a guard page just below it, mapped
	// with no permission at all.
	if (m.name.empty() && k > 0 && maps[k - 1].end == m.start && maps[k - 1].inode == 0 &&
	    maps[k - 1].perms.rfind("---", 0) == 0 && m.perms.rfind("rw", 0) == 0 &&
	    maps[k - 1].end - maps[k - 1].start <= (std::uint64_t{1} << 20))
		return "a thread's stack, as glibc makes them: its guard page " +
		    hex_range(maps[k - 1].start, maps[k - 1].end) + " ---p (" +
		    human_size(maps[k - 1].end - maps[k - 1].start) + ") lies just below it";
	if (m.perms.rfind("---", 0) == 0)
		return "no access: a guard or a reservation";
	return "anonymous memory";
}

std::optional<std::uint64_t>
Explainer::word_in(const std::string &bytes, std::size_t at) const
{
	if (at + word > bytes.size())
		return std::nullopt;
	if (word == 4) {
		std::uint32_t w;
		std::memcpy(&w, bytes.data() + at, 4);
		return w;
	}
	std::uint64_t w;
	std::memcpy(&w, bytes.data() + at, 8);
	return w;
}

// A code address as a symbol and offset: "main+0x2E", or
// "in libc.so.6: printf+0x0"; where no symbol holds it, the file and the
// address it was linked at: "in libc.so.6 at 0x2724A"; "" where not even
// the file is known.
std::string
Explainer::symbolised(std::uint64_t address)
{
	int k = holding(layout.mappings, address);
	if (k < 0)
		return "";
	Placed_object placed = object_of(static_cast<std::size_t>(k));
	if (!placed || !placed.object->trouble.empty())
		return "";
	std::uint64_t linked = address - placed.bias;
	const Elf_symbol *symbol = symbol_at(placed.object->image, linked);
	std::string file = printable(basename_of(placed.object->path));
	if (symbol == nullptr)
		return "in " + file + " at " + hex(linked);
	std::string text = demangled(symbol->name) + "+" + hex(linked - symbol->value);
	return placed.own ? text : "in " + file + ": " + text;
}

Explained
Explainer::explain(std::uint64_t address, bool heap, bool stack, std::optional<std::uint64_t> next_heap)
{
	Explained e;
	e.address = address;
	e.mapping = holding(layout.mappings, address);
	if (e.mapping < 0) {
		e.gap = gap_holding(inside.gaps, address);
		if (inside.mmap_min_addr && address < *inside.mmap_min_addr)
			e.region = "below vm.mmap_min_addr (" + hex(*inside.mmap_min_addr) + "): never mapped";
		else if (layout.user_end != 0 && address >= layout.user_end)
			e.region = "above the process's part of the address space: never its to map";
		else
			e.region = "in no mapping";
		for (const Mapping &m : layout.mappings)
			if (m.name == "[stack]" && address < m.start && m.start - address <= inside.stack_guard_gap)
				e.region += ", in the stack's guard gap (" + human_size(inside.stack_guard_gap) +
				    " below [stack], kept free of mappings)";
		return e;
	}
	std::size_t k = static_cast<std::size_t>(e.mapping);
	const Mapping &m = layout.mappings[k];
	e.region = region_of(k);
	if (m.inode != 0)
		e.file_offset = m.offset + (address - m.start);
	Placed_object placed = object_of(k);
	const Object *o = placed.object;
	if (placed && o->trouble.empty()) {
		e.object = o->path;
		e.own = placed.own;
		std::uint64_t linked = address - placed.bias;
		if (const Elf_section *section = section_at(o->image, linked)) {
			e.section = section->name;
			e.section_offset = linked - section->address;
			if (!section->in_file)
				e.file_offset.reset();
		}
		if (const Elf_symbol *symbol = symbol_at(o->image, linked)) {
			e.symbol = demangled(symbol->name);
			e.symbol_offset = linked - symbol->value;
			e.function = symbol->function;
		} else {
			e.unknown.push_back(std::string("its symbol: ") +
			    (!o->image.symbol_trouble.empty() ? "the file is taken as stripped, as " + o->image.symbol_trouble
			        : o->image.symbols.empty() ? std::string("the file has no symbols (stripped)")
			        : o->image.has_symbol_table ? "none holds it"
			                                : "none of its dynamic symbols holds it, and it has no symbol table"));
		}
		if (e.section.empty())
			e.unknown.push_back("its section: none holds it");
	} else if (placed) {
		e.unknown.push_back("what it is in " + printable(basename_of(o->path)) + ": " + o->trouble);
	}
	const Snapshot *s = nullptr;
	if (auto found = memory.snapshots.find(address); found != memory.snapshots.end())
		s = &found->second;
	if (heap)
		chunk(e, s, next_heap);
	if (stack)
		frame(e, s);
	return e;
}

Explanation
Explainer::run()
{
	inside.read = true;
	// A gap across the end of the process's part is two: what it may map,
	// and what it never may.
	for (const Gap &g : gaps(layout.mappings, layout.user_end)) {
		if (layout.user_end != 0 && g.start < layout.user_end && layout.user_end < g.end) {
			inside.gaps.push_back({g.start, layout.user_end});
			inside.gaps.push_back({layout.user_end, g.end});
		} else {
			inside.gaps.push_back(g);
		}
	}
	// Above the highest mapping (on x86-64 [vsyscall]) and the end of the
	// process's part, up to the top of a 64-bit address space: a gap whose
	// end, 2^64, is 0 as a 64-bit number.
	std::uint64_t top = layout.user_end;
	for (const Mapping &m : layout.mappings)
		top = std::max(top, m.end);
	if (word == 8 && top != 0)
		inside.gaps.push_back({top, 0});
	const std::vector<Memory_use> &uses = held.memory;
	for (const Mapping &m : layout.mappings) {
		const Memory_use *use = use_of(uses, m.start, m.end);
		inside.memory.push_back(use != nullptr ? std::optional<Memory_use>(*use) : std::nullopt);
	}
	inside.status = held.status;
	inside.mmap_min_addr = held.mmap_min_addr;
	inside.stack_guard_gap = held.stack_guard_gap;
	inside.allocator = allocator();

	// The program's own sections, where this run placed them.
	for (std::size_t k = 0; k < layout.mappings.size(); ++k) {
		if (!own_mapping(layout.mappings[k]))
			continue;
		Placed_object placed = object_of(k);
		if (!placed || !placed.object->trouble.empty()) {
			inside.sections_unknown = !placed ? "where its file was loaded cannot be told" : placed.object->trouble;
			break;
		}
		const Object *o = placed.object;
		machine = o->image.machine;
		inside.sections = placed_sections(o->image, placed.bias);
		if (o->image.sections.empty())
			inside.sections_unknown = "its file has no section headers";
		break;
	}
#if defined(__x86_64__) || defined(__i386__)
	// A program this tool traces runs on its machine: x86, of either width.
	if (machine == 0)
		machine = word == 4 ? EM_386 : EM_X86_64;
#endif

	// The lines: what kind each is, from its label or its mapping.
	struct Kind {
		std::uint64_t address;
		bool heap, stack;
	};
	std::vector<Kind> kinds;
	auto in_named = [&](std::uint64_t a, const char *name) {
		int k = holding(layout.mappings, a);
		return k >= 0 && layout.mappings[static_cast<std::size_t>(k)].name == name;
	};
	auto is_stack = [&](std::uint64_t a) {
		int k = holding(layout.mappings, a);
		return k >= 0 && region_of(static_cast<std::size_t>(k)).find("stack") != std::string::npos;
	};
	if (layout.own.empty()) {
		for (std::size_t i = 0; i < report::lines; ++i)
			kinds.push_back({layout.addresses[i], i == report::heap_1 || i == report::heap_2,
			    i == report::stack_1 || i == report::stack_2});
	} else {
		for (const report::Line &line : layout.own) {
			std::string label = line.label;
			for (char &c : label)
				c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
			bool heap = in_named(line.address, "[heap]") || label.find("HEAP") != std::string::npos ||
			    label.find("BLOCK") != std::string::npos || label.find("MALLOC") != std::string::npos;
			kinds.push_back({line.address, heap, !heap && is_stack(line.address)});
		}
	}
	for (std::size_t i = 0; i < kinds.size(); ++i) {
		std::optional<std::uint64_t> next;
		if (kinds[i].heap && i + 1 < kinds.size() && kinds[i + 1].heap)
			next = kinds[i + 1].address;
		inside.lines.push_back(explain(kinds[i].address, kinds[i].heap, kinds[i].stack, next));
	}
	for (std::uint64_t a : memory.at)
		inside.at.push_back(explain(a, in_named(a, "[heap]"), is_stack(a), std::nullopt));
	return std::move(inside);
}

} // namespace place
