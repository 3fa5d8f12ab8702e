// The two timelines of --compare --steps, aligned by the lines written.
#include "modes/compare/timelines.h"

#include <algorithm>
#include <map>

#include "render/text.h"

namespace compare {

namespace {

// What a stretch of steps did: their number, and of each call among them.
std::string
tally(const std::vector<const steps::Step *> &stretch)
{
	if (stretch.empty())
		return "";
	std::map<std::string, std::size_t> calls;
	std::vector<std::string> order;
	for (const steps::Step *s : stretch)
		if (!s->name.empty() && calls[s->name]++ == 0)
			order.push_back(s->name);
	std::string out = std::to_string(stretch.size()) + (stretch.size() == 1 ? " step" : " steps");
	for (std::size_t k = 0; k < order.size(); ++k)
		out += (k == 0 ? ": " : ", ") + order[k] + " " + std::to_string(calls[order[k]]);
	return out;
}

// The steps before each line, and after the last.
std::vector<std::pair<std::string, std::vector<const steps::Step *>>>
stretches(const steps::Timeline &t)
{
	std::vector<std::pair<std::string, std::vector<const steps::Step *>>> out(1);
	for (const steps::Step &s : t.steps) {
		if (s.what == steps::Step::line) {
			out.back().first = s.text.substr(0, s.text.find(':'));
			out.emplace_back();
			continue;
		}
		out.back().second.push_back(&s);
	}
	out.back().first = "exit";
	return out;
}

} // namespace

std::vector<Stretch>
align(const steps::Timeline &a, const steps::Timeline &b)
{
	auto sa = stretches(a), sb = stretches(b);
	std::vector<Stretch> out;
	for (std::size_t k = 0; k < std::max(sa.size(), sb.size()); ++k) {
		Stretch s;
		// a line is named by the run that wrote it, or by both alike
		s.line = k < sa.size() ? sa[k].first : sb[k].first;
		if (k < sa.size() && k < sb.size() && sa[k].first != sb[k].first)
			s.line = sa[k].first + " / " + sb[k].first;
		s.a = k < sa.size() ? tally(sa[k].second) : "";
		s.b = k < sb.size() ? tally(sb[k].second) : "";
		out.push_back(s);
	}
	return out;
}

std::string
text(const std::vector<Stretch> &stretches, const std::string &a, const std::string &b)
{
	std::string out;
	auto put = [&](const std::string &words, const std::string &indent) {
		for (const std::string &l : wrapped(words, line_columns, indent))
			out += l + "\n";
	};
	put("A: " + a, "    ");
	put("B: " + b, "    ");
	out += "\nwhat each did before each line it wrote\n";
	for (const Stretch &s : stretches) {
		out += (s.line == "exit" ? std::string("before its exit") : "before " + s.line) + "\n";
		put("  A: " + (s.a.empty() ? std::string("nothing") : s.a), "       ");
		put("  B: " + (s.b.empty() ? std::string("nothing") : s.b), "       ");
	}
	return out;
}

} // namespace compare
