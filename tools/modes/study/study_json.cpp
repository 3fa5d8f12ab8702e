/*
 * Turns a finished study into one JSON document, and that document into text. json_with_sample()
 * sets out the subject and kernel settings, then the rows, the pairs of rows, the failures, the
 * findings and last a few raw runs. Rows and pairs go through the same two lambdas, figures and
 * estimates, so that a key has one meaning in both, and the pair loop then erases what does not
 * suit a distance. A figure with nothing to be reckoned from is mostly written as null, which
 * keeps it apart from a true 0.
 */
#include "modes/study/words.h"

#include <cmath>

#include "render/json.h"

namespace study {

using report::line;

render::json::value
json_with_sample(const Study &s)
{
	using ordered_json = render::json::value;
	const Kernel &k = s.kernel;
	// An unset setting becomes null, so that a reader can tell it from a setting of 0.
	auto number = [](const std::optional<int> &v) { return v ? ordered_json(*v) : ordered_json(); };
	auto some = [](const std::optional<double> &v) { return v ? ordered_json(*v) : ordered_json(); };
	ordered_json out = render::json::document("study");
	out["program"] = s.subject.program.empty() ? ordered_json() : ordered_json(s.subject.program);
	out["environment"] = s.subject.environment;
	// The failed runs are added back here, while reports has the studied ones alone: 98 studied
	// and 2 failed give runs 100, reports 98.
	out["runs"] = s.runs + failed_runs(s);
	out["reports"] = s.runs;
	out["mapped"] = s.mapped;
	out["randomisation"] = s.randomisation_off ? "off" : "on";
	out["kernel"] = {{"release", k.release.empty() ? ordered_json() : ordered_json(k.release)},
	    {"randomize_va_space", number(k.randomize_va_space)},
	    {"mmap_rnd_bits", number(k.mmap_rnd_bits)},
	    {"mmap_rnd_compat_bits", number(k.mmap_rnd_compat_bits)},
	    {"no_randomize_personality", k.no_randomize}};
	// present is the number of runs that had the value. At 0 the addresses in v mean nothing and
	// are written as null, though distinct is still written.
	auto figures = [&](const Spread &v, std::size_t present, ordered_json &j) {
		bool any = present > 0;
		j["distinct"] = v.distinct;
		// Left out, not null, where no bits were sampled: the key's presence tells that distinct
		// is an estimate.
		if (v.sampled_bits > 0)
			j["sampled_bits"] = v.sampled_bits;
		j["changing_bits"] = any ? render::json::address(v.changing) : ordered_json();
		j["lowest"] = any ? render::json::address(v.lowest) : ordered_json();
		j["highest"] = any ? render::json::address(v.highest) : ordered_json();
	};
	// Each estimator under its own name: its figure, its interval and the
	// runs it needs, with too_few_runs where they were fewer.
	auto estimate = [&](const Estimate &e, const char *method, const char *assumes) {
		return ordered_json{{"bits", e.bits}, {"low_bits", e.low}, {"high_bits", some(e.high)},
		    {"runs_needed", e.runs_needed}, {"too_few_runs", e.too_few}, {"method", method},
		    {"assumes", assumes}};
	};
	// Needs the same present as figures(). The nested objects repeat the flat *_bits keys with
	// interval and method beside them.
	auto estimates = [&](const Spread &v, std::size_t present, ordered_json &j) {
		const bool any = present > 0;
		j["span_bits"] = any ? ordered_json(v.span_bits) : ordered_json();
		j["headline_bits"] = any ? ordered_json(headline(v).bits) : ordered_json();
		j["headline_from"] = any ? ordered_json(headline(v).from) : ordered_json();
		j["shannon_bits"] = any ? ordered_json(v.shannon.bits) : ordered_json();
		j["shannon"] = any ? estimate(v.shannon, "plug-in, Miller-Madow corrected, capped at log2 runs",
		                         "independent runs")
		                   : ordered_json();
		// N runs can show no more than log2 N bits: 1000 runs, 9.97. This waits for any, since
		// setting a key in a null value would turn it into an object.
		if (any)
			j["shannon"]["cap_bits"] = v.runs > 0 ? std::log2(static_cast<double>(v.runs)) : 0.0;
		j["min_entropy_bits"] = any ? ordered_json(v.min_entropy.bits) : ordered_json();
		j["min_entropy"] = any ? estimate(v.min_entropy, "NIST SP 800-90B most common value, 99 %",
		                             "independent runs of one source")
		                       : ordered_json();
		if (any) {
			j["min_entropy"]["most_common_runs"] = v.most_common;
			j["min_entropy"]["per_bit"] = estimate(v.per_bit_min_entropy, "sum of each changing bit's min-entropy, 99 %",
			    "independent runs, and bits independent of each other");
		}
		// A value that did not move repeats in each run, which tells nothing of how many positions
		// there are, so more than one distinct value is asked for.
		j["collision"] = any && v.distinct > 1
		    ? ordered_json({{"repeats", v.repeats}, {"bits", some(v.collision_bits)},
		          {"low_bits", some(v.collision_low)}, {"high_bits", some(v.collision_high)}})
		    : ordered_json();
		// is_object() tells which branch was taken above, so that a null collision stays null.
		if (j["collision"].is_object()) {
			j["collision"]["runs_needed"] = some(v.collision_runs_needed);
			j["collision"]["too_few_runs"] = counted_repeats(v) < handful;
			j["collision"]["method"] = "expected distinct values of K equally likely positions, inverted, 99 %";
			j["collision"]["assumes"] = "equally likely positions";
		}
		if (v.sampled_bits > 0 && j["collision"].is_object()) {
			j["collision"]["sample_runs"] = v.sample_runs;
			j["collision"]["sample_repeats"] = v.sample_repeats;
		}
		j["quality_bits"] = any ? ordered_json(v.quality.bits) : ordered_json();
		j["quality"] = any ? estimate(v.quality, "paxtest's: bits set in more than 35 % and fewer than 65 % of runs",
		                         "independent runs")
		                   : ordered_json();
		// No degrees of freedom means that no test was made: null, rather than a p that would read
		// as a result.
		if (any && v.uniformity.degrees > 0) {
			ordered_json bits = ordered_json::array();
			for (const auto &[bit, p] : v.bit_p)
				bits.push_back({{"bit", bit}, {"p", p}});
			// uniform asks for both tests: a p of 0.2 over the whole span is still not uniform if
			// one bit failed its own.
			j["uniformity"] = {{"chi_square", v.uniformity.chi_square}, {"degrees", v.uniformity.degrees},
			    {"p", v.uniformity.p}, {"cells", v.uniformity_cells}, {"level", uniformity_level},
			    {"uniform", v.uniformity.p >= uniformity_level && v.failing_bits.empty()},
			    {"bits", bits}, {"failing_bits", v.failing_bits}};
		} else {
			j["uniformity"] = ordered_json();
		}
		// With one distinct value no bit changes, and a count of unchanging low bits would not
		// speak of alignment.
		j["alignment_bits"] = any && v.distinct > 1 ? ordered_json(v.alignment_bits) : ordered_json();
	};
	out["rows"] = ordered_json::array();
	// The first line_rows rows are lines, the rest places. Labels are therefore indexed by i, and
	// place_meanings by i - line_rows.
	for (std::size_t i = 0; i < s.rows.size(); ++i) {
		const Row &r = s.rows[i];
		const Spread &v = r.spread;
		ordered_json j;
		j["name"] = r.name;
		const bool six = s.subject.labels.empty(), a_line = i < s.line_rows;
		j["label"] = !a_line ? ordered_json() : six ? ordered_json(report::labels[i]) : ordered_json(s.subject.labels[i]);
		j["meaning"] = !a_line ? ordered_json(place_meanings[i - s.line_rows])
		    : six ? ordered_json("a line of the report") : ordered_json("a line of the program's own");
		j["runs"] = r.present;
		figures(v, r.present, j);
		estimates(v, r.present, j);
		const Expected e = expected(s, i);
		j["expected_bits"] = some(e.bits);
		j["expected_from"] = e.bits ? ordered_json(e.from) : ordered_json();
		if (a_line)
			j["lies_in"] = r.lies_in;
		out["rows"].push_back(j);
	}
	out["pairs"] = ordered_json::array();
	// Each pair is taken once, with a before b: 6 rows give 15 pairs. Readers of the other
	// direction use the two left_of keys.
	for (std::size_t a = 0; a < s.rows.size(); ++a)
		for (std::size_t b = a + 1; b < s.rows.size(); ++b) {
			const Spread &p = s.pairs[a][b];
			// Each run with both values gave either a new distance or a repeated one, so 90
			// distinct and 10 repeats are 100 runs.
			std::size_t both = p.distinct + p.repeats;
			ordered_json j = {{"a", s.rows[a].name}, {"b", s.rows[b].name}, {"runs", both}};
			figures(p, both, j);
			// These were written as addresses, which a distance is not. The erasing has to follow
			// figures(), which sets them.
			j.erase("highest");
			j.erase("lowest");
			j["difference_bits"] = both > 0 ? ordered_json(p.span_bits) : ordered_json();
			estimates(p, both, j);
			j.erase("collision");
			// bits_left() takes the guessed row first and the known one second, so the two calls
			// differ in order.
			j["left_of_b_once_a_known_bits"] = some(bits_left(s, b, a));
			j["left_of_a_once_b_known_bits"] = some(bits_left(s, a, b));
			// apart[k] belongs to the pair at within_region[k]. The label test is in the loop's
			// condition because those pairs are of the report's own lines.
			for (std::size_t k = 0; s.subject.labels.empty() && k < report::within_region.size(); ++k)
				if (report::within_region[k] == std::pair<line, line>(line(a), line(b)) && a != report::text)
					j["in_two_mappings"] = s.apart[k];
			out["pairs"].push_back(j);
		}
	// Made an object first, so that a study without failures has {} here and not null.
	out["failed"] = ordered_json::object();
	for (const auto &reason : s.failed)
		out["failed"][reason.first] = reason.second;
	out["findings"] = s.findings;
	// A few runs as they were, and how often each bit changed from one run
	// to the next, for a reader that compares two runs.
	ordered_json sample = {{"pointer_bits", s.pointer_bits}, {"runs", ordered_json::array()},
	    {"bits", ordered_json::array()}};
	// An unset value still takes its place in the array, which keeps the later values of that run
	// in their positions.
	for (const auto &run : s.sample) {
		ordered_json values = ordered_json::array();
		for (const std::optional<std::uint64_t> &v : run)
			values.push_back(render::json::address(v));
		sample["runs"].push_back(values);
	}
	for (const Row &r : s.rows) {
		ordered_json changed = ordered_json::array();
		// Lowest bit first, so an index in changed is a bit number. Both bounds are needed, as
		// bit_changes may be longer or shorter than the pointer.
		for (unsigned b = 0; b < s.pointer_bits && b < r.bit_changes.size(); ++b)
			changed.push_back(r.bit_changes[b]);
		sample["bits"].push_back({{"compared", r.compared}, {"changed", changed}});
	}
	// Copied in once it is filled: what is added to sample after this would not reach out.
	out["sample"] = sample;
	return out;
}

std::string
json(const Study &s)
{
	return render::json::dump(json_with_sample(s));
}

} // namespace study
