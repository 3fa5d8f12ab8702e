/*
 * Holds a table with a row for each map-changing call, and the functions its rows point to: one
 * kind words the call from its arguments, the other lists the address ranges it touched. Both
 * public functions look the row up by name and go through its pointers, either of which may be
 * null. To support another call, add a row.
 */
#include "modes/steps/map_calls.h"

#include <algorithm>

#include "render/text.h"

namespace steps {

namespace {

// PROT_READ, PROT_WRITE and PROT_EXEC, which are these bits on every
// architecture Linux has.
std::string
protection(std::uint64_t prot)
{
	// A prot of 5 gives "r-x".
	std::string p = "---";
	if (prot & 1)
		p[0] = 'r';
	if (prot & 2)
		p[1] = 'w';
	if (prot & 4)
		p[2] = 'x';
	return p;
}

// The smaller is taken from the larger, as the values are unsigned; equal ones give a "+".
std::string
signed_size(std::uint64_t from, std::uint64_t to)
{
	return (to >= from ? "+" : "-") + human_size(to >= from ? to - from : from - to);
}

// [from, from + length) rounded out to pages, at least a page; nothing
// where it wraps.
void
add(std::vector<Stretch> &out, std::uint64_t from, std::uint64_t length, std::uint64_t page)
{
	// The masks need page to be a power of two. With pages of 4096, 0x10 bytes from 0x1234 become
	// [0x1000, 0x2000).
	std::uint64_t lo = from & ~(page - 1), hi = from + length;
	if (hi < from)
		return;
	hi = (hi + page - 1) & ~(page - 1);
	// A length of 0 at a page's start would leave hi equal to lo; the maximum makes it one page.
	out.emplace_back(lo, std::max(hi, lo + page));
}

std::string
shown_brk(std::string_view, const Syscall &syscall, const Call_context &c)
{
	// An address of 0 only asks where the break is, so no change of size is shown.
	std::uint64_t to = syscall.args[0];
	if (to == 0)
		return "brk(0)";
	return "brk(" + (c.break_known ? signed_size(c.break_before, to) : hex(to)) + ")";
}

std::string
shown_length(std::string_view name, const Syscall &syscall, const Call_context &)
{
	return std::string(name) + "(" + human_size(syscall.args[1]) + ")";
}

std::string
shown_resize(std::string_view name, const Syscall &syscall, const Call_context &)
{
	return std::string(name) + "(" + human_size(syscall.args[1]) + " to " + human_size(syscall.args[2]) + ")";
}

std::string
shown_protection(std::string_view name, const Syscall &syscall, const Call_context &)
{
	return std::string(name) + "(" + human_size(syscall.args[1]) + ", " + protection(syscall.args[2]) + ")";
}

// Between the break before and the one it gave.
void
changed_break(const Syscall &syscall, const Call_context &c, std::vector<Stretch> &out)
{
	if (!c.break_known)
		return;
	std::uint64_t result = static_cast<std::uint64_t>(syscall.result);
	// The break may move either way. Where it stayed, the length is 0 and add() still gives one
	// page.
	std::uint64_t lo = std::min(c.break_before, result), hi = std::max(c.break_before, result);
	add(out, lo, hi - lo, c.page);
}

// What it gave, of the length asked.
void
changed_mapped(const Syscall &syscall, const Call_context &c, std::vector<Stretch> &out)
{
	// After a failure the result is an error, not an address.
	if (!syscall.failed)
		add(out, static_cast<std::uint64_t>(syscall.result), syscall.args[1], c.page);
}

// The stretch its first two arguments name, whether or not it failed.
void
changed_named(const Syscall &syscall, const Call_context &c, std::vector<Stretch> &out)
{
	// The result is not consulted because an mprotect that fails part way may already have changed
	// some pages.
	add(out, syscall.args[0], syscall.args[1], c.page);
}

// Where it was and, once moved, where it went.
void
changed_moved(const Syscall &syscall, const Call_context &c, std::vector<Stretch> &out)
{
	add(out, syscall.args[0], syscall.args[1], c.page);
	// A mapping resized in place gives two stretches that overlap; they are not joined.
	if (!syscall.failed)
		add(out, static_cast<std::uint64_t>(syscall.result), syscall.args[2], c.page);
}

} // namespace

const std::vector<Map_call_row> &
map_call_rows()
{
	// Built at the first call and never changed, so pointers to its rows stay valid.
	static const std::vector<Map_call_row> rows = {
	    {"brk", shown_brk, changed_break},
	    {"mmap", shown_length, changed_mapped},
	    {"mmap2", shown_length, changed_mapped},
	    {"munmap", shown_length, changed_named},
	    {"mremap", shown_resize, changed_moved},
	    {"mprotect", shown_protection, changed_named},
	    {"pkey_mprotect", nullptr, changed_named},
	    {"shmat", nullptr, nullptr},
	    {"shmdt", nullptr, nullptr},
	};
	return rows;
}

const Map_call_row *
map_call_row(std::string_view name)
{
	for (const Map_call_row &row : map_call_rows())
		if (row.name == name)
			return &row;
	return nullptr;
}

std::string
shown_map_call(std::string_view name, const Syscall &syscall, const Call_context &context)
{
	const Map_call_row *row = map_call_row(name);
	// No row and a row without a display end alike, in the bare name.
	return row != nullptr && row->shown != nullptr ? row->shown(name, syscall, context) : std::string(name);
}

// An empty result does not say that nothing changed: it also comes from a call without a row, a
// row without a decoder, a brk whose earlier break is not known, or a range that wraps.
std::vector<Stretch>
stretches_of(std::string_view name, const Syscall &syscall, const Call_context &context)
{
	std::vector<Stretch> out;
	const Map_call_row *row = map_call_row(name);
	if (row != nullptr && row->changed != nullptr)
		row->changed(syscall, context, out);
	return out;
}

} // namespace steps
