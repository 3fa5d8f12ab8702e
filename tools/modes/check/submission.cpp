// Submissions built by the teacher's command, or found in their folders.
#include "modes/check/submission.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include "process/runner.h"
#include "render/text.h"

namespace check {

namespace {

// Within single quotes the shell takes every byte as it is but the quote itself, which is written
// by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string
shell_quoted(const std::string &text)
{
	std::string out = "'";
	for (char ch : text)
		out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
	return out + "'";
}

// The first lines of what a build said, each cut, as one text.
std::string
first_lines(const std::string &said)
{
	std::istringstream lines(said);
	std::string out;
	int kept = 0;
	// Only lines with something on them count towards the ten, and the count is tested before
	// another line is read.
	for (std::string line; kept < 10 && std::getline(lines, line);) {
		if (line.find_first_not_of(" \t\r") == std::string::npos)
			continue;
		// Made printable before it is cut, so that the limit holds for the text as shown, escapes
		// included.
		out += (kept++ == 0 ? "" : "\n") + cut(printable(line), 200);
	}
	return out;
}

} // namespace

// One pass from left to right that never looks again at what it put in, so a source whose name
// contains {out} stays as named. "cc {src} -o {out}" with /a/x.c and /tmp/p gives cc '/a/x.c' -o
// '/tmp/p'.
std::string
build_command(const std::string &command, const std::string &source, const std::string &out)
{
	std::string made;
	for (std::size_t at = 0; at < command.size();) {
		if (command.compare(at, 5, "{src}") == 0) {
			made += shell_quoted(source);
			at += 5;
		} else if (command.compare(at, 5, "{out}") == 0) {
			made += shell_quoted(out);
			at += 5;
		} else {
			made += command[at++];
		}
	}
	return made;
}

std::string
build(const std::string &command, const std::string &source, const std::string &out, double seconds)
{
	std::error_code ignored;
	// Made absolute because the shell runs in the source's folder, where a relative path would
	// lead elsewhere. out is passed as given and looked up again from this process's folder, so
	// the caller gives it absolute.
	std::filesystem::path from = std::filesystem::absolute(source, ignored);
	Command sh;
	sh.argv = {"/bin/sh", "-c", build_command(command, from.string(), out)};
	sh.working_directory = std::filesystem::is_directory(from, ignored) ? from.string() : from.parent_path().string();
	sh.timeout = seconds;
	sh.output_limit = 1 << 20;
	Ended ended = run(sh);
	std::string said = first_lines(ended.err.empty() ? ended.out : ended.err);
	if (!ended.exited_with(0))
		return "it did not build: the build " + ended.describe() + (said.empty() ? "" : ":\n" + said);
	// A command can end with 0 and write nothing, so the file itself is looked for; stat follows a
	// link to it.
	struct stat made;
	if (stat(out.c_str(), &made) != 0 || !S_ISREG(made.st_mode))
		return "it did not build: the build ended with status 0 but made no program at {out}" +
		    (said.empty() ? std::string() : ":\n" + said);
	return "";
}

std::string
program_in(const std::string &folder, std::string &program)
{
	std::vector<std::string> found;
	std::error_code ignored;
	// A folder that cannot be opened gives no entries, and so ends as one that holds no program.
	for (const auto &entry : std::filesystem::directory_iterator(folder, ignored)) {
		struct stat file;
		// Any one of the three execute bits is enough, and a link counts as what it leads to.
		if (stat(entry.path().c_str(), &file) == 0 && S_ISREG(file.st_mode) && (file.st_mode & 0111) != 0)
			found.push_back(entry.path().string());
	}
	// A directory's order is not defined; sorted, the message below names the same two programs
	// each time.
	std::sort(found.begin(), found.end());
	if (found.size() == 1) {
		program = found[0];
		return "";
	}
	if (found.empty())
		return "its folder holds no program (an executable file); to build it from its source, see --build";
	return "its folder holds " + std::to_string(found.size()) + " programs (" +
	    render::quoted(std::filesystem::path(found[0]).filename().string()) + ", " +
	    render::quoted(std::filesystem::path(found[1]).filename().string()) +
	    (found.size() > 2 ? ", ..." : "") + "): which is to be checked cannot be told; see --build";
}

} // namespace check
