// What the kernel's settings let each row of a study have, and the figure
// that the table shows first. The ranges of the stack and of brk are
// Linux's for x86-64 (arch/x86/include/asm/elf.h and arch/x86/kernel/process.c):
// the stack's top moves by STACK_RND_MASK pages (0x3fffff, 22 bits; 0x7ff,
// 11 bits, for a 32-bit process), its pointer below that by up to 8 KiB in
// 16-byte steps (arch_align_stack), and brk starts up to 32 MiB (2^13
// pages) above the end of the executable's data, or, for a 64-bit process
// from Linux 6.9 on, up to 1 GiB (2^18 pages).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "modes/study/words.h"

namespace study {

namespace {

// log2 of the positions of a sum of two even draws, of 2^a and 2^b
// positions: about the larger, and a little more.
double
summed(double a, double b)
{
	return std::log2(std::exp2(a) + std::exp2(b));
}

// Whether a release ("6.12.1-amd64") is major.minor or later.
bool
at_least(const std::string &release, int major, int minor)
{
	int a = 0, b = 0;
	if (std::sscanf(release.c_str(), "%d.%d", &a, &b) != 2)
		return false;
	return a > major || (a == major && b >= minor);
}

} // namespace

Headline
headline(const Spread &v)
{
	Headline h{v.min_entropy.bits, "min-entropy"};
	const bool even = v.uniformity.degrees == 0 || (v.uniformity.p >= uniformity_level && v.failing_bits.empty());
	if (even && v.collision_low && *v.collision_low > h.bits)
		h = {*v.collision_low, "collision bound"};
	// No figure has more positions than the span holds.
	h.bits = std::min(h.bits, v.span_bits);
	return h;
}

Expected
expected(const Study &s, std::size_t row)
{
	Expected e;
	const Kernel &k = s.kernel;
	const bool six = s.subject.labels.empty();
	if (!six && row < s.line_rows)
		return e;   // a line of the program's own: nothing says where it should be
	if (s.randomisation_off) {
		e.bits = 0;
		e.from = k.no_randomize ? "the personality's ADDR_NO_RANDOMIZE" : "randomize_va_space 0";
		return e;
	}
	const bool compat = s.pointer_bits == 32;
	const std::optional<int> rnd = compat ? k.mmap_rnd_compat_bits : k.mmap_rnd_bits;
	const std::string rnd_name = compat ? "mmap_rnd_compat_bits" : "mmap_rnd_bits";
	const bool x86 = k.machine == "x86_64";
	const double stack_pages = compat ? 11 : 22;
	const bool brk_moves = k.randomize_va_space.value_or(2) >= 2;
	// An executable that is not position-independent stays where its file
	// says, and its brk heap moves by brk's gap alone.
	// (A program's own lines tell it by a TEXT line, as they tell whose map
	// it is.)
	bool fixed_executable = false;
	for (std::size_t i = 0; i < s.line_rows && i < s.rows.size(); ++i) {
		const Row &r = s.rows[i];
		if ((six ? i == report::text : r.name == "TEXT" || r.name == "TEXT 1") && r.present > 1)
			fixed_executable = r.spread.distinct == 1;
	}
	// No loader in any map read: a static executable.
	const bool static_pie = !fixed_executable && s.mapped > 0 && s.libraries_seen[loader].path.empty();
	auto mmap_base = [&](const char *what) {
		if (!rnd)
			return;
		e.bits = *rnd;
		e.mmap = true;
		e.from = rnd_name + " " + std::to_string(*rnd) + ": " + what;
	};
	auto brk = [&]() {
		if (!rnd || !x86)
			return;
		const bool wide = !compat && at_least(k.release, 6, 9);
		const std::string gap = !brk_moves ? std::string("brk's start is not moved (randomize_va_space 1)")
		    : wide ? std::string("brk's start up to 1 GiB (18 bits of pages) above its data")
		           : std::string("brk's start up to 32 MiB (13 bits of pages) above its data");
		if (fixed_executable) {
			e.bits = brk_moves ? (wide ? 18 : 13) : 0;
			e.from = "an executable loaded where its file says; " + gap;
			return;
		}
		// A position-independent executable with no loader (static PIE)
		// has its brk moved out of its own way, to a base of its own: the
		// heap moves by brk's gap alone.
		if (static_pie) {
			e.bits = brk_moves ? (wide ? 18 : 13) : 0;
			e.from = "a static position-independent executable, whose brk starts at a base of its own; " + gap;
			return;
		}
		e.bits = brk_moves ? summed(*rnd, wide ? 18 : 13) : *rnd;
		e.from = rnd_name + " " + std::to_string(*rnd) + " of the executable's base" + (brk_moves ? ", and " : "; ") + gap;
	};
	auto stack = [&](bool shifted) {
		if (!x86)
			return;
		const std::string pages = format("the stack's top, %.0f bits of pages", stack_pages);
		e.bits = shifted ? summed(stack_pages + 8, 9) : stack_pages;
		e.from = shifted ? pages + ", and the stack pointer's shift below it, up to 8 KiB in 16-byte steps" : pages;
	};
	if (row < s.line_rows) {
		const Row &r = s.rows[row];
		switch (report::line(row)) {
		case report::text:
		case report::static_data:
			if (fixed_executable) {
				e.bits = 0;
				e.from = "an executable that is not position-independent, loaded where its file says";
			} else {
				mmap_base("a position-independent executable's base");
			}
			break;
		case report::heap_1:
		case report::heap_2: {
			const auto in_heap = r.lies_in.find("[heap]");
			if (s.mapped > 0 && (in_heap == r.lies_in.end() || in_heap->second * 2 < s.mapped))
				mmap_base("a block the allocator took from mmap");
			else
				brk();
			break;
		}
		default:
			stack(true);
		}
		return e;
	}
	switch (place(row - s.line_rows)) {
	case c_library:
	case loader:
	case vdso:
	case first_anonymous:
		mmap_base("the mmap base");
		break;
	case start_brk:
		brk();
		break;
	default:
		stack(false);
	}
	return e;
}

} // namespace study
