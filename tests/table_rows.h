// How the tests read address_layout's table back: its lines, each line's
// width on a terminal, and the row of each line of the report with the name
// that did not fit on it joined back on.
#ifndef TABLE_ROWS_H
#define TABLE_ROWS_H

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string>
lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// Columns on a terminal: one to a character of UTF-8.
inline std::size_t
columns(const std::string &line)
{
	std::size_t n = 0;
	for (char c : line)
		n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
	return n;
}

// Whether a line of the table is part of a line's explanation: its first
// line starts with "    = ", the ones after it with six blanks or more.
inline bool
explaining(const std::string &line, bool &within)
{
	if (line.rfind("    = ", 0) == 0)
		within = true;
	else if (line.rfind("      ", 0) != 0)
		within = false;
	return within;
}

// The rows from the one of the first line of the report to the blank line
// after the last: a row starts at the left margin; a name that did not fit
// follows on lines indented by four, which are joined to it; the steps from
// one line to the next, and the explanations, are left out.
inline std::vector<std::string>
table_rows(const std::string &table)
{
	std::vector<std::string> rows;
	std::vector<std::string> lines = lines_of(table);
	bool continued = false, within = false;
	for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
		const std::string &line = lines[i];
		if (explaining(line, within))
			continue;
		const std::string to_next = " to the next line";
		bool step = (line.rfind("    +", 0) == 0 || line.rfind("    -", 0) == 0) && line.size() > to_next.size() &&
		    line.compare(line.size() - to_next.size(), to_next.size(), to_next) == 0;
		if (step)
			continue;
		if (line.rfind("    ", 0) == 0 && !rows.empty()) {
			// the first piece of the name after a blank, the rest run on
			rows.back() += (continued ? "" : " ") + line.substr(4);
			continued = true;
		} else {
			rows.push_back(line);
			continued = false;
		}
	}
	return rows;
}

#endif
