// libFuzzer target: the report parser and the reader of a program's own
// lines, on any bytes. What each takes, it must be able to write back
// exactly as it read it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "report/report_form.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view raw(reinterpret_cast<const char *>(data), size);
	std::vector<report::Line> own;
	std::string why_any = report::parse_any(raw, own);
	if (why_any.size() > 200)
		std::abort();
	std::string any_again;
	for (const report::Line &line : own)
		any_again += line.text + "\n";
	if (why_any.empty() && any_again != raw)
		std::abort();
	report::addresses addresses;
	std::string why = report::parse(raw, addresses);
	if (!why.empty()) {
		if (why.size() > 200)
			std::abort();   // a message quotes a short piece only
		return 0;
	}
	std::string again;
	for (std::size_t i = 0; i < report::lines; ++i)
		again += report::line_text(static_cast<report::line>(i), addresses[i]) + "\n";
	if (again != raw)
		std::abort();
	return 0;
}
