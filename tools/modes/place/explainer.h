// The explainer's parts, for its files alone (explainer.cpp: the files of
// the map, their symbols and sections, the regions and the lines; chunks.cpp:
// an allocator's block; frames.cpp: a stack's frame). Linux only.
#ifndef PLACE_EXPLAINER_H
#define PLACE_EXPLAINER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modes/place/inside.h"

namespace place {

// How much is read above a line, for the return address of its frame.
constexpr std::size_t window = 4096;
// The most ELF files read for one run.
constexpr std::size_t max_files = 64;

std::string basename_of(const std::string &path);

// A C++ name as its source writes it ("print_stack(int)"), bounded; any
// other as it is.
std::string demangled(const std::string &name);

// The words of a piece of memory read at base that lie at addresses
// aligned to their size: (address, value).
std::vector<std::pair<std::uint64_t, std::uint64_t>> aligned_words(const std::string &bytes, std::uint64_t base,
    std::size_t word);

// An ELF file of the map, read once.
struct Object {
	std::string path;
	Elf_file image;
	std::string trouble;   // why it says nothing: "" if it does
};

// One in the place of one of its mappings, and how far the run moved it there.
struct Placed_object {
	const Object *object = nullptr;
	std::uint64_t bias = 0;
	bool own = false;
	explicit operator bool() const { return object != nullptr; }
};

// The explanation of one run, made once: each ELF file of its map read
// at most once, as a line or an address first needs it.
class Explainer {
public:
	Explainer(const Layout &layout_, const Held_memory &memory_, const Held_process &held_, std::size_t pointer_bytes_)
	    : layout(layout_), memory(memory_), held(held_), exe(held_.exe), exe_inode(held_.exe_inode),
	      word(pointer_bytes_)
	{
	}

	Explanation run();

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
	Explanation inside;
	const Held_memory &memory;
	const Held_process &held;
	std::string exe;
	std::uint64_t exe_inode;
	std::size_t word;
	std::map<std::string, std::unique_ptr<Object>> objects;
	unsigned machine = 0;
};

} // namespace place

#endif
