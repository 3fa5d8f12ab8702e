// The rules that place the lines in the program's map as it exits, and
// name them from its symbol table: TEXT, STATIC DATA, HEAP and STACK.
#include "modes/check/check_rules.h"
#include "render/names.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "modes/place/layout.h"

namespace check {

namespace {

using namespace report;

std::string
describe(const Mapping &m)
{
	return hex_range(m.start, m.end) + " " + render::quoted(m.perms) + " " + (m.name.empty() ? "(anonymous)" : render::quoted(m.name, 120));
}

// Whether m maps the program's own file, named by its path or its inode.
bool
of_program(const Mapping &m, const Run &r)
{
	// The path is tried first, then the inode, which still matches where the map names the file
	// differently. An inode of 0 stands for unknown and matches nothing, and the leading slash
	// keeps out anonymous and bracketed mappings such as [heap].
	return (!r.exe.empty() && m.name == map_name(r.exe)) || (r.exe_inode != 0 && m.inode == r.exe_inode && !m.name.empty() && m.name[0] == '/');
}

// Tests one place of a permission string such as "rw-p": index 1 is w, index 2 is x. A string too
// short to have that place counts as lacking the permission.
bool
perm(const Mapping &m, std::size_t i, char c)
{
	return m.perms.size() > i && m.perms[i] == c;
}

// Where line i's address lies, for the evidence.
std::string
placed(const Layout &layout, std::size_t i)
{
	// The holder is an index into layout.mappings, or negative where no mapping holds the address,
	// so it has to be tested before it is used as an index.
	int k = layout.holder[i];
	std::string line = render::quoted(line_text(static_cast<report::line>(i), layout.addresses[i]));
	return k < 0 ? line + ", in no mapping" : line + ", in " + describe(layout.mappings[static_cast<std::size_t>(k)]);
}

// The ELF file whose process wrote the report, and how far it was moved:
// the program's, or the one it ran by exec.
const Elf_file &
image(const Observed &seen)
{
	// The file reached by exec is taken only if it was read without error and its width is known;
	// otherwise the command's own file stands. Width, bias and symbols are all taken through here,
	// so that they describe the same file.
	return seen.ran.error.empty() && seen.ran.bits != 0 ? seen.ran : seen.elf;
}

// The width of a pointer of what ran, in bytes: of the program it ran by
// exec, where it ran one (a script runs a program of its own width).
std::size_t
word_of(const Observed &seen)
{
	const Elf_file &elf = image(seen);
	return (elf.bits != 0 ? elf.bits : seen.pointer_bits) / 8;
}

// How far the image was moved from its linked addresses: an entry at 0x555555555060, linked at
// 0x1060, gives 0x555555554000, and a program loaded where it was linked gives 0. It is nullopt
// where the run's entry was not read, and callers must then not judge by symbols.
std::optional<std::uint64_t>
bias_of(const Observed &seen, const Run &r)
{
	if (!r.entry)
		return std::nullopt;
	return *r.entry - image(seen).entry;   // the entry the kernel gave, less the one it was linked at
}

// The part of the TEXT and STATIC DATA rules that needs the symbol table:
// that line i is the address of symbol.
Finding
is_symbol(const Observed &seen, const Run &r, const char *rule, std::size_t i, const char *symbol, const std::string &seen_so_far)
{
	// What cannot be decided (unreadable file, no symbol table, unknown bias) ends in a skip that
	// carries seen_so_far; a failure needs a symbol table to contradict the line. Callers have
	// checked the address's place before this.
	const Elf_file &elf = image(seen);
	// image() returns a reference into seen, so comparing addresses tells whether the file reached
	// by exec was chosen.
	std::string ran = &elf == &seen.ran ? " of " + render::quoted(r.exe, 120) + ", which it ran by exec" : "";
	if (!elf.error.empty())
		return skip(rule, seen_so_far + "; which symbol it is cannot be told: " + elf.error);
	if (!elf.has_symbol_table)
		return skip(rule, (elf.symbol_trouble.empty() ? "stripped: " : "taken as stripped, as " + elf.symbol_trouble + ": ") +
		    seen_so_far + ", but with no symbol table, whether it is " + symbol + " cannot be told");
	// Here a symbol table is present, so a missing name is evidence of a wrongly named sample and
	// fails, where a stripped file was skipped above.
	auto found = elf.wanted.find(symbol);
	if (found == elf.wanted.end())
		return fail(rule, std::string("the address of ") + symbol, std::string("no ") + symbol + " in its symbol table" + ran,
		    std::string("the sample is named ") + symbol);
	std::optional<std::uint64_t> bias = bias_of(seen, r);
	if (!bias)
		return skip(rule, seen_so_far + "; where the program was placed could not be read");
	// The table holds linked addresses and the report run-time ones: a symbol at 0x1149 with a
	// bias of 0x555555554000 is wanted at 0x555555555149. Only that exact address passes; one
	// inside the function or variable does not.
	std::uint64_t want = *bias + found->second, got = addresses_written(r)[i];
	if (got == want)
		return pass(rule);
	std::string name = name_at(seen, r, got);
	return fail(rule, std::string(symbol) + ran + " at " + hex(want),
	    render::quoted(line_text(static_cast<report::line>(i), got)) + (name.empty() ? ", " + step(want, got) + " from it" : ", which is " + name),
	    std::string("the line shows the address of ") + symbol + " itself");
}

} // namespace

// Goes from a run-time address back to a linked one and names the symbol holding it. The result is
// "" both where the bias is unknown and where no symbol holds the address, so callers treat it as
// extra evidence and not as a verdict.
std::string
name_at(const Observed &seen, const Run &r, std::uint64_t address)
{
	std::optional<std::uint64_t> bias = bias_of(seen, r);
	if (!bias)
		return "";
	const Elf_symbol *s = image(seen).holding(address - *bias);
	if (s == nullptr)
		return "";
	// With main at 0x1149, a linked address of 0x1149 gives "main" and 0x114d gives "main + 4".
	return address - *bias == s->value ? s->name : s->name + " + " + std::to_string(address - *bias - s->value);
}

// Finds the name that the STACK hints use for the sample's function. It affects wording and not
// the verdict: wherever the search finds nothing usable, print_stack is returned.
std::string
stack_function(const Observed &seen)
{
	if (image(seen).wanted.count("print_stack") != 0)
		return "print_stack";
	// The first plain run is read whichever run is being judged, so there must be at least one by
	// now.
	const Run &r = seen.plain[0];
	std::optional<std::uint64_t> bias = bias_of(seen, r);
	addresses a{};
	// Where the program cannot tell, the name the report is made with.
	if (!bias || !lenient(r.out, a))
		return "print_stack";
	std::size_t word = word_of(seen);
	// The return addresses into the program above the first local: the
	// innermost is into the function that called the one holding it.
	// at the first STACK line's write, where it is live
	for (std::size_t k = stack_1; k < r.stacks.size() && k <= stack_1; ++k) {
		// The bounds of the loop let it run for stack_1 alone, and not at all if no stack was kept
		// for that line.
		const Run::Stack_seen &s = r.stacks[k];
		// The bytes kept start at the stack pointer and go upwards, so a local below it or past
		// their end cannot be searched up to.
		if (a[stack_1] < s.stack_pointer || a[stack_1] - s.stack_pointer >= s.bytes.size())
			continue;
		const Elf_symbol *below = nullptr;
		// Steps a word at a time from the stack pointer up to the local. With 8-byte words and a
		// local 0x50 above the pointer, the last slot read is at 0x48, so the local's own bytes
		// are not taken for a return address.
		for (std::size_t at = 0; at + word <= static_cast<std::size_t>(a[stack_1] - s.stack_pointer); at += word) {
			std::uint64_t value = 0;
			std::memcpy(&value, s.bytes.data() + at, word);
			const Elf_symbol *f = image(seen).holding(value - *bias);
			if (f != nullptr && f->function)
				below = f;   // the outermost of those below the local: its own function's calls
		}
		// A local held by main itself gives no function that could be told to call itself, so main
		// is turned down and the usual name used.
		if (below != nullptr && below->name != "main")
			return below->name;
		break;
	}
	return "print_stack";
}

// Place is judged before identity: the address must first lie in the program's code, and only then
// does is_symbol ask whether it is main. A stripped program can therefore still fail on place,
// though its symbol can only be skipped.
Finding
text_rule(const Observed &seen, const Run &r, const Layout &layout)
{
	int k = layout.holder[report::text];
	if (k < 0 || !text_in_program(layout, r.exe, r.exe_inode)) {
		std::string hint = "TEXT is the address of the program's own main, in its code";
		if (k >= 0) {
			const Mapping &m = layout.mappings[static_cast<std::size_t>(k)];
			// The program's own file is tested before the execute permission, so that its data
			// gets a hint of its own; code of another file, such as a shared library, falls to the
			// next case.
			if (of_program(m, r))
				hint = "that is the program's data, not its code: TEXT is the address of main, not of a variable or a string";
			else if (perm(m, 2, 'x'))
				hint = "that is the code of " + render::quoted(m.name, 120) + ", not of the program: TEXT is the program's own main";
			else
				hint = "that is not code: TEXT is the address of the function main";
		}
		return fail("text", "an address in an executable mapping of " + render::quoted(r.exe, 120), placed(layout, report::text), hint);
	}
	return is_symbol(seen, r, "text", report::text, "main", "it lies in the program's code");
}

// Faults of place return at once, since nothing further can be said of a wrong mapping. Once the
// address is in the program's writable data, faults of name, section and value are gathered, so
// that one failure tells them all.
Finding
static_data_rule(const Observed &seen, const Run &r, const Layout &layout)
{
	int k = layout.holder[static_data];
	const char *expected = "an address in a writable mapping of the program's file, holding 43";
	if (k < 0)
		return fail("static_data", expected, placed(layout, static_data), "no mapping holds it");
	const Mapping &m = layout.mappings[static_cast<std::size_t>(k)];
	// These two are writable as well, so they are named here before the permission is looked at.
	// The substr drops the brackets: "[heap]" gives "heap".
	if (m.name == "[heap]" || m.name == "[stack]")
		return fail("static_data", expected, placed(layout, static_data),
		    "that is the " + m.name.substr(1, m.name.size() - 2) + ": static_data is a variable at file scope");
	if (!perm(m, 1, 'w'))
		return fail("static_data", expected, placed(layout, static_data),
		    "that is read-only: a const variable, or a string? static_data is an int the program could change");
	// Exactly four bytes are needed for the copy into value below; fewer means the memory was not
	// read, which is no fault of the program and so a skip.
	if (r.static_bytes.size() != 4)
		return skip("static_data", "what its memory holds could not be read as it exited");
	if (!of_program(m, r))
		return fail("static_data", expected, placed(layout, static_data),
		    "that is not the program's own data: static_data is a variable of the program, at file scope");
	// Every requirement at once: its name, its place, its value.
	std::int32_t value;
	std::memcpy(&value, r.static_bytes.data(), sizeof value);
	const Elf_file &elf = image(seen);
	std::string name = name_at(seen, r, addresses_written(r)[static_data]);
	std::vector<std::string> faults;
	std::string came = placed(layout, static_data);
	if (!name.empty())
		came += ", which is " + name;
	if (value != 43)
		came += ", holding " + std::to_string(value) + " at exit";
	// Without a symbol table neither name nor section can be judged: a wrong value can still fail,
	// and a right one goes on to is_symbol, which skips.
	if (elf.error.empty() && elf.has_symbol_table) {
		const Elf_symbol *own = elf.named("static_data");
		if (own == nullptr) {
			std::string inner;
			// Compilers such as GCC give a static variable inside a function a numbered suffix, as
			// in static_data.0, so that prefix tells a misplaced declaration from a differently
			// named one.
			for (const Elf_symbol &s : elf.symbols)
				if (s.named_object && !s.function && s.name.rfind("static_data.", 0) == 0)
					inner = render::shown_name(s.name);
			faults.push_back(!inner.empty()
				? "its static_data is declared inside a function (the symbol table has " + inner +
				      "): declare it at file scope, outside every function"
				: "the variable is named static_data" + (name.empty() ? std::string() : " (this one is " + name + ")"));
		} else if (!elf.initialised(*own)) {
			// The section catches what the value cannot: a variable set to 43 while the program
			// runs holds 43 at exit, yet lies among the uninitialised data.
			faults.push_back("static_data lies in " + elf.section_of(*own) + ", which holds what is not initialised: give it its value "
			    "where it is defined (int static_data = 43;), not as the program runs");
		}
	}
	if (value != 43)
		faults.push_back(value == 0 ? "it holds 0: static_data is not initialised (int static_data = 43;), so it lies in .bss, "
					      "not in the initialised data"
					    : "it starts as 43 (not " + std::to_string(value) + "), and the program never changes it");
	if (!faults.empty()) {
		std::string hint;
		for (const std::string &f : faults)
			hint += (hint.empty() ? "" : "; ") + f;
		return fail("static_data", "static_data, a file-scope int initialised to 43, in the program's initialised data",
		    came, hint);
	}
	// A sound static_data may exist while the line shows some other variable that also holds 43;
	// comparing the addresses settles that.
	return is_symbol(seen, r, "static_data", static_data, "static_data",
	    "it lies in the program's writable data and holds 43");
}

Finding
heap_rule(const Observed &seen, const Run &r, const Layout &layout)
{
	const addresses &a = layout.addresses;
	const char *expected = "two different blocks, at least 4 bytes apart, in the heap";
	if (a[heap_1] == a[heap_2]) {
		// With its second allocation refused, one that makes only one shows
		// the same block again; one that freed the first shows the null address.
		std::string hint = "the same address twice: one block printed twice, or the first freed before the second "
				   "took its place: two blocks, each from its own malloc, both kept";
		addresses b;
		// b is read only after lenient() has filled it, and a first address other than 0 shows
		// that the first allocation did succeed in that run. Without such a run the general hint
		// stays.
		if (seen.refused.size() > 1 && lenient(seen.refused[1].out, b) && b[heap_1] != 0) {
			if (b[heap_2] == b[heap_1])
				hint = "the same block printed twice: it allocates one block, not two (a second malloc for the second HEAP line)";
			else if (b[heap_2] == 0)
				hint = "the first block was freed before the second was allocated, which then took its place: keep both";
		}
		return fail("heap", expected, "both " + render::quoted(line_text(heap_1, a[heap_1])),
		    a[heap_1] == 0 ? "both allocations gave the null address: does it allocate at all?" : hint);
	}
	// The subtraction is unsigned and wraps, so testing both ways finds the distance without
	// knowing which block is higher: 0x1000 and 0x1002 give 2 one way and a huge number the other.
	if (a[heap_2] - a[heap_1] < 4 || a[heap_1] - a[heap_2] < 4)
		return fail("heap", expected, render::quoted(line_text(heap_1, a[heap_1])) + " and " + render::quoted(line_text(heap_2, a[heap_2])),
		    "the blocks overlap: each holds 4 bytes");
	// What is ruled out is named case by case, and a mapping need not be called [heap]: malloc may
	// serve a block from an anonymous mapping, which passes here.
	for (line i : {heap_1, heap_2}) {
		int k = layout.holder[i];
		std::string hint;
		if (k < 0) {
			hint = a[i] == 0 ? "malloc gave the null address" : "no mapping holds it";
		} else {
			const Mapping &m = layout.mappings[static_cast<std::size_t>(k)];
			if (m.name == "[stack]")
				hint = "that is the stack (a local variable, or alloca), not the heap: the blocks come from malloc";
			else if (of_program(m, r))
				hint = "that is the program's own data (a static array?), not the heap: the blocks come from malloc";
			else if (!perm(m, 1, 'w'))
				hint = "that is not writable: the blocks come from malloc";
		}
		if (!hint.empty())
			return fail("heap", expected, placed(layout, i), hint);
	}
	// In glibc's heap each block is a chunk, the word before it its size:
	// the higher block lies past the end of the lower's chunk.
	bool first_lower = a[heap_1] < a[heap_2];
	line lower = first_lower ? heap_1 : heap_2;
	const std::string &word = r.heap_words[first_lower ? 0 : 1];
	int k = layout.holder[lower];
	// The chunk test applies only to a lower block in [heap] whose preceding word was read at a
	// pointer's width. Elsewhere it is left out and the rule passes on what was checked above.
	if (k >= 0 && layout.mappings[static_cast<std::size_t>(k)].name == "[heap]" && (word.size() == 4 || word.size() == 8)) {
		std::uint64_t size = 0;
		if (word.size() == 4) {
			std::uint32_t w;
			std::memcpy(&w, word.data(), 4);
			size = w;
		} else {
			std::memcpy(&size, word.data(), 8);
		}
		// The low three bits of glibc's size word are flags, not size: 0x21 means a chunk of 0x20
		// bytes.
		size &= ~std::uint64_t{7};
		std::uint64_t higher = a[first_lower ? heap_2 : heap_1];
		// The word is believed only if it looks like a chunk size: with 8-byte words, at least 32,
		// a multiple of 16 and no more than 1 MiB. Any other value, as another allocator might
		// leave there, leads to no failure.
		bool a_chunk = size >= 4 * word.size() && size % (2 * word.size()) == 0 && size <= (1u << 20);
		// The next chunk's block starts one chunk size above this one: from 0x2a0 with size 0x20
		// it is 0x2c0, which passes, while 0x2a4 is still inside the first block.
		if (a_chunk && higher < a[lower] + size)
			return fail("heap", "two blocks, each from a malloc of its own",
			    render::quoted(line_text(heap_1, a[heap_1])) + " and " + render::quoted(line_text(heap_2, a[heap_2])) +
				", both in one block of the heap (its chunk " + hex(size) + " bytes)",
			    "the two HEAP lines are two addresses in one block, from one malloc: each line is a block of its own");
	}
	return pass("heap");
}

// Whether, between the writes of the two STACK lines, a return address
// into the program's code was stored between the two locals: the call that
// made the nested activation, below the first's frame. nullopt where that
// cannot be told (the writes were not each a line, the stack not read).
std::optional<bool>
called_between(const Observed &seen, const Run &r, const Layout &layout)
{
	const addresses &a = layout.addresses;
	if (!a_write_each(r) || r.stacks.size() < lines || a[stack_2] >= a[stack_1])
		return std::nullopt;
	const Run::Stack_seen &before = r.stacks[stack_1], &after = r.stacks[stack_2];
	std::size_t word = word_of(seen);
	// Together these bounds keep both locals within the later copy of the stack, which is what
	// makes the reads from after.bytes in the loop stay inside it.
	if (a[stack_2] < after.stack_pointer || a[stack_1] - after.stack_pointer > after.bytes.size())
		return std::nullopt;
	auto code = [&](std::uint64_t value) {
		for (const Mapping &m : layout.mappings)
			if (value >= m.start && value < m.end && perm(m, 2, 'x') && of_program(m, r))
				return true;
		return false;
	};
	// Starts at the word holding the nested local, rounded down because an int may sit in the
	// middle of one: an address ending in a4 starts at a0 with 8-byte words.
	for (std::uint64_t at = a[stack_2] - a[stack_2] % word; at + word <= a[stack_1]; at += word) {
		// Rounding down can land below the stack pointer, where nothing was kept.
		if (at < after.stack_pointer)
			continue;
		std::uint64_t now = 0, then = 0;
		std::memcpy(&now, after.bytes.data() + (at - after.stack_pointer), word);
		// Whether the slot was already part of the stack when the first STACK line was written. If
		// not, there is no earlier value to compare with.
		bool was_live = at >= before.stack_pointer && at + word - before.stack_pointer <= before.bytes.size();
		if (was_live)
			std::memcpy(&then, before.bytes.data() + (at - before.stack_pointer), word);
		// A code address that was there before and has not changed belongs to an older call; only
		// one that is new, or in a slot that was not live then, shows a call made between the two
		// writes.
		if (code(now) && (!was_live || now != then))
			return true;
	}
	return false;
}

// The checks build on each other: both locals in the main stack, then different, then written from
// different frames, then in the right order, then far enough apart, and last a call between them.
// Each hint relies on the earlier causes being ruled out, so their order matters.
Finding
stack_rule(const Observed &seen, const Run &r, const Layout &layout)
{
	const addresses &a = layout.addresses;
	std::string function = stack_function(seen);
	const char *expected = "two locals in the main thread's stack, the nested one a frame below";
	for (line i : {stack_1, stack_2}) {
		int k = layout.holder[i];
		if (k >= 0 && layout.mappings[static_cast<std::size_t>(k)].name == "[stack]")
			continue;
		if (seen.sanitized)
			return skip("stack", "built with AddressSanitizer, whose fake stack holds the locals (it was built "
			    "to use it always, -fsanitize-address-use-after-return=always): build it without, to check this");
		return fail("stack", expected, placed(layout, i),
		    std::string(r.thread_wrote ? "another thread of it wrote lines, and this is not the main thread's stack (a thread's?)"
					       : "it is not in the main thread's stack (a thread's, or one of its own run by swapcontext or sigaltstack?)") +
			": the sample is a local variable of " + function + ", run by main's thread");
	}
	std::string both = render::quoted(line_text(stack_1, a[stack_1])) + " and " + render::quoted(line_text(stack_2, a[stack_2]));
	if (a[stack_1] == a[stack_2])
		return fail("stack", expected, "both " + render::quoted(line_text(stack_1, a[stack_1])),
		    "one local for both lines: the second comes from the same frame (a loop, or a call of " + function +
		    " made after the first returned): " + function + " calls itself while its first activation is live");
	// Equal stack pointers at the two writes mean no new frame was made, even if the addresses
	// differ. This can be told only where each line had a write of its own.
	if (a_write_each(r) && r.watch.writes[stack_1].stack_pointer == r.watch.writes[stack_2].stack_pointer)
		return fail("stack", expected, both + ", both written from one frame (the stack pointer at " +
		    hex(r.watch.writes[stack_1].stack_pointer) + " for both)",
		    "the nested call was folded into the first (inlined, or turned into a jump, by the optimiser): "
		    "keep it a real call, with a frame of its own (__attribute__((noinline)) on " + function + ")");
#if defined(__hppa__)
	bool grows_down = false;
#else
	bool grows_down = true;
#endif
	if ((a[stack_2] < a[stack_1]) != grows_down)
		return fail("stack", expected, both + ", the nested one " + (grows_down ? "higher" : "lower"),
		    "the nested local is not in a frame of its own beyond the first: the nested call was inlined or "
		    "made a jump, or the first line is written after the nested call");
	std::uint64_t apart = grows_down ? a[stack_1] - a[stack_2] : a[stack_2] - a[stack_1];
	// Two words, 16 bytes on a 64-bit program, is the least distance accepted; locals 4 bytes
	// apart are neighbours in one frame. Order and equality were settled above, so apart is above
	// 0 here.
	if (apart < 2 * word_of(seen))
		return fail("stack", expected, both + ", " + std::to_string(apart) + " bytes apart",
		    "closer than a frame can be: the two locals share one frame (the nested call was inlined)");
	// Comparing the optional with false is deliberate: nullopt, where the stacks could not tell,
	// is not equal to false and so does not fail the program. Writing !called_between(...) would
	// fail it.
	if (grows_down && called_between(seen, r, layout) == false)
		return fail("stack", expected, both + ", with no call made between them (no return address into the program "
		    "was stored between the two locals as the lines were written)",
		    "the second is not the local of a nested call: it is more of the first frame (alloca, or an array "
		    "of the first activation): " + function + " calls itself, and the nested activation writes the address "
		    "of its own local");
	return pass("stack");
}

} // namespace check
