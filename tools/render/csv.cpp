/*
 * Each value is escaped on its own by field(), then joined with commas by row().
 */
#include "render/csv.h"

namespace render::csv {

std::string
field(std::string text)
{
	if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
		text = "'" + text;
	// Tested after the apostrophe goes in, so that it lands inside the quotes: =A,B becomes
	// "'=A,B".
	if (text.find_first_of(",\"\r\n") == std::string::npos)
		return text;
	std::string quoted = "\"";
	for (char ch : text)
		quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
	return quoted + "\"";
}

std::string
row(const std::vector<std::string> &fields)
{
	std::string out;
	for (std::size_t k = 0; k < fields.size(); ++k)
		out += (k > 0 ? "," : "") + field(fields[k]);
	// With no fields, this is a bare CR LF.
	return out + "\r\n";
}

} // namespace render::csv
