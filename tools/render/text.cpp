#include "render/text.h"

#include <algorithm>
#include <cstdio>

namespace {

// The length of the UTF-8 sequence that text starts with, or 0 if it does
// not start with a well-formed one.
std::size_t
utf8_sequence(std::string_view text)
{
	auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
	// Reads the first byte unchecked, so text must not be empty; both callers loop only while
	// something is left.
	unsigned char c = byte(0);
	// C0 and C1 could only begin overlong forms, and 80 to BF only continue a sequence, so these
	// give 0 like F5 and above.
	std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
	    : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
	if (length == 0 || length > text.size())
		return 0;
	for (std::size_t i = 1; i < length; ++i)
		if ((byte(i) & 0xC0) != 0x80)
			return 0;
	// no overlong forms, surrogates or code points beyond U+10FFFF
	if ((c == 0xE0 && byte(1) < 0xA0) || (c == 0xED && byte(1) > 0x9F) ||
	    (c == 0xF0 && byte(1) < 0x90) || (c == 0xF4 && byte(1) > 0x8F))
		return 0;
	return length;
}

} // namespace

std::string
printable(std::string_view text)
{
	std::string out;
	while (!text.empty()) {
		std::size_t n = utf8_sequence(text);
		unsigned char c = static_cast<unsigned char>(text[0]);
		if (n == 0 || (n == 1 && (c < 0x20 || c == 0x7F)) ||
		    (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0)) {
			// a byte that is no character, or a control character (C0, DEL, C1)
			char escaped[8];
			(void)std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
			out += escaped;
			// Only the first byte is used up and the rest is judged afresh: C2 85 becomes \xC2,
			// then 85, which starts no sequence, becomes \x85.
			n = 1;
		} else {
			out.append(text.substr(0, n));
		}
		text.remove_prefix(n);
	}
	return out;
}

std::string
xml(std::string_view text)
{
	std::string out;
	for (char c : printable(text)) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		default: out += c;
		}
	}
	return out;
}

std::string
padded(std::string text, std::size_t width, bool right)
{
	// Text that is too wide is kept whole, and the subtraction below cannot wrap.
	if (text.size() >= width)
		return text;
	std::string fill(width - text.size(), ' ');
	return right ? fill + text : text + fill;
}

std::string
hex(std::uint64_t value, const char *format)
{
	char text[24];
	(void)std::snprintf(text, sizeof text, format, value);
	return text;
}

std::string_view
first_bytes(std::string_view text, std::size_t n)
{
	if (n >= text.size())
		return text;
	// text[n] is the first byte left out; while it continues a character, the cut is inside one.
	// For C3 A9 and n = 1 it is A9, so n falls to 0 and the result is empty.
	while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
		--n;
	return text.substr(0, n);
}

std::vector<std::string>
wrapped(std::string_view given, std::size_t width, const std::string &indent)
{
	// Whatever it holds reaches a terminal through printable(), but for
	// the blanks that break no line and the line breaks it was given.
	std::string safe;
	for (std::size_t at = 0; at <= given.size();) {
		std::size_t end = std::min(given.find_first_of("\x1f\n", at), given.size());
		safe += printable(given.substr(at, end - at));
		if (end < given.size())
			safe += given[end];
		at = end + 1;
	}
	std::string_view text = safe;
	std::vector<std::string> out;
	// The blanks it starts with are its first line's indent.
	std::size_t words_from = std::min(text.find_first_not_of(' '), text.size());
	std::string line(text.substr(0, words_from));
	text.remove_prefix(words_from);
	auto fresh = [&] { return line.size() == words_from; };
	auto next_line = [&] {
		out.push_back(line);
		line = indent;
		words_from = indent.size();
	};
	while (!text.empty()) {
		// words between single blanks: more blanks within a line are kept
		std::size_t blank = std::min(text.find(' '), text.size());
		std::string_view word = text.substr(0, blank);
		text.remove_prefix(std::min(blank + 1, text.size()));
		if (!fresh() && line.size() + 1 + word.size() > width)
			next_line();
		else if (!fresh())
			line += ' ';
		while (!word.empty() && line.size() + word.size() > width) {
			std::string_view piece = first_bytes(word, width > line.size() ? width - line.size() : 0);
			if (piece.empty())   // no room: one character all the same
				piece = word.substr(0, std::max<std::size_t>(1, utf8_sequence(word)));
			line += piece;
			word.remove_prefix(piece.size());
			next_line();
		}
		line += word;
	}
	if (!fresh() || out.empty())
		out.push_back(line);
	for (std::string &l : out)
		std::replace(l.begin(), l.end(), '\x1f', ' ');
	return out;
}

std::string
render::quoted(std::string_view text, std::size_t max)
{
	std::string out = "\"";
	// max counts bytes of text, not of the result, where one byte can take four characters.
	for (std::size_t k = 0; k < text.size() && k < max; ++k) {
		unsigned char c = static_cast<unsigned char>(text[k]);
		if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
			out += static_cast<char>(c);
		} else {
			char escaped[8];
			(void)std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
			out += escaped;
		}
	}
	return out + (text.size() > max ? "\"..." : "\"");
}

std::string
human_size(std::uint64_t bytes)
{
	static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
	if (bytes < 1024)
		return std::to_string(bytes) + " bytes";
	double value = static_cast<double>(bytes);
	std::size_t unit = 0;
	// A value that would be shown as 1024.0 of one unit is 1.0 of the next.
	while (value >= 1023.95 && unit + 1 < std::size(units)) {
		// 1048575 bytes come to 1023.999 KiB, so they are divided once more and shown as 1.0 MiB.
		value /= 1024;
		++unit;
	}
	char text[32];
	(void)std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
	return text;
}

std::string
hex_range(std::uint64_t start, std::uint64_t end)
{
	return hex(start, "%" PRIx64) + "-" + hex(end, "%" PRIx64);
}

std::string
signed_distance(std::uint64_t a, std::uint64_t b)
{
	std::uint64_t size = b >= a ? b - a : a - b;
	return (b >= a ? "+" : "-") + hex(size) + " (" + human_size(size) + ")";
}

std::string
cut(std::string_view text, std::size_t size, bool keep_end)
{
	if (text.size() <= size)
		return std::string(text);
	auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
	if (keep_end) {
		// The start moves forward to a character's first byte, so less than size may be kept; the
		// mark comes on top of size.
		std::size_t from = text.size() - size;
		while (from < text.size() && continues(from))
			++from;
		return "…" + std::string(text.substr(from));
	}
	while (size > 0 && continues(size))
		--size;
	return std::string(text.substr(0, size)) + "…";
}

std::string
seconds(double value)
{
	char text[32];
	(void)std::snprintf(text, sizeof text, "%g", value);
	return text;
}
