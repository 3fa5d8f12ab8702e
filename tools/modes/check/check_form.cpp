// The form of a report, as the rules read it: strictly, to say the first
// thing wrong with it and its likely cause, and leniently, to get at the
// addresses of a report whose form is wrong.
#include "modes/check/check_rules.h"

#include <cctype>
#include <charconv>

namespace check {

namespace {

using namespace report;

// Shared by label_fault and form_fault, so that a misplaced line and a missing one are explained
// in the same words.
const char order[] = "the lines are TEXT, STATIC DATA, HEAP, HEAP, STACK, STACK, in that order";

bool
hex_digit(char c)
{
	// The cast matters: a plain char may be negative, and isxdigit is undefined for negative
	// values other than EOF. The other character tests and toupper here cast for the same reason.
	return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool
starts_with(std::string_view text, std::string_view prefix)
{
	// substr stops at the end of text, so a text shorter than prefix compares unequal instead of
	// being read past its end.
	return text.substr(0, prefix.size()) == prefix;
}

std::string
upper(std::string_view text)
{
	std::string up(text);
	for (char &c : up)
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	return up;
}

// What is wrong with one line's address part, digits being what follows
// its label's "0x"; "" for nothing.
std::string
digits_fault(std::string_view digits, unsigned bits)
{
	// The likely causes are tested before the digits are counted. Left to the scan below,
	// "0000ABCD\r" would be reported merely as something after the digits.
	if (!digits.empty() && digits.back() == '\r')
		return "a carriage return ends the line: a line ends with \\n alone (\\r\\n is a Windows line end)";
	if (!digits.empty() && (digits[0] == ' ' || digits[0] == '\t'))
		return "a blank between 0x and the digits: they follow 0x directly (a field width such as %8X, or %16p, pads with blanks)";
	// This has to come before the scan: in "0x5581ABCD" the scan would take the 0 as a digit, stop
	// at the x and blame what follows.
	if (starts_with(upper(digits), "0X"))
		return "a second 0x: the label already ends with 0x, and %#X or %p adds another";
	if (digits == "(nil)")
		return "printf's %p writes (nil) for a null pointer: write the address as a number (\"%08\" PRIXPTR)";
	if (digits.empty())
		return "no digits after 0x";
	std::size_t n = 0;
	bool lower = false;
	// The scan stops at the first character that is not hexadecimal, so n is the length of the
	// leading run of digits and n < digits.size() means something follows it.
	for (; n < digits.size() && hex_digit(digits[n]); ++n)
		if (std::islower(static_cast<unsigned char>(digits[n])) != 0)
			lower = true;
	// Case is reported before length or trailing text: "55ab" is told of its lower-case digits,
	// not that it is too short.
	if (lower)
		return "lower-case digits: the letters of the hexadecimal are upper case (%X, PRIXPTR), not %x or %p";
	if (n == 0)
		return "no hexadecimal digits after 0x";
	if (n < digits.size())
		return digits.find_first_not_of(" \t", n) == std::string_view::npos
		    ? "a blank after the digits: nothing comes between the digits and the newline"
		    : "something after the digits: nothing comes between the digits and the newline";
	if (n < 8)
		return "fewer than 8 digits: the address is padded with zeros to 8 digits (\"%08\" PRIXPTR)";
	if (bits == 32 && n > 8)
		return "more than 8 digits for a 32-bit address: it takes exactly 8";
	if (n > 16)
		return "more digits than a 64-bit address has";
	// With 64 bits, 8 digits or 16 may begin with zero, but 9 to 15 may not: "5581ABCD1234"
	// passes, while "005581ABCD12", also 12 digits, is padded to a width that is not allowed.
	if (n > 8 && n < 16 && digits[0] == '0')
		return "a leading zero beyond 8 digits: pad to 8 digits, or to exactly 16, not between";
	return "";
}

// What is wrong with a line whose label is not as it should be.
std::string
label_fault(std::string_view line, std::size_t i)
{
	std::string label = std::string(labels[i]) + ": 0x";
	if (!line.empty() && (line[0] == ' ' || line[0] == '\t'))
		return "a blank before the label: each line starts with its label";
	// Equality here means line is at least as long as label, so the index below is in range. The
	// caller has already ruled out an exact match, so the two differ in case; the X is looked at
	// first, and "text: 0X" is told of that.
	if (upper(line.substr(0, label.size())) == upper(label))
		return line[label.size() - 1] == 'X' ? "0X: the label ends with 0x, x in lower case"
						     : "the label is not in upper case: it is written exactly \"" + label + "\"";
	std::string colon = std::string(labels[i]) + ":";
	// From here the label and its colon are right, and the fault lies between the colon and the
	// digits.
	if (starts_with(line, colon)) {
		std::string_view rest = line.substr(colon.size());
		if (starts_with(upper(rest), "0X"))
			return "no blank between the colon and 0x: one blank, exactly";
		if (starts_with(rest, " ") || starts_with(rest, "\t"))
			return "a blank too many before 0x: one blank, exactly, between the colon and 0x";
		return "no 0x after the label: it is written exactly \"" + label + "\"";
	}
	for (std::size_t k = 0; k < lines; ++k)
		if (starts_with(line, std::string(labels[k]) + ":") && k != i)
			return std::string("a ") + labels[k] + " line where the " + labels[i] + " line was expected: " + order;
	return std::string("the label is written exactly \"") + label + "\": " + order;
}

} // namespace

// The first thing wrong with the form of out, from a program whose pointers
// have bits bits; nothing if it is a report in its exact form.
std::optional<Fault>
form_fault(std::string_view out, unsigned bits)
{
	if (out.empty())
		return Fault{"six lines", "nothing", "it wrote nothing to its standard output"};
	if (out.size() > max_bytes)
		return Fault{"six lines", "more than " + std::to_string(max_bytes) + " bytes", "it writes far more than six lines"};
	std::size_t at = 0;
	for (std::size_t i = 0; i < lines; ++i) {
		std::string where = "line " + std::to_string(i + 1);
		if (at == out.size())
			return Fault{"six lines", std::to_string(i) + " lines", std::string("a line is missing: ") + order};
		std::size_t end = out.find('\n', at);
		std::string_view line = out.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
		if (end == std::string_view::npos)
			return Fault{where + " ended by a newline", render::quoted(line, 80), "the last line needs its newline too"};
		at = end + 1;
		std::string label = std::string(labels[i]) + ": 0x";
		std::string expected = where + ": \"" + label + "\", then the address in upper-case hexadecimal, then a newline";
		std::string came = render::quoted(out.substr(end - line.size(), line.size() + 1), 80);
		if (!starts_with(line, label)) {
			// A line before the six (a title?), the report whole after
			// it: the line is the fault, not the label.
			if (i == 0 && !form_fault(out.substr(at), bits))
				return Fault{expected, came, "a line that is not one of the six, before them (a title?): the program "
				    "writes its six lines and nothing else"};
			return Fault{expected, came, label_fault(line, i)};
		}
		if (std::string why = digits_fault(line.substr(label.size()), bits); !why.empty())
			return Fault{expected, came, why};
	}
	if (at < out.size())
		return Fault{"nothing after the sixth line", render::quoted(out.substr(at), 80), "it writes more than the six lines"};
	return std::nullopt;
}

// Reads the addresses by position, forgiving case, blanks, repeated prefixes and one wrong label.
// Lines are stored in a as they are read, so after false it may be partly filled and must not be
// used.
bool
lenient(std::string_view out, addresses &a)
{
	if (out.size() > max_bytes)
		return false;
	// One line whose label is wrong is read for its address all the same,
	// by its place, so that the rest can be judged.
	bool one_wrong = false;
	for (std::size_t i = 0; i < lines; ++i) {
		std::size_t end = out.find('\n');
		if (end == std::string_view::npos)
			return false;
		std::string_view line = out.substr(0, end);
		out.remove_prefix(end + 1);
		std::string label = upper(std::string(labels[i]) + ":");
		std::size_t at = line.find_first_not_of(" \t");
		if (at == std::string_view::npos)
			return false;
		if (upper(line.substr(at, label.size())) == label) {
			line.remove_prefix(at + label.size());
		} else {
			std::size_t colon = line.find(':');
			bool another = false;
			// A line that carries another line's label is refused rather than read by its place:
			// with TEXT and HEAP swapped, the addresses would be judged by the wrong rules.
			for (std::size_t k = 0; k < lines; ++k)
				another = another || upper(line.substr(at)).rfind(upper(std::string(labels[k]) + ":"), 0) == 0;
			if (one_wrong || another || colon == std::string_view::npos)
				return false;
			one_wrong = true;
			line.remove_prefix(colon + 1);
		}
		// from_chars with base 16 accepts neither leading blanks nor 0x, so both are stripped
		// here, up to three times over: " 0x0x5581" becomes "5581". The min turns npos, from a
		// line that is all blanks, into the line's length.
		for (int prefixes = 0; prefixes < 3; ++prefixes) {
			line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
			if (upper(line.substr(0, 2)) == "0X")
				line.remove_prefix(2);
		}
		if (line == "(nil)" || line == "(nil)\r") {
			a[i] = 0;
			continue;
		}
		auto [end_of_number, error] = std::from_chars(line.data(), line.data() + line.size(), a[i], 16);
		// Blanks and a carriage return may follow the number; other text, no digits, or a number
		// too large for its type makes the whole report unreadable.
		if (error != std::errc() ||
		    std::string_view(end_of_number, static_cast<std::size_t>(line.data() + line.size() - end_of_number))
			    .find_first_not_of(" \t\r") != std::string_view::npos)
			return false;
	}
	return out.empty();
}

} // namespace check
