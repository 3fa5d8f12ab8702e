// The command line parsed by the table of options, each value checked as
// it comes, and the mode chosen by the table of modes.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "modes/check/check.h"
#include "modes/check/grading.h"
#include "render/text.h"
#include "report/report_form.h"

#include "parse.h"
#include "say.h"

namespace cli {

namespace {

// The tables' names are this file's own; the three that are also the names
// of modes' namespaces are the flags here.
using cli::check;
using cli::compare;
using cli::steps;

// The most addresses --at explains in one run.
constexpr std::size_t max_at = 64;

// The most runs a study of a program's own lines keeps.
constexpr std::size_t max_own_runs = 100000;

// "a", "a or b", "a, b or c".
std::string
either(const std::vector<std::string> &names)
{
	std::string text;
	for (std::size_t i = 0; i < names.size(); ++i)
		text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
	return text;
}

// What getopt_long did not take, as the user wrote it.
std::string
offending(char **argv)
{
	// optopt is the letter of a short option, the value of a long one
	return optopt != 0 && optopt < 0x100 ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
}

} // namespace

// A small file the user named (--points, --only-failed), whole: "" and its
// text, or why not.
std::string
read_small(const std::string &file, std::string &text, std::size_t most)
{
	std::ifstream in(file, std::ios::binary);
	if (!in)
		return render::quoted(file, 256) + ": " + std::strerror(errno);
	text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	if (in.bad())
		return render::quoted(file, 256) + ": cannot be read";
	if (text.size() > most)
		return render::quoted(file, 256) + ": larger than " + human_size(most);
	return "";
}

int
parse(int argc, char **argv, Parsed &parsed)
{
	Invocation &invocation = parsed.invocation;
	std::uint64_t &given = parsed.given;
	double &seconds = parsed.seconds;
	std::vector<std::string> &environment = parsed.environment, &environment_b = parsed.environment_b,
	                         &arguments_b = parsed.arguments_b;
	std::string &class_folder = parsed.class_folder, &results_file = parsed.results_file;
	const Mode_row *&mode = parsed.mode;
	std::vector<option> options;
	// "+": the options end at the first word that is none, which begins the
	// program's command line, as strace and valgrind take it.
	std::string letters = "+:";
	for (const Option_row &o : option_rows) {
		int val = o.letter != 0 ? o.letter : static_cast<int>(0x100 + (&o - option_rows));
		options.push_back({o.name, o.value ? required_argument : no_argument, nullptr, val});
		if (o.letter != 0)
			letters += std::string(1, o.letter) + (o.value ? ":" : "");
	}
	options.push_back({nullptr, 0, nullptr, 0});
	opterr = 0;
	opterr = 0;
	for (int c; (c = getopt_long(argc, argv, letters.c_str(), options.data(), nullptr)) != -1;) {
		if (c == ':')
			return usage_error(render::quoted(offending(argv)) + " needs a value");
		const Option_row *o = nullptr;
		for (const Option_row &row : option_rows)
			if (row.letter != 0 ? c == row.letter : c == static_cast<int>(0x100 + (&row - option_rows)))
				o = &row;
		if (o == nullptr) {
			// "--check=x", not a word after "--check" (such as "-dash")
			if (std::string was = argv[optind - 1];
			    optopt != 0 && was.rfind("--", 0) == 0 && was.find('=') != std::string::npos)
				return usage_error(render::quoted(was.substr(0, was.find('='))) + " takes no value");
			return usage_error("unknown option " + render::quoted(offending(argv)));
		}
		given |= o->flag;
		// a format: the standard output's, or a file's, as its row says
		if (const Format_row *f = format_named(o->name); f != nullptr) {
			if (f->to_file)
				invocation.formats.file(f->format) = optarg;
			else
				invocation.formats.out = f->format;
			if (f->to_file && *optarg == '\0')
				return usage_error(std::string("--") + o->name + " needs a file name");
			continue;
		}
		switch (o->flag) {
		case runs: {
			char *end;
			errno = 0;
			unsigned long long n = std::strtoull(optarg, &end, 10);
			if (!std::isdigit(static_cast<unsigned char>(optarg[0])) || *end != '\0' || errno != 0 ||
			    n < 1 || n > 1000000)
				return usage_error(std::string("--runs takes a whole number from 1 to 1000000: ") +
				    render::quoted(optarg));
			invocation.runs = static_cast<std::size_t>(n);
			break;
		}
		case timeout: {
			char *end;
			errno = 0;
			seconds = std::strtod(optarg, &end);
			if (end == optarg || *end != '\0' || errno != 0 || !(seconds > 0) || seconds > 1e6)
				return usage_error(std::string("--timeout takes a number of seconds above 0, up to 1000000: ") +
				    render::quoted(optarg));
			break;
		}
		case env:
		case env_b: {
			const char *equals = std::strchr(optarg, '=');
			if (equals == nullptr || equals == optarg)
				return usage_error(std::string("--") + o->name + " takes NAME=VALUE: " + render::quoted(optarg));
			// the last of a name is the one the program gets, and the one shown
			std::string name(optarg, static_cast<std::size_t>(equals - optarg + 1));
			std::vector<std::string> &set = o->flag == env ? environment : environment_b;
			(void)set.erase(std::remove_if(set.begin(), set.end(),
			    [&](const std::string &one) { return one.compare(0, name.size(), name) == 0; }), set.end());
			set.push_back(optarg);
			break;
		}
		case args_b:
			arguments_b.push_back(optarg);
			break;
		case at: {
			const char *digits = optarg[0] == '0' && (optarg[1] == 'x' || optarg[1] == 'X') ? optarg + 2 : optarg;
			char *end;
			errno = 0;
			unsigned long long a = std::strtoull(digits, &end, 16);
			if (!std::isxdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' || errno != 0)
				return usage_error(std::string("--at takes an address in hexadecimal: ") + render::quoted(optarg));
			if (invocation.at.size() == max_at)
				return usage_error("--at is given at most " + std::to_string(max_at) + " times");
			invocation.at.push_back(a);
			break;
		}
		case jobs: {
			char *end;
			errno = 0;
			unsigned long n = std::strtoul(optarg, &end, 10);
			if (!std::isdigit(static_cast<unsigned char>(optarg[0])) || *end != '\0' || errno != 0 || n < 1 || n > 64)
				return usage_error(std::string("--jobs takes a whole number from 1 to 64: ") + render::quoted(optarg));
			invocation.jobs = static_cast<unsigned>(n);
			break;
		}
		case budget:
		case deadline: {
			char *end;
			errno = 0;
			double limit = std::strtod(optarg, &end);
			const char *name = o->flag == budget ? "--budget" : "--deadline";
			if (end == optarg || *end != '\0' || errno != 0 || !(limit > 0) || limit > 1e7)
				return usage_error(std::string(name) + " takes a number of seconds above 0, up to 10000000: " +
				    render::quoted(optarg));
			(o->flag == budget ? invocation.budget : invocation.deadline) = limit;
			break;
		}
		case resume:
			invocation.resume_file = optarg;
			if (invocation.resume_file.empty())
				return usage_error("--resume needs a file name");
			break;
		case rule: {
			const std::vector<std::string> &names = check::rule_names();
			if (std::find(names.begin(), names.end(), optarg) == names.end()) {
				std::string all;
				for (const std::string &n : names)
					all += (all.empty() ? "" : ", ") + n;
				return usage_error("--rule takes the name of a rule (" + all + "): " + render::quoted(optarg));
			}
			if (std::find(invocation.rules.begin(), invocation.rules.end(), optarg) == invocation.rules.end())
				invocation.rules.push_back(optarg);
			break;
		}
		case points: {
			if (std::string why = read_small(optarg, invocation.points_text, 1 << 16); !why.empty())
				return fail("--points " + why);
			check::Points read;
			if (std::string why = check::read_points(invocation.points_text, read); !why.empty())
				return usage_error("--points " + render::quoted(optarg, 256) + ": " + why);
			break;
		}
		case build:
			invocation.build = optarg;
			if (invocation.build.find("{out}") == std::string::npos)
				return usage_error("--build takes a command with {out} where the program goes (and {src}): " +
				    render::quoted(optarg));
			break;
		case class_dir:
			class_folder = optarg;
			if (class_folder.empty())
				return usage_error("--class needs a folder");
			break;
		case only_failed:
			results_file = optarg;
			if (results_file.empty())
				return usage_error("--only-failed needs a file name");
			break;
		case help:
			return write_out(help_text(), "the help");
		case version:
			return write_out(std::string("address_layout ") + ADDRESS_REPORT_VERSION + "\n", "the version");
		default:
			break;
		}
	}
	invocation.any_lines = (given & any_lines) != 0;
	invocation.strict = (given & strict) != 0;
	invocation.sections = (given & sections) != 0;
	invocation.memory = (given & memory) != 0;
	invocation.gaps = (given & gaps) != 0;
	invocation.steps = (given & steps) != 0;
	invocation.codegrade = (given & codegrade) != 0;

	// The mode, and whether every option given goes with it.
	for (const Mode_row &m : mode_rows)
		if (mode == nullptr && (given & m.selected_by) == m.selected_by)
			mode = &m;
	for (const Option_row &o : option_rows) {
		if ((given & o.flag) == 0 || ((mode->selected_by | mode->takes) & o.flag) != 0)
			continue;
		bool selects = false;
		std::vector<std::string> with;
		for (const Mode_row &m : mode_rows) {
			selects = selects || m.selected_by == o.flag;
			if (m.takes & o.flag)
				with.push_back(m.name);
		}
		if (selects)
			return usage_error(std::string(mode->name) + " does not go with --" + o.name + ": each is a mode of its own");
		return usage_error(std::string("--") + o.name + " goes with " + either(with) + ", not " + mode->name);
	}
	// --compare: two programs, or one (with its arguments) under B's settings.
	const bool settings_b = (given & (env_b | no_random_b | args_b)) != 0;
	if (mode->selected_by == compare && (given & runs) && (given & steps))
		return usage_error("--compare takes --runs or --steps, not both");
	// the studies and the timelines side by side are text or JSON alone
	for (const auto &[flag, name] : {std::pair{svg, "--svg"}, std::pair{html, "--html"}})
		if (mode->selected_by == compare && (given & flag) && (given & (runs | steps)))
			return usage_error(std::string("--compare ") + name + " draws one run of each, not with --runs or --steps");
	if (mode->selected_by == compare && !settings_b && argc - optind != 2)
		return usage_error("--compare takes two programs, or one and a setting of B's (--env-b...)");
	if (invocation.any_lines && invocation.runs > max_own_runs)
		return usage_error("--runs with --any-lines takes at most " + std::to_string(max_own_runs) +
		    " runs, which each keep up to " + std::to_string(report::max_lines) + " lines");
	parsed.first = optind;
	return -1;
}

} // namespace cli
