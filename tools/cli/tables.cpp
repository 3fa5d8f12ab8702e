// The usage line and --help, made from the table of options.
#include "tables.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "render/text.h"

namespace cli {

// Gathers the bracketed parts in three passes over the rows (bundled letters, letters with a
// value, long names alone), then wraps them; an option with a letter appears by that letter only.
std::string
usage()
{
	std::string letters;
	std::vector<std::string> parts;
	for (const Option_row &o : option_rows)
		if (o.letter != 0 && o.value == nullptr)
			letters += o.letter;
	// Orders letters regardless of case, a small one before its capital, so c, j, h and V give
	// [-chjV]; plain byte order would put V first.
	std::sort(letters.begin(), letters.end(), [](char a, char b) {
		return std::tolower(a) != std::tolower(b) ? std::tolower(a) < std::tolower(b) : a > b;
	});
	parts.push_back("[-" + letters + "]");
	std::vector<const Option_row *> valued;
	for (const Option_row &o : option_rows)
		if (o.letter != 0 && o.value != nullptr)
			valued.push_back(&o);
	std::sort(valued.begin(), valued.end(), [](const Option_row *a, const Option_row *b) { return a->letter < b->letter; });
	for (const Option_row *o : valued)
		parts.push_back(std::string("[-") + o->letter + " " + o->value + "]");
	for (const Option_row &o : option_rows)
		if (o.letter == 0)
			parts.push_back(std::string("[--") + o.name + (o.value ? std::string(" ") + o.value : "") + "]");
	parts.push_back("[--]");
	parts.push_back("[PROGRAM [ARG...]]");
	const std::string start = "usage: address_layout";
	std::string text, line = start;
	for (const std::string &part : parts) {
		// The 1 is the blank before the part. A line of exactly 80 columns still fits, and a part
		// is never split; the next line starts with 21 blanks, the width of start, so its parts
		// stand under the first.
		if (line.size() + 1 + part.size() > 80) {
			text += line + "\n";
			line = std::string(start.size(), ' ');
		}
		line += " " + part;
	}
	// The loop stores a line only when the next part overflows it, so the last one is added here.
	return text + line + "\n";
}

std::string
help_text()
{
	std::string text = usage() + "\n"
	    "Runs PROGRAM (by default the address_report beside this tool), stops it as\n"
	    "it is about to exit, and shows where each line of its report lies in the\n"
	    "kernel's map of that process. What follows PROGRAM is its arguments (but\n"
	    "with --check, which takes several programs, and --compare, which takes two).\n\n";
	for (const Option_row &o : option_rows) {
		// Three blanks stand in for a missing "-s,", which keeps the long names in one column.
		std::string left = std::string("  ") + (o.letter ? std::string("-") + o.letter + "," : "   ") + " --" +
		    o.name + (o.value ? std::string(" ") + o.value : "");
		std::string words = o.help;
		std::size_t at = 0;
		bool first = true;
		// "--gradescope FILE" makes left 23 wide and just fits; "--only-failed RESULTS" makes it
		// 27 and gets a line of its own.
		if (left.size() + 2 > 25) {   // no room for two blanks and its words beside it: they go under it
			text += left + "\n";
			first = false;
		}
		// With <=, a row whose help is empty still prints its name; after the last line, at is
		// size + 1 and the loop ends.
		for (; at <= words.size(); first = false) {
			std::size_t end = std::min(words.find('\n', at), words.size());
			text += (first ? padded(left, 25) : std::string(25, ' ')) + words.substr(at, end - at) + "\n";
			at = end + 1;
		}
	}
	return text + "\n"
	    "Exit status: 0 done, 1 the program or its report failed (with --check: a\n"
	    "rule failed for some program, or with --strict was skipped; with --rule,\n"
	    "one of the rules named), 2 usage, 3 with --check: a helper of this tool's\n"
	    "own is broken (reinstall it).\n"
	    "SIGINT, SIGTERM or SIGHUP end the program and then this tool, by the same\n"
	    "signal.\n";
}

} // namespace cli
