// The words that the study's findings and its printers share: how a figure,
// a distance, a list and a row's mappings are written, and the lines above
// the figures. Internal to the study.
#ifndef STUDY_WORDS_H
#define STUDY_WORDS_H

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "modes/study/study.h"
#include "render/text.h"

namespace study {

// The width of the study's text: a projector's, or a terminal's of 100.
constexpr std::size_t columns = line_columns;

// Fewer repeats than this say nothing about the positions.
constexpr std::size_t handful = 10;

template <typename... T>
std::string
format(const char *form, T... args)
{
	int n = std::snprintf(nullptr, 0, form, args...);
	std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
	(void)std::snprintf(out.data(), out.size() + 1, form, args...);
	return out;
}

// An address as the study's text shows it: at least eight digits.
inline std::string
address_text(std::uint64_t value)
{
	return hex(value, "0x%08" PRIX64);
}

// A difference modulo 2^bits as a signed number, the top bit of its width
// the sign: "+0x2FA8", "-0x20".
std::string signed_hex(std::uint64_t value, unsigned bits);

// A number of bits: "12.5".
std::string bits_text(double bits);

// text with the study's names of more than one word ("HEAP 1", "C library")
// kept on one line when it is wrapped.
std::string kept_together(std::string text);

// text wrapped to the study's width, the names kept together.
std::vector<std::string> study_lines(const std::string &text, const std::string &indent = "");

bool moves(const Row &r);

// "a, b and c"
std::string listed(const std::vector<std::string> &names, const char *last = " and ");

// The mappings that held a line, the most usual first, with their runs
// where there was more than one.
std::string lies_in_text(const Row &r);

// What is said for a row that no run has.
std::string absent_text(const Study &s);

std::size_t failed_runs(const Study &s);

// The lines above the figures: what was run, where, and how often.
std::vector<std::string> header(const Study &s);

// A note where a figure was estimated from a sample of the values, or "".
std::string sampled_note(const Study &s);

// The figure a row's table shows first: the conservative one. The
// collision range's low end where the values fill their span evenly (it
// assumes equally likely positions), or the most-common-value min-entropy
// if that is higher or they do not; never the span alone, nor more.
struct Headline {
	double bits = 0;
	const char *from = "";   // "min-entropy", "collision bound"
};
Headline headline(const Spread &v);

// What the kernel's settings, as read, let a row have: bits, and from
// what; nullopt where they do not say (an unknown setting, a line of the
// program's own, a machine whose stack and brk ranges are not known here).
struct Expected {
	std::optional<double> bits;
	std::string from;
	bool mmap = false;   // from the mmap base: page-aligned, mmap_rnd_bits of them
};
Expected expected(const Study &s, std::size_t row);

// What the figures say, in words: made once, by make_study.
std::vector<std::string> findings(const Study &s);

} // namespace study

#endif
