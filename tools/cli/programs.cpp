/*
 * Turns the words left after the options, the folders of a class or an earlier run's results into
 * the list of programs to run, then checks the outputs whose rules depend on how many there are.
 * It needs the mode, the option bits and the first word's index that parse() sets, so it runs
 * after it. Like parse(), it gives -1 to go on, or an exit status once it has printed something.
 * The steps run in order: gathering, narrowing to what failed, then the checks on the count that
 * remains.
 */
#include <algorithm>
#include <filesystem>

#include "modes/check/check.h"
#include "modes/check/grading.h"
#include "process/runner.h"
#include "render/text.h"

#include "programs.h"
#include "say.h"

namespace cli {

int
name_programs(int argc, char **argv, Parsed &parsed, std::vector<std::string> &names)
{
	Invocation &invocation = parsed.invocation;
	const Mode_row *mode = parsed.mode;
	const std::string &class_folder = parsed.class_folder, &results_file = parsed.results_file;
	const std::string &gradescope = invocation.formats.file(Format::gradescope);
	const bool settings_b = (parsed.given & (env_b | no_random_b | args_b)) != 0;
	const int first = parsed.first;
	// The programs to run: every word left for --check, the two of --compare
	// without B's settings, or else the first, whose arguments the rest are.
	parsed.programs = mode->several ? argc - first : mode->selected_by == compare && !settings_b ? 2 : 1;
	// Bounded by argc too, since the count is 1 or 2 even where fewer words are left; names then
	// comes out shorter than parsed.programs.
	for (int k = first; k < argc && k < first + parsed.programs; ++k)
		names.push_back(argv[k]);
	// A class: a folder a student, each one submission named by its folder.
	if (!class_folder.empty()) {
		if (!names.empty())
			return usage_error("--class takes its programs from the folders of " + render::quoted(class_folder, 256) +
			    ", not from the command line");
		std::error_code error;
		std::vector<std::string> folders;
		for (const auto &entry : std::filesystem::directory_iterator(class_folder, error)) {
			std::string name = entry.path().filename().string();
			// A symbolic link to a folder counts as one, as is_directory() follows it.
			if (name[0] != '.' && entry.is_directory())
				folders.push_back(name);
		}
		// Tested before the empty list: a folder that cannot be opened also yields no entries, and
		// would be reported as holding none.
		if (error)
			return fail("--class " + render::quoted(class_folder, 256) + ": " + error.message());
		if (folders.empty())
			return fail("--class " + render::quoted(class_folder, 256) + ": it holds no folders, one a student");
		// The directory is read in no set order; sorting gives every run the same one.
		std::sort(folders.begin(), folders.end());
		for (const std::string &name : folders) {
			// invocation.names[k] and names[k] are one submission, by folder name and by path;
			// whatever filters one must filter the other alike.
			invocation.names.push_back(name);
			names.push_back(class_folder + "/" + name);
		}
	}
	// Again, only what did not pass before.
	if (!results_file.empty()) {
		std::string text;
		std::vector<std::string> failed;
		if (std::string why = read_small(results_file, text); !why.empty())
			return fail("--only-failed " + why);
		if (std::string why = check::failed_in(text, failed); !why.empty())
			return fail("--only-failed " + render::quoted(results_file, 256) + ": " + why);
		auto did_fail = [&](const std::string &name) { return std::find(failed.begin(), failed.end(), name) != failed.end(); };
		if (!invocation.names.empty()) {
			std::vector<std::string> kept_names, kept;
			for (std::size_t k = 0; k < names.size(); ++k)
				if (did_fail(invocation.names[k])) {
					kept_names.push_back(invocation.names[k]);
					kept.push_back(names[k]);
				}
			invocation.names = kept_names;
			names = kept;
		} else if (!names.empty()) {
			(void)names.erase(std::remove_if(names.begin(), names.end(), [&](const std::string &name) {
				// Kept if the results list it as typed or, without --build, as find_program()
				// resolves it.
				return !did_fail(name) && !did_fail(invocation.build.empty() ? find_program(name) : name);
			}), names.end());
		} else {
			// With no programs given, the failed ones listed are themselves the programs.
			names = failed;
		}
		if (names.empty())
			return write_out("nothing to check again: every program passed in " + render::quoted(results_file, 256) + "\n",
			    "the findings");
	}
	// Of several, a results.json each, where {name} says.
	if (!gradescope.empty() && names.size() > 1) {
		if (gradescope.find("{name}") == std::string::npos)
			return usage_error("--gradescope of " + std::to_string(names.size()) +
			    " programs needs {name} in its file, for a results.json each");
		std::vector<std::string> files;
		for (std::size_t k = 0; k < names.size(); ++k)
			files.push_back(check::file_for(gradescope, k < invocation.names.size() ? invocation.names[k] : names[k]));
		// Sorted so that equal file names are neighbours, the only duplicates adjacent_find sees.
		std::sort(files.begin(), files.end());
		if (auto twice = std::adjacent_find(files.begin(), files.end()); twice != files.end())
			return usage_error("--gradescope " + render::quoted(gradescope, 256) + " names two programs' results " +
			    render::quoted(*twice, 256));
	}
	const bool json = invocation.formats.out == Format::json;
	// Counted after --only-failed: three programs of which one failed pass here.
	if (invocation.codegrade && (names.size() > 1 || json))
		return usage_error(json ? std::string("--codegrade's line goes on the standard output, where --json would go")
		                        : "--codegrade gives the points of one program, not of " + std::to_string(names.size()));
	return -1;
}

} // namespace cli
