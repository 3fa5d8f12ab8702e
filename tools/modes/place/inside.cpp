#include "modes/place/inside.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "proc/elf_file.h"
#include "proc/platform.h"
#include "proc/proc_files.h"
#include "process/x86_call.h"
#include "render/names.h"
#include "render/text.h"

namespace place {

namespace {

// How much is read above a line, for the return address of its frame.
constexpr std::size_t window = 4096;
// The most ELF files read for one run.
constexpr std::size_t max_files = 64;

std::string
basename_of(const std::string &path)
{
	return path.substr(path.rfind('/') + 1);
}

// A C++ name as its source writes it ("print_stack(int)"), bounded; any
// other as it is.
std::string
demangled(const std::string &name)
{
	return render::shown_name(name);
}

// The words of a piece of memory read at base that lie at addresses
// aligned to their size: (address, value).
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

} // namespace

Watch::Watch(std::size_t pointer_bytes_, std::vector<std::uint64_t> at_)
    : at(std::move(at_)), pointer_bytes(pointer_bytes_)
{
	output.limit = report::max_bytes + 1;
	long page = sysconf(_SC_PAGESIZE);
	if (page > 0)
		page_size = static_cast<std::uint64_t>(page);
}

void
Watch::take(pid_t pid, std::uint64_t address, bool at_write, std::uint64_t stack_pointer)
{
	if (snapshots.count(address) != 0 || snapshots.size() > report::max_lines + at.size())
		return;
	Snapshot s;
	std::size_t below = 2 * pointer_bytes;
	if (address >= below)
		s.below = read_memory(pid, address - below, below);
	s.above = read_memory(pid, address, window);
	s.at_write = at_write;
	// Below it: from the writing call's stack pointer, where it lies below
	// the address (as it does for a line of the stack), else a window.
	if (address > window / 4 && (stack_pointer == 0 || (stack_pointer < address && address - stack_pointer <= 16 * window))) {
		std::uint64_t from = stack_pointer != 0 ? stack_pointer : address - window / 4;
		s.under = read_memory(pid, from, static_cast<std::size_t>(address - from));
		s.under_from = from;
		if (s.under.size() != address - from)
			s.under.clear();
	}
	snapshots.emplace(address, std::move(s));
}

void
Watch::take_lines(pid_t pid, const std::string &text, bool at_write, std::uint64_t stack_pointer)
{
	std::size_t from = 0;
	for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
		std::vector<report::Line> line;
		if (report::parse_any(std::string_view(text).substr(from, end + 1 - from), line, "\n", pointer_bytes).empty())
			take(pid, line[0].address, at_write, stack_pointer);
	}
}

void
Watch::see(pid_t pid, const Syscall &call)
{
	std::size_t before = output.writes.size();
	output.see(pid, call);
	// A line's frame is live while it is written: read around it then.
	if (output.writes.size() > before)
		take_lines(pid, output.all(), true, call.stack_pointer);
}

void
Watch::at_exit(pid_t pid, const std::string &maps)
{
	if (memory) {
		smaps = platform::read(pid, platform::File::smaps, 4 * max_map_bytes);
		status = platform::read(pid, platform::File::status, 1 << 16);
	}
	mmap_min_addr = parse_sysctl_number(platform::setting(platform::Setting::mmap_min_addr));
	stack_guard_gap = ::stack_guard_gap(platform::kernel_command_line(1 << 16), page_size);
	// Lines that no traced write showed (a thread's) are in its stdout,
	// where that is a file: what it has written by now.
	int fd = open(platform::fd_path(pid, 1).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	struct stat file;
	if (fd >= 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
		take_lines(pid, read_fd(fd, report::max_bytes + 1), false);
	if (fd >= 0)
		(void)close(fd);
	for (std::uint64_t a : at)
		take(pid, a, false);
	// The code before each word that could be a return address.
	std::vector<Mapping> mappings = parse_maps(maps);
	for (const auto &[address, s] : snapshots) {
		std::vector<std::pair<std::uint64_t, std::uint64_t>> words = aligned_words(s.above, address, pointer_bytes);
		for (const auto &w : aligned_words(s.under, s.under_from, pointer_bytes))
			words.push_back(w);
		for (const auto &w : words) {
			std::uint64_t word = w.second;
			if (code.size() >= 8192)
				break;
			int m = holding(mappings, word);
			if (m < 0 || word < x86::call_bytes || code.count(word) != 0)
				continue;
			const Mapping &mapping = mappings[static_cast<std::size_t>(m)];
			if (mapping.perms.size() >= 3 && mapping.perms[2] == 'x' && word - x86::call_bytes >= mapping.start)
				code.emplace(word, read_memory(pid, word - x86::call_bytes, x86::call_bytes));
		}
	}
}

namespace {

// An ELF file of the map, read once.
struct Object {
	std::string path;
	Elf_image image;
	std::string trouble;   // why it says nothing: "" if it does
};

// One in the place of one of its mappings, and how far the run moved it there.
struct Placed_object {
	const Object *object = nullptr;
	std::uint64_t bias = 0;
	bool own = false;
	explicit operator bool() const { return object != nullptr; }
};

class Explainer {
public:
	Explainer(const Layout &layout_, const Watch &held_, const std::string &exe_, std::uint64_t exe_inode_,
	    std::size_t pointer_bytes_)
	    : layout(layout_), held(held_), exe(exe_), exe_inode(exe_inode_), word(pointer_bytes_)
	{
	}

	Inside run();

private:
	bool own_mapping(const Mapping &m) const;
	Placed_object object_of(std::size_t mapping);
	std::string allocator();
	std::string region_of(std::size_t mapping) const;
	std::string symbolised(std::uint64_t address);
	Explained explain(std::uint64_t address, bool heap, bool stack, std::optional<std::uint64_t> next_heap);
	void chunk(Explained &e, const Snapshot *s, std::optional<std::uint64_t> next_heap);
	void frame(Explained &e, const Snapshot *s);
	std::optional<std::uint64_t> word_in(const std::string &bytes, std::size_t at) const;

	const Layout &layout;
	Inside inside;
	const Watch &held;
	std::string exe;
	std::uint64_t exe_inode;
	std::size_t word;
	std::map<std::string, std::unique_ptr<Object>> objects;
	unsigned machine = 0;
};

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
			object->image = read_elf_image(m.name);
			object->trouble = object->image.error;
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

void
Explainer::chunk(Explained &e, const Snapshot *s, std::optional<std::uint64_t> next_heap)
{
	Explained::Chunk c;
	c.allocator = inside.allocator;
	if (s != nullptr && s->below.size() == 2 * word)
		c.size_word = word_in(s->below, word);
	if (c.allocator != "glibc") {
		e.unknown.push_back(c.allocator.empty()
		        ? "whose allocator this is (no symbols say), and so its block's header"
		        : "the block's size: " + c.allocator + " keeps no header before it that this tool can read");
		e.chunk = c;
		return;
	}
	if (!c.size_word) {
		e.unknown.push_back("the word before the block, which could not be read");
		e.chunk = c;
		return;
	}
	// glibc's chunk: the size of the one before (where free), its own
	// size with three flags in its low bits, then the block.
	std::uint64_t size = *c.size_word & ~std::uint64_t{7};
	c.previous_in_use = (*c.size_word & 1) != 0;
	c.mmapped = (*c.size_word & 2) != 0;
	c.other_arena = (*c.size_word & 4) != 0;
	c.start = e.address - 2 * word;
	const Mapping &m = layout.mappings[static_cast<std::size_t>(e.mapping)];
	if (size < 4 * word || size % 8 != 0 || c.start < m.start || size > m.end - c.start) {
		e.unknown.push_back("a glibc chunk: the word before the block, " + hex(*c.size_word) +
		    ", is no chunk's size that fits its mapping");
		e.chunk = c;
		return;
	}
	c.size = size;
	if (next_heap) {
		std::int64_t distance = static_cast<std::int64_t>(*next_heap - e.address);
		if (*next_heap == c.start + size + 2 * word)
			c.next = "the next line's block begins where this chunk ends: its distance, " +
			    hex(size) + ", is this chunk's size";
		else
			c.next = "the next line's block is not the next chunk's: " + signed_distance(e.address, *next_heap) +
			    " is not this chunk's size, " + hex(size) + (distance < 0 ? " (it lies below)" : "");
	}
	e.chunk = c;
}

void
Explainer::frame(Explained &e, const Snapshot *s)
{
	if (machine != EM_X86_64 && machine != EM_386) {
		e.unknown.push_back("its frame: return addresses are read on x86 alone");
		return;
	}
	if (s == nullptr || s->above.empty()) {
		e.unknown.push_back("its frame: the stack above it could not be read");
		return;
	}
	// The words above it that point just past a call: return addresses, of
	// live frames or of ones that have returned and left them behind.
	struct Call {
		std::size_t k;
		std::uint64_t to;                         // the return address
		bool direct;
		std::optional<std::uint64_t> target;      // what a direct call calls
	};
	// The word v at slot as a return address, if it is one: what it returns
	// to follows a call instruction (process/x86_call.h).
	auto call_at = [&](std::uint64_t slot, std::uint64_t v) -> std::optional<Call> {
		auto code = held.code.find(v);
		if (code == held.code.end())
			return std::nullopt;
		std::optional<x86::Call_instruction> instruction = x86::call_ending_at(code->second, v, word);
		if (!instruction)
			return std::nullopt;
		Call call{static_cast<std::size_t>(slot - e.address), v, instruction->direct, instruction->target};
		// 32-bit x86 code that is position-independent calls a thunk for
		// its own address, which returns at once: no frame's link.
		if (call.direct && symbolised(*call.target).find("__x86.get_pc_thunk.") != std::string::npos)
			return std::nullopt;
		return call;
	};
	std::vector<Call> calls;
	// Above the object itself (4 bytes at least: what it holds is its own).
	for (const auto &[slot, v] : aligned_words(s->above, e.address, word))
		if (slot >= e.address + 4)
			if (std::optional<Call> call = call_at(slot, v))
				calls.push_back(*call);
	// Where the function that holds a code address starts, by its file's symbols.
	auto start_of = [&](std::uint64_t address) -> std::optional<std::uint64_t> {
		int t = holding(layout.mappings, address);
		Placed_object placed = t < 0 ? Placed_object{} : object_of(static_cast<std::size_t>(t));
		if (!placed || !placed.object->trouble.empty())
			return std::nullopt;
		const Elf_symbol *symbol = symbol_at(placed.object->image, address - placed.bias);
		return symbol == nullptr ? std::nullopt : std::optional<std::uint64_t>(symbol->value + placed.bias);
	};
	auto through_plt = [&](std::uint64_t target) {
		int t = holding(layout.mappings, target);
		Placed_object placed = t < 0 ? Placed_object{} : object_of(static_cast<std::size_t>(t));
		const Elf_section *section = !placed || !placed.object->trouble.empty() ? nullptr
		    : section_at(placed.object->image, target - placed.bias);
		return section != nullptr && section->name.rfind(".plt", 0) == 0;
	};
	// A function's name as the table gives it: "print_stack(int)", or
	// "environ in libc.so.6" for one of another file.
	auto function_at = [&](std::uint64_t start) {
		std::string called = symbolised(start);
		if (called.size() <= 4 || called.compare(called.size() - 4, 4, "+0x0") != 0)
			return std::string();
		called.resize(called.size() - 4);
		if (std::size_t colon = called.find(": "); called.rfind("in ", 0) == 0 && colon != std::string::npos)
			called = called.substr(colon + 2) + " " + called.substr(0, colon);
		return called;
	};
	std::optional<std::size_t> chosen;
	bool confirmed = false;
	std::string function;
	// As the line was written, the chain of live frames from the writing
	// call's stack pointer up: from each return address, the next is the
	// first above it that called the function it returns into (or called
	// through a pointer or a stub, which may have). Words that frames which
	// have returned left behind are passed over. The frame that holds the
	// line lies between two links: it is the function the lower one returns
	// into, and the upper one is its return address.
	std::vector<Call> below;
	if (s->at_write)
		for (const auto &[slot, v] : aligned_words(s->under, s->under_from, word))
			if (std::optional<Call> call = call_at(slot, v))
				below.push_back(*call);
	auto at = [&](std::size_t i) -> const Call & { return i < below.size() ? below[i] : calls[i - below.size()]; };
	for (std::size_t link = 0, next = 1; !below.empty() && next < below.size() + calls.size(); ++next) {
		std::optional<std::uint64_t> into = start_of(at(link).to);
		const Call &c = at(next);
		bool strict = into && c.direct && c.target == into;
		if (next >= below.size()) {
			// Across the line, only a call to that very function links.
			if (!strict)
				continue;
			chosen = next - below.size();
			confirmed = true;
			function = function_at(*into);
			break;
		}
		if (into && c.direct && !through_plt(*c.target) && !strict)
			continue;   // a call to another function: left behind
		link = next;
	}
	// Else, where a call in the chain was a tail call or through a pointer:
	// the return address nearest below it returns into its frame's function,
	// and the first call above to that function, or through a pointer just
	// above it, is its frame's return address.
	if (!chosen && !below.empty() && !calls.empty()) {
		if (std::optional<std::uint64_t> own = start_of(below.back().to)) {
			for (std::size_t i = 0; i < calls.size() && !chosen; ++i)
				if (calls[i].direct && calls[i].target == own) {
					chosen = i;
					confirmed = true;
				}
			if (!chosen && !calls[0].direct)
				chosen = 0;
			if (chosen)
				function = function_at(*own);
		}
	}
	// Else the first return address above that a frame above confirms: one
	// whose own call went to the function this one returns into, or the
	// next one above, if it called through a pointer or a stub. A word left
	// behind by a frame that has returned is seldom so confirmed.
	for (std::size_t i = 0; !chosen && i < calls.size() && !confirmed; ++i) {
		std::optional<std::uint64_t> into = start_of(calls[i].to);
		for (std::size_t j = i + 1; j < calls.size() && !confirmed; ++j)
			confirmed = (into && calls[j].direct && calls[j].target == into) ||
			    (j == i + 1 && (!calls[j].direct || through_plt(*calls[j].target)));
		if (confirmed)
			chosen = i;
	}
	if (!chosen && !calls.empty())
		chosen = 0;
	if (chosen) {
		const Call &call = calls[*chosen];
		Explained::Frame f;
		f.slot = e.address + call.k;
		f.return_address = call.to;
		f.returns_into = symbolised(call.to);
		f.at_write = s->at_write;
		f.confirmed = confirmed;
		// Called at its start: the function is the one whose frame it is.
		f.function = function;
		if (f.function.empty() && call.direct && !through_plt(*call.target))
			f.function = function_at(*call.target);
		if (f.function.empty())
			e.unknown.push_back("the function whose frame holds it: it was called " +
			    std::string(call.direct ? "through a stub" : "indirectly"));
		if (!confirmed)
			e.unknown.push_back(call.direct ? "whether this is its frame's return address: no call above it to "
			                                  "the function below confirms it"
			                                : "that this call reached it: it went through a pointer or a stub");
		e.frame = f;
		return;
	}
	const Mapping &m = layout.mappings[static_cast<std::size_t>(e.mapping)];
	bool thread_top = region_of(static_cast<std::size_t>(e.mapping)).rfind("a thread's stack", 0) == 0 &&
	    m.end - e.address <= (std::uint64_t{64} << 10);
	e.unknown.push_back(std::string("its frame: no return address above it") +
	    (s->at_write ? "" : " (read at the exit, when the frame may have returned)") +
	    (thread_top ? "; glibc keeps a thread's thread_local variables and its descriptor at the top of "
	                  "its stack's mapping, above its frames" : ""));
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
			        : o->image.symbol_table ? "none holds it"
			                                : "none of its dynamic symbols holds it, and it has no symbol table"));
		}
		if (e.section.empty())
			e.unknown.push_back("its section: none holds it");
	} else if (placed) {
		e.unknown.push_back("what it is in " + printable(basename_of(o->path)) + ": " + o->trouble);
	}
	const Snapshot *s = nullptr;
	if (auto found = held.snapshots.find(address); found != held.snapshots.end())
		s = &found->second;
	if (heap)
		chunk(e, s, next_heap);
	if (stack)
		frame(e, s);
	return e;
}

Inside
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
	std::vector<Memory_use> uses = parse_smaps(held.smaps);
	for (const Mapping &m : layout.mappings) {
		const Memory_use *use = use_of(uses, m.start, m.end);
		inside.memory.push_back(use != nullptr ? std::optional<Memory_use>(*use) : std::nullopt);
	}
	inside.status = parse_status(held.status);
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
	for (std::uint64_t a : held.at)
		inside.at.push_back(explain(a, in_named(a, "[heap]"), is_stack(a), std::nullopt));
	return std::move(inside);
}

} // namespace

std::vector<Placed_section>
placed_sections(const Elf_image &image, std::uint64_t bias)
{
	std::vector<Placed_section> placed;
	for (const Elf_section &section : image.sections)
		placed.push_back({section.name, section.address + bias, section.address + bias + section.size,
		    section.in_file ? std::optional<std::uint64_t>(section.offset) : std::nullopt, section.per_thread});
	return placed;
}

std::optional<std::uint64_t>
program_bias(const std::vector<Mapping> &mappings, const Elf_image &image, std::uint64_t exe_inode,
    std::uint64_t page_size)
{
	for (const Mapping &m : mappings)
		if (exe_inode != 0 && m.inode == exe_inode)
			return bias_from_mapping(image, m.start, m.offset, page_size);
	return std::nullopt;
}

Inside
explain(const Layout &layout, const Watch &held, const std::string &exe, std::uint64_t exe_inode,
    std::size_t pointer_bytes)
{
	return Explainer(layout, held, exe, exe_inode, pointer_bytes).run();
}

} // namespace place
