/*
 * Settles, before a program is run, which paths its documents may go to and whether the program
 * can be run at all. The tool's own path, read from its exe link, is the root of the work: the
 * neighbouring address_report, the install prefix and the list of files that must survive are
 * derived from it. That list is built afresh for each document checked, with the program at hand
 * in it. Refusals come back as a usage status, or as a text that is empty when there is nothing to
 * refuse.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "modes/check/check.h"
#include "modes/check/grading.h"
#include "proc/platform.h"
#include "proc/proc_files.h"
#include "render/text.h"

#include "kept.h"
#include "say.h"

// Where a build does not say what it installs (a part of the tree built on
// its own, for the tests): nothing more than the files found beside it.
#ifndef ADDRESS_LAYOUT_INSTALLED
#define ADDRESS_LAYOUT_INSTALLED ""
#define ADDRESS_LAYOUT_BINDIR_DEPTH 1
#endif

namespace cli {

std::string
this_tool()
{
	// readlink adds no terminator and does not report a cut, so a result that fills the whole
	// buffer is taken as cut short and gives "", as a failure does.
	char self[PATH_MAX];
	std::string exe = platform::path(platform::self, platform::File::exe);
	ssize_t n = exe.empty() ? -1 : readlink(exe.c_str(), self, sizeof self);
	if (n <= 0 || n == static_cast<ssize_t>(sizeof self))
		return "";
	return std::string(self, static_cast<std::size_t>(n));
}

std::string
beside_this_tool()
{
	std::string tool = this_tool();
	// Keeps the slash: /opt/bin/address_layout gives /opt/bin/address_report. With no path known,
	// the bare name is left.
	return tool.empty() ? "address_report" : tool.substr(0, tool.rfind('/') + 1) + "address_report";
}

// Each path is paired with words that refuse_overwriting puts after "is" in its message, so a new
// entry needs a phrase that fits there.
std::vector<output::Kept>
kept_files(const std::string &program)
{
	std::string tool = this_tool();
	std::vector<output::Kept> kept = {{program, "the program to run"},
	    {platform::path(platform::self, platform::File::exe), "address_layout itself"},
	    {beside_this_tool(), "the address_report installed with address_layout"},
	    {check::refusing_library(tool), "the library that address_layout --check preloads"},
	    {check::helper_file(tool, "check_junit.so"), "the JUnit writer that address_layout --check --junit loads"}};
	// the installed files, from the prefix above this tool's directory
	std::string prefix = tool;
	// The first pass drops the tool's own name, the others one directory each: at depth 1,
	// /usr/local/bin/address_layout becomes /usr/local.
	for (int up = 0; up <= ADDRESS_LAYOUT_BINDIR_DEPTH && !prefix.empty(); ++up)
		prefix = prefix.substr(0, prefix.rfind('/'));
	std::string installed = ADDRESS_LAYOUT_INSTALLED;
	for (std::size_t at = 0, end; !tool.empty() && at < installed.size(); at = end + 1) {
		// The last entry has no colon after it; clamping npos to the size ends it there, and the
		// next start lies past the end, which stops the loop.
		end = std::min(installed.find(':', at), installed.size());
		kept.push_back({prefix + "/" + installed.substr(at, end - at), "a file installed with address_layout"});
	}
	// and every file the install listed as it installed them
	std::string listed = prefix.empty() ? "" : read_file(prefix + "/libexec/address_layout/installed_files", 1 << 20);
	for (std::size_t at = 0, end; at < listed.size(); at = end + 1) {
		end = std::min(listed.find('\n', at), listed.size());
		// An empty line would otherwise add the prefix directory itself.
		if (end > at)
			kept.push_back({prefix + "/" + listed.substr(at, end - at), "a file installed with address_layout"});
	}
	for (const std::string &file : output::files_mapped_here())
		kept.push_back({file, "a file that address_layout runs from"});
	// the table's file, but for /dev/null, where both may go
	struct stat out, null;
	if (fstat(STDOUT_FILENO, &out) == 0 &&
	    !(stat("/dev/null", &null) == 0 && S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev))
		kept.push_back({platform::fd_path(platform::self, STDOUT_FILENO),
		    "the standard output, where the table goes (--svg - puts the picture alone there)"});
	return kept;
}

// Expects on_stdout empty on entry and leaves in it the option that claimed the standard output,
// which the caller reads to hold back the text.
int
check_documents(const Formats &formats, std::string &on_stdout)
{
	// "-" is the standard output, for one document alone; and no two name
	// one file.
	std::vector<const Format_row *> files;
	for (const Format_row &row : format_rows)
		if (row.to_file)
			files.push_back(&row);
	for (const Format_row *row : files) {
		const std::string option = std::string("--") + row->name, &file = formats.file(row->format);
		if (file == "-" && formats.out == Format::json)
			return usage_error(option + " - puts " + row->document + " on the standard output, where --json would go");
		if (file == "-" && !on_stdout.empty())
			return usage_error(on_stdout + " - and " + option + " - both put their document on the standard output");
		if (file == "-")
			on_stdout = option;
	}
	// Starting b after a compares each pair once and no file with itself.
	for (std::size_t a = 0; a < files.size(); ++a)
		for (std::size_t b = a + 1; b < files.size(); ++b) {
			const std::string &one = formats.file(files[a]->format), &other = formats.file(files[b]->format);
			if (!one.empty() && one != "-" && !other.empty() && other != "-" && output::same_file(one, other))
				return usage_error(std::string("--") + files[a]->name + " and --" + files[b]->name + " name one file, " +
				    render::quoted(one, 256) + ", which one would overwrite with the other");
		}
	return 0;
}

int
refuse_overwriting(const Formats &formats, const std::string &name, const std::string &program)
{
	for (const Format_row &row : format_rows) {
		const std::string &named = formats.file(row.format);
		// Where a format has a file for each program, the name depends on the program, so this
		// check has to be repeated for each one.
		std::string file = row.each_program ? check::file_for(named, name) : named;
		if (!row.to_file || named.empty() || file == "-")
			continue;
		if (std::string why = output::clobbers(file, kept_files(program)); !why.empty())
			return usage_error(std::string("--") + row.name + " " + render::quoted(file, 256) + " is " + why + ", which " +
			    row.document + " would overwrite");
	}
	return 0;
}

std::string
cannot_run(const std::string &name, const std::string &program)
{
	std::string refused;
	struct stat program_file;
	if (program.empty()) {
		// a shell runs a name without a slash from PATH only
		struct stat here;
		bool in_folder = name.find('/') == std::string::npos && stat(name.c_str(), &here) == 0 && S_ISREG(here.st_mode);
		refused = render::quoted(name, 256) + ": no such program on PATH" +
		    (in_folder ? " (did you mean ./" + name + "?)" : "");
	} else if (stat(program.c_str(), &program_file) != 0) {
		// A path that does not exist is not refused here: the result stays empty and the caller
		// goes on with it.
		if (errno != ENOENT)
			refused = render::quoted(program, 256) + ": " + std::strerror(errno);
	} else if (S_ISDIR(program_file.st_mode)) {
		refused = render::quoted(program, 256) + ": is a directory";
	} else if (!S_ISREG(program_file.st_mode)) {
		// Nothing else can be run, and a pipe would hold up whatever opened it.
		refused = render::quoted(program, 256) + ": is not a regular file";
	}
	return refused;
}

} // namespace cli
