// An allocator's block: glibc's chunk, from the word before it.
#include "modes/place/explainer.h"

#include "render/text.h"

namespace place {

// Reads the size word in front of a heap block, checks that it can be a glibc chunk's, and
// compares the chunk's end with the next heap line. Each early return still stores the partly
// filled chunk and adds the reason to unknown, so a printer can show what was learnt.
void
Explainer::chunk(Explained &e, const Snapshot *s, std::optional<std::uint64_t> next_heap)
{
	Explained::Chunk c;
	c.allocator = inside.allocator;
	// The snapshot's two words end at the block, so the second, at offset word, is the size word.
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
	// The index is valid because explain returns before this call for an address in no mapping.
	const Mapping &m = layout.mappings[static_cast<std::size_t>(e.mapping)];
	// The start is tested before the subtraction, which would otherwise be measured from outside
	// the mapping.
	if (size < 4 * word || size % 8 != 0 || c.start < m.start || size > m.end - c.start) {
		e.unknown.push_back("a glibc chunk: the word before the block, " + hex(*c.size_word) +
		    ", is no chunk's size that fits its mapping");
		e.chunk = c;
		return;
	}
	c.size = size;
	if (next_heap) {
		std::int64_t distance = static_cast<std::int64_t>(*next_heap - e.address);
		// As start is the address less two words, this asks whether the distance equals size: with
		// 8-byte words, a block at 0x12a0 and size word 0x21, start is 0x1290, size 0x20, and the
		// next block 0x12c0.
		if (*next_heap == c.start + size + 2 * word)
			c.next = "the next line's block begins where this chunk ends: its distance, " +
			    hex(size) + ", is this chunk's size";
		else
			c.next = "the next line's block is not the next chunk's: " + signed_distance(e.address, *next_heap) +
			    " is not this chunk's size, " + hex(size) + (distance < 0 ? " (it lies below)" : "");
	}
	e.chunk = c;
}

} // namespace place
