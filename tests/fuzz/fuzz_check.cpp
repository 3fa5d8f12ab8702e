// libFuzzer target: the checker's rules, on whatever a program might write.
// The input is what it wrote, a NUL byte, then the map it had as it exited;
// each line it wrote left in a write of its own. Every rule must come to a
// finding, and the findings must be text of one line each, shown within
// 100 columns, and valid JSON.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "modes/check/check_rules.h"
#include "modes/check/grading.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::string_view input(reinterpret_cast<const char *>(data), size);
	std::size_t nul = input.find('\0');
	std::string out(input.substr(0, nul)), maps(nul == std::string_view::npos ? "" : input.substr(nul + 1));

	check::Observed seen;
	seen.program = "/home/u/address_report";
	seen.elf.error = "not read";
	seen.timeout = 10;
	seen.refused_skip = "not made";
	for (const char *what : {"with stdout a file", "with stdout a pipe", "with stdout a terminal"}) {
		check::Run r;
		r.what = what;
		r.out = out;
		r.stops = 1;
		for (std::size_t at = 0; at < out.size();) {
			std::size_t end = std::min(out.find('\n', at), out.size() - 1);
			r.watch.writes.push_back({out.substr(at, end + 1 - at), 0x7ffc0000 + at, false});
			at = end + 1;
		}
		r.at_exit = true;
		r.maps = maps;
		r.exe = seen.program;
		r.static_bytes = std::string("\x2b\0\0\0", 4);
		seen.plain.push_back(r);
	}
	seen.arguments = {seen.plain[0]};
	std::vector<check::Finding> findings = check::judge(seen);
	if (findings.size() != 13)
		std::abort();
	std::string text = check::text("\"/home/u/address_report\"", findings);
	for (const check::Finding &f : findings)
		if ((f.expected + f.came + f.hint + f.reason).find('\n') != std::string::npos)
			std::abort();
	if (nlohmann::json::parse(check::json(seen.program, findings), nullptr, false).is_discarded())
		std::abort();
	// graded: the points file read from the same bytes (an error, or
	// points), and Gradescope's file valid JSON whose score is its tests'
	check::Points points;
	(void)check::read_points(out, points);
	check::Checked c;
	c.program = seen.program;
	c.findings = findings;
	check::grade(c, points, false, check::rule_names());
	nlohmann::json results = nlohmann::json::parse(check::gradescope(c, points, false), nullptr, false);
	if (results.is_discarded())
		std::abort();
	double sum = 0;
	for (const nlohmann::json &t : results["tests"])
		sum += t["score"].get<double>();
	if (sum != results["score"].get<double>())
		std::abort();
	std::vector<std::string> failed;
	(void)check::failed_in(out, failed);
		// every line of the text within the width a terminal shows
	for (std::size_t at = 0; at < text.size();) {
		std::size_t end = text.find('\n', at);
		if (end == std::string::npos || end - at > line_columns)
			std::abort();
		at = end + 1;
	}
	return 0;
}
