/*
 * Checks a program's output against a strict line form and takes the addresses from it. parse()
 * demands fixed labels in a fixed order with padded upper-case digits, while parse_any() accepts
 * other labels and either case. Both go through the text line by line, return a message at the
 * first fault and return an empty string on success. line_text() writes what parse() reads, so the
 * two must change together.
 */
#include "report/report_form.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace report {

namespace {

bool
upper_hex(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

std::string
parse(std::string_view raw, addresses &out, std::string_view line_end, std::size_t pointer_bytes)
{
	// out is filled as the lines are read, so after a failure it may hold some new addresses; it
	// counts only when "" is returned.
	std::size_t i = 0;
	while (!raw.empty()) {
		std::size_t end = raw.find(line_end);
		std::string_view text = raw.substr(0, end);
		std::string where = "line " + std::to_string(i + 1);
		// Must come before labels[i] is read, which would be past the table here.
		if (i == lines)
			return "more than " + std::to_string(lines) + " lines: " + where + " is " + render::quoted(text);
		if (end == std::string_view::npos)
			return where + " is not ended by " + render::quoted(line_end) + ": " + render::quoted(text);
		std::string label = std::string(labels[i]) + ": 0x";
		if (text.substr(0, label.size()) != label)
			return where + " is not " + labels[i] + ": " + render::quoted(text);
		std::string_view digits = text.substr(label.size());
		std::size_t hex = 0;
		while (hex < digits.size() && upper_hex(digits[hex]))
			++hex;
		if (hex == 0 || hex < digits.size())
			return where + " has no address in upper-case hexadecimal: " + render::quoted(text);
		// Two digits make a byte, so a 4-byte pointer allows 8. The bound also keeps the number
		// within 64 bits, which is why the result of from_chars can be ignored.
		if (hex > 2 * std::min(pointer_bytes, sizeof out[i]))
			return where + " is wider than a pointer: " + render::quoted(text);
		// Zeros may only fill up to 8 digits: 00001000 passes, 1000 and 000001000 do not.
		if (hex < 8 || (hex > 8 && digits[0] == '0'))
			return where + " is not padded to exactly 8 digits: " + render::quoted(text);
		(void)std::from_chars(digits.data(), digits.data() + hex, out[i], 16);
		raw.remove_prefix(end + line_end.size());
		++i;
	}
	// Only too few lines get here, among them empty input with 0.
	if (i != lines)
		return std::to_string(i) + " lines instead of " + std::to_string(lines);
	return "";
}

std::string
parse_any(std::string_view raw, std::vector<Line> &out, std::string_view line_end, std::size_t pointer_bytes)
{
	// Lines gather here and reach out only once all have passed, so a failure leaves out empty.
	std::vector<Line> read;
	out.clear();
	if (raw.size() > max_bytes)
		return "more than " + std::to_string(max_bytes) + " bytes of output";
	if (raw.empty())
		return "no line of the form LABEL: 0xHEX";
	const std::string_view mark = ": 0x";
	// Short, for a message that quotes a line of any bytes.
	auto quote = [](std::string_view text) { return render::quoted(text, 24); };
	for (std::size_t i = 0; !raw.empty(); ++i) {
		std::size_t end = raw.find(line_end);
		std::string_view text = raw.substr(0, end);
		std::string where = "line " + std::to_string(i + 1);
		if (i == max_lines)
			return "more than " + std::to_string(max_lines) + " lines: " + where + " is " + quote(text);
		if (end == std::string_view::npos)
			return where + " is not ended by " + quote(line_end) + ": " + quote(text);
		// The first mark ends the label; a second one lands among the digits and is refused there.
		std::size_t at = text.find(mark);
		if (at == std::string_view::npos)
			return where + " is not of the form LABEL: 0xHEX: " + quote(text);
		std::string_view label = text.substr(0, at), digits = text.substr(at + mark.size());
		if (label.empty())
			return where + " has no label: " + quote(text);
		if (label.size() > max_label)
			return where + "'s label is longer than " + std::to_string(max_label) + " characters: " +
			    quote(text);
		// Where char is signed, bytes from 0x80 up are negative and fail the first test; elsewhere
		// they fail the second.
		for (char c : label)
			if (c < 0x20 || c > 0x7e || c == ':')
				return where + "'s label has a character that is not printable ASCII, or a colon: " +
				    quote(text);
		if (label.front() == ' ' || label.back() == ' ')
			return where + "'s label begins or ends with a blank: " + quote(text);
		// Only letters set these, so 1234 has no case and passes, while Ab sets both and is
		// refused.
		bool upper = false, lower = false;
		std::size_t hex = 0;
		for (; hex < digits.size(); ++hex) {
			char c = digits[hex];
			upper |= c >= 'A' && c <= 'F';
			lower |= c >= 'a' && c <= 'f';
			if (!upper_hex(c) && !(c >= 'a' && c <= 'f'))
				break;
		}
		if (hex == 0 || hex < digits.size())
			return where + " has no address in hexadecimal after its label: " + quote(text);
		if (upper && lower)
			return where + " has an address in both upper-case and lower-case: " + quote(text);
		if (hex > 2 * std::min(pointer_bytes, sizeof(std::uint64_t)))
			return where + " is wider than a pointer: " + quote(text);
		// Label and text are copied, as the views end with the caller's buffer.
		Line line{std::string(label), 0, std::string(text)};
		(void)std::from_chars(digits.data(), digits.data() + hex, line.address, 16);
		read.push_back(std::move(line));
		raw.remove_prefix(end + line_end.size());
	}
	out = std::move(read);
	return "";
}

std::string
line_text(line i, std::uint64_t address)
{
	char digits[24];
	(void)std::snprintf(digits, sizeof digits, "%08" PRIX64, address);
	return std::string(labels[i]) + ": 0x" + digits;
}

} // namespace report
