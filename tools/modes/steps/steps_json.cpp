#include "modes/steps/steps.h"

#include "render/json.h"
#include "render/svg.h"

namespace steps {

namespace {

const char *
kind_name(Kind kind)
{
	switch (kind) {
	case Kind::appeared: return "appeared";
	case Kind::grew: return "grew";
	case Kind::shrank: return "shrank";
	case Kind::went: return "went";
	case Kind::permissions: return "permissions";
	}
	return "";
}

const char *
what_name(Step::What what)
{
	switch (what) {
	case Step::exec: return "exec";
	case Step::call: return "call";
	case Step::main: return "main";
	case Step::line: return "line";
	case Step::exit: return "exit";
	}
	return "";
}

render::json::value
mapping_json(const Mapping &m)
{
	// Built a key at a time, as a list of pairs would be copied whole.
	render::json::value out = render::json::value::object();
	out["start"] = render::json::address(m.start);
	out["end"] = render::json::address(m.end);
	out["perms"] = m.perms;
	out["name"] = m.name;
	out["inode"] = m.inode;
	out["shade"] = render::svg::shade(render::svg::kind_of(m.name, m.perms)).name;
	return out;
}

render::json::value
map_json(const std::vector<Mapping> &mappings)
{
	render::json::value out = render::json::value::array();
	for (const Mapping &m : mappings)
		out.push_back(mapping_json(m));
	return out;
}

// A piece of a document: its text without the newline that dump() ends it with.
std::string
piece(const render::json::value &value)
{
	std::string text = render::json::dump(value);
	text.pop_back();
	return text;
}

} // namespace

std::string
json_start(const Timeline &t)
{
	render::json::value head = render::json::document("steps");
	head["program"] = t.program;
	head["environment"] = t.environment;
	std::string text = piece(head);
	text.pop_back();   // the closing brace: the steps follow
	return text + ",\"steps\":[\n";
}

std::string
json_step(const Timeline &t, std::size_t k)
{
	const Step &s = t.steps[k];
	render::json::value step = {{"step", k + 1}, {"what", what_name(s.what)}, {"call", s.name}, {"shown", s.shown}};
	if (s.what == Step::call || s.what == Step::line) {
		// an address that a call gives is one, as every address is
		step["result"] = s.gives_address && !s.failed
		    ? render::json::address(static_cast<std::uint64_t>(s.result)) : render::json::value(s.result);
		step["failed"] = s.failed;
	}
	if (s.what == Step::line)
		step["text"] = s.text;
	// The changes, which may be many (the first step after steps not kept
	// holds all of theirs), are written one at a time where a mark holds
	// their place.
	step["changes"] = "\x01";
	if (k == 0)
		step["mappings"] = map_json(t.first_map.empty() ? steps::apply({}, s.changes) : t.first_map);
	std::string head = piece(step), changes = "[";
	for (const Change &c : s.changes) {
		bool gone = c.kind == Kind::went || c.kind == Kind::shrank;
		const Mapping &m = gone ? c.before : c.after;
		render::json::value change = render::json::value::object();
		change["kind"] = kind_name(c.kind);
		change["start"] = render::json::address(c.start);
		change["end"] = render::json::address(c.end);
		change["name"] = m.name;
		change["perms"] = m.perms;
		change["inode"] = m.inode;
		if (c.kind == Kind::permissions)
			change["perms_before"] = c.before.perms;
		if (c.kind == Kind::grew || c.kind == Kind::shrank)
			change["size_now"] = c.size;
		if (!gone) {
			render::json::value &mapping = change["mapping"];
			mapping["start"] = render::json::address(c.after.start);
			mapping["end"] = render::json::address(c.after.end);
		}
		change["said"] = describe(c);
		// the kind of mapping, as the pictures colour it
		change["shade"] = render::svg::shade(render::svg::kind_of(m.name, m.perms)).name;
		changes += (changes.size() > 1 ? "," : "") + piece(change);
	}
	changes += "]";
	const std::string mark = "\"changes\":\"\\u0001\"";
	std::size_t at = head.find(mark);
	return (k == 0 ? "" : ",") + head.substr(0, at) + "\"changes\":" + changes + head.substr(at + mark.size()) + "\n";
}

std::string
json_end(const Timeline &t)
{
	render::json::value end;
	end["main"] = t.main_note.empty() ? render::json::value({{"address", render::json::address(t.main_address)}})
	    : render::json::value({{"address", nullptr}, {"not_marked", t.main_note}});
	end["not_kept"] = t.not_kept;
	end["dropped"] = render::json::value::array();
	for (const Timeline::Dropped &d : t.dropped)
		end["dropped"].push_back({{"after_step", d.after}, {"steps", d.steps}});
	end["limit"] = t.limit.empty() ? render::json::value() : render::json::value(t.limit);
	end["not_followed"] = notes(t);
	end["final_map"] = render::json::value::array();
	std::string text = piece(end);
	// the map, which may be large, a mapping at a time into its array
	text.erase(text.size() - 3);   // "[]}"
	for (std::size_t i = 0; i < t.final_map.size(); ++i)
		text += (i == 0 ? "[" : ",") + piece(mapping_json(t.final_map[i]));
	return "]," + text.substr(1) + (t.final_map.empty() ? "[" : "") + "]}\n";
}

void
json(std::string &text, const Timeline &t)
{
	text += json_start(t);
	for (std::size_t k = 0; k < t.steps.size(); ++k)
		text += json_step(t, k);
	text += json_end(t);
}

std::string
json(const Timeline &t)
{
	std::string out;
	json(out, t);
	return out;
}

} // namespace steps
