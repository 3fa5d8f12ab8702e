// The rules that place the lines in the program's map as it exits, and
// name them from its symbol table: TEXT, STATIC DATA, HEAP and STACK.
#include "modes/check/check_rules.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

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
	return (!r.exe.empty() && m.name == map_name(r.exe)) || (r.exe_inode != 0 && m.inode == r.exe_inode && !m.name.empty() && m.name[0] == '/');
}

bool
perm(const Mapping &m, std::size_t i, char c)
{
	return m.perms.size() > i && m.perms[i] == c;
}

// Where line i's address lies, for the evidence.
std::string
placed(const Layout &layout, std::size_t i)
{
	int k = layout.holder[i];
	std::string line = render::quoted(line_text(static_cast<report::line>(i), layout.addresses[i]));
	return k < 0 ? line + ", in no mapping" : line + ", in " + describe(layout.mappings[static_cast<std::size_t>(k)]);
}

// The name of the symbol that lies at address, of those read, or "".
std::string
symbol_at(const Observed &seen, std::uint64_t bias, std::uint64_t address)
{
	for (const auto &[name, value] : seen.elf.symbols)
		if (bias + value == address)
			return name;
	return "";
}

// The part of the TEXT and STATIC DATA rules that needs the symbol table:
// that line i is the address of symbol.
Finding
is_symbol(const Observed &seen, const Run &r, const char *rule, std::size_t i, const char *symbol, const std::string &seen_so_far)
{
	if (!seen.elf.error.empty())
		return skip(rule, seen_so_far + "; which symbol it is cannot be told: " + seen.elf.error);
	if (!seen.elf.has_symbol_table)
		return skip(rule, "stripped: " + seen_so_far + ", but with no symbol table, whether it is " + symbol +
		    " cannot be told");
	auto found = seen.elf.symbols.find(symbol);
	if (found == seen.elf.symbols.end())
		return fail(rule, std::string("the address of ") + symbol, std::string("no ") + symbol + " in its symbol table",
		    std::string("the sample is named ") + symbol);
	if (!r.bias)
		return skip(rule, seen_so_far + "; where the program was placed could not be read");
	std::uint64_t want = *r.bias + found->second, got = of(r)[i];
	if (got == want)
		return pass(rule);
	std::string name = symbol_at(seen, *r.bias, got);
	return fail(rule, std::string(symbol) + " at " + hex(want),
	    render::quoted(line_text(static_cast<report::line>(i), got)) + (name.empty() ? ", " + step(want, got) + " from it" : ", which is " + name),
	    std::string("the line shows the address of ") + symbol + " itself");
}

} // namespace

Finding
text_rule(const Observed &seen, const Run &r, const Layout &layout)
{
	int k = layout.holder[report::text];
	if (k < 0 || !text_in_program(layout, r.exe, r.exe_inode)) {
		std::string hint = "TEXT is the address of the program's own main, in its code";
		if (k >= 0) {
			const Mapping &m = layout.mappings[static_cast<std::size_t>(k)];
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

Finding
static_data_rule(const Observed &seen, const Run &r, const Layout &layout)
{
	int k = layout.holder[static_data];
	const char *expected = "an address in a writable mapping of the program's file, holding 43";
	if (k < 0)
		return fail("static_data", expected, placed(layout, static_data), "no mapping holds it");
	const Mapping &m = layout.mappings[static_cast<std::size_t>(k)];
	if (m.name == "[heap]" || m.name == "[stack]")
		return fail("static_data", expected, placed(layout, static_data),
		    "that is the " + m.name.substr(1, m.name.size() - 2) + ": static_data is a variable at file scope");
	if (!perm(m, 1, 'w'))
		return fail("static_data", expected, placed(layout, static_data),
		    "that is read-only: a const variable, or a string? static_data is an int the program could change");
	if (r.static_bytes.size() == 4) {
		std::int32_t value;
		std::memcpy(&value, r.static_bytes.data(), sizeof value);
		if (value != 43)
			return fail("static_data", expected,
			    placed(layout, static_data) + ", holding " + std::to_string(value) + " at exit",
			    value == 0 ? "it holds 0: static_data is not initialised (int static_data = 43;), so it lies in .bss, not in the initialised data"
				       : "static_data starts as 43, and the program never changes it");
	} else {
		return skip("static_data", "what its memory holds could not be read as it exited");
	}
	if (!of_program(m, r))
		return fail("static_data", expected, placed(layout, static_data),
		    "that is not the program's own data: static_data is a variable of the program, at file scope");
	return is_symbol(seen, r, "static_data", static_data, "static_data",
	    "it lies in the program's writable data and holds 43");
}

Finding
heap_rule(const Run &r, const Layout &layout)
{
	const addresses &a = layout.addresses;
	const char *expected = "two different blocks, at least 4 bytes apart, in the heap";
	if (a[heap_1] == a[heap_2])
		return fail("heap", expected, "both " + render::quoted(line_text(heap_1, a[heap_1])),
		    a[heap_1] == 0 ? "both allocations gave the null address: does it allocate at all?"
				   : "the first block was freed before the second was allocated, which then took its place: keep both");
	if (a[heap_2] - a[heap_1] < 4 || a[heap_1] - a[heap_2] < 4)
		return fail("heap", expected, render::quoted(line_text(heap_1, a[heap_1])) + " and " + render::quoted(line_text(heap_2, a[heap_2])),
		    "the blocks overlap: each holds 4 bytes");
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
	return pass("heap");
}

Finding
stack_rule(const Observed &seen, const Run &r, const Layout &layout)
{
	const addresses &a = layout.addresses;
	const char *expected = "two locals in the main thread's stack, the nested one a frame below";
	for (line i : {stack_1, stack_2}) {
		int k = layout.holder[i];
		if (k < 0 || layout.mappings[static_cast<std::size_t>(k)].name != "[stack]")
			return fail("stack", expected, placed(layout, i),
			    "it is not in the main thread's stack: the sample is a local variable of print_stack, run by main's thread");
	}
	std::string both = render::quoted(line_text(stack_1, a[stack_1])) + " and " + render::quoted(line_text(stack_2, a[stack_2]));
	if (a[stack_1] == a[stack_2])
		return fail("stack", expected, "both " + render::quoted(line_text(stack_1, a[stack_1])),
		    "one local for both lines: the second comes from the same frame (a loop, or a call made after the first returned)");
	if (a_write_each(r) && r.watch.writes[stack_1].stack_pointer == r.watch.writes[stack_2].stack_pointer)
		return fail("stack", expected, both + ", both written from one frame (the stack pointer at " +
		    hex(r.watch.writes[stack_1].stack_pointer) + " for both)",
		    "the nested call was folded into the first (inlined, or turned into a jump, by the optimiser): "
		    "keep it a real call, with a frame of its own (__attribute__((noinline)) on print_stack)");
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
	if (apart < 2 * seen.pointer_bits / 8)
		return fail("stack", expected, both + ", " + std::to_string(apart) + " bytes apart",
		    "closer than a frame can be: the two locals share one frame (the nested call was inlined)");
	return pass("stack");
}

} // namespace check
