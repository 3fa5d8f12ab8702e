// The checker's findings as people read them, and as JSON for autograders.
#include "modes/check/check.h"

#include <nlohmann/json.hpp>

namespace check {

namespace {

const char *
word(Result r)
{
	return r == Result::pass ? "pass" : r == Result::fail ? "FAIL" : "skip";
}

} // namespace

std::string
text(const std::string &program, const std::vector<Finding> &findings)
{
	std::string out = "program: " + program + "\n";
	std::size_t counts[3] = {};
	for (const Finding &f : findings) {
		++counts[static_cast<int>(f.result)];
		out += std::string(word(f.result)) + " " + f.rule;
		if (f.result == Result::fail)
			out += ": expected " + f.expected + "; came " + f.came + "; hint: " + f.hint;
		else if (f.result == Result::skip)
			out += ": " + f.reason;
		out += "\n";
	}
	return out + std::to_string(findings.size()) + " rules: " + std::to_string(counts[0]) + " passed, " +
	    std::to_string(counts[1]) + " failed, " + std::to_string(counts[2]) + " skipped\n";
}

std::string
json(const std::string &program, const std::vector<Finding> &findings)
{
	nlohmann::json rules = nlohmann::json::array();
	nlohmann::json counts = {{"passed", 0}, {"failed", 0}, {"skipped", 0}};
	static const char *const count_of[] = {"passed", "failed", "skipped"};
	static const char *const result_of[] = {"pass", "fail", "skip"};
	for (const Finding &f : findings) {
		nlohmann::json rule = {{"name", f.rule}, {"result", result_of[static_cast<int>(f.result)]}};
		if (f.result == Result::fail) {
			rule["expected"] = f.expected;
			rule["came"] = f.came;
			rule["hint"] = f.hint;
		} else if (f.result == Result::skip) {
			rule["reason"] = f.reason;
		}
		rules.push_back(rule);
		counts[count_of[static_cast<int>(f.result)]] = counts[count_of[static_cast<int>(f.result)]].get<int>() + 1;
	}
	nlohmann::json all = {{"program", program}, {"rules", rules}, {"counts", counts}};
	// Every text here is quoted ASCII already; a byte that is not UTF-8
	// could only come from a path, and is replaced rather than thrown at.
	return all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace check
