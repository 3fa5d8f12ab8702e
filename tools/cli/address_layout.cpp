// address_layout: runs a program (by default the address_report beside it),
// reads the kernel's map of that very process, and shows where each of its
// lines lies. The command line is two tables (tables.h): the options, and
// the modes, each with the options that go with it and the function that
// runs it. parse.h reads the options by them and chooses the mode,
// programs.h names the programs, kept.h refuses what must not be run or
// overwritten, stop.h ends it by a signal; this file sets up where the
// mode's documents go, and runs the mode.
#include <cstdio>
#include <string>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "modes/mode.h"
#include "proc/platform.h"
#include "process/runner.h"
#include "render/text.h"
#include "report/report_form.h"

#include "kept.h"
#include "output_file.h"
#include "parse.h"
#include "programs.h"
#include "say.h"
#include "stop.h"
#include "tables.h"

namespace {

// The tables' names, as this file's own; the one that is also the name of
// a mode's namespace is the flag here.
using namespace cli;
using cli::compare;

// A descriptor of 0, 1 or 2 that is not open is opened on /dev/null for
// reading, so that nothing else takes its number and writing to it fails.
void
hold_standard_descriptors()
{
	for (int fd = 0; fd <= 2; ++fd)
		if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDONLY) != fd)
			std::abort();
}

// Stdout as a regular file rewritten whole (Output::so_far): where it
// began, and whether it has been written so.
struct Rewritten {
	off_t base = -1;
	bool written = false;

	int
	so_far(const std::string &text)
	{
		struct stat file;
		int flags = fcntl(STDOUT_FILENO, F_GETFL);
		if (!written)
			base = lseek(STDOUT_FILENO, 0, SEEK_CUR);
		if (base < 0 || flags < 0 || (flags & O_APPEND) != 0 || fstat(STDOUT_FILENO, &file) != 0 ||
		    !S_ISREG(file.st_mode) || ftruncate(STDOUT_FILENO, base) != 0)
			return 0;
		written = true;
		for (std::size_t at = 0; at < text.size();) {
			ssize_t n = pwrite(STDOUT_FILENO, text.data() + at, text.size() - at, base + static_cast<off_t>(at));
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return 0;
			at += static_cast<std::size_t>(n);
		}
		return 0;
	}
	// Before the last text: what was written so is written over.
	void
	last()
	{
		if (written)
			(void)ftruncate(STDOUT_FILENO, base);
	}
};

// Where the picture goes: nowhere (""), the standard output alone ("-"),
// or a file, begun before anything runs and put in place once the mode has
// written its text.
struct Picture {
	std::string file;
	output::File out;
	bool written = false, text_failed = false;
};

int
address_layout(int argc, char **argv)
{
	hold_standard_descriptors();
	Parsed parsed;
	if (int status = parse(argc, argv, parsed); status >= 0)
		return status;
	Invocation &invocation = parsed.invocation;
	const Mode_row *mode = parsed.mode;
	const std::uint64_t given = parsed.given;

	if (std::string missing = platform::unavailable(); !missing.empty())
		return fail(missing);
	std::vector<std::string> names;
	if (int status = name_programs(argc, argv, parsed, names); status >= 0)
		return status;
	if (names.empty())
		names.push_back(beside_this_tool());
	Picture picture;
	picture.file = invocation.formats.file(Format::svg);
	std::string on_stdout;
	if (int status = check_documents(invocation.formats, on_stdout); status != 0)
		return status;
	for (const std::string &name : names) {
		// a source, or a student's folder, is checked as it comes: one
		// that is not there, or does not build, is a row of its own
		if (!invocation.build.empty() || !invocation.names.empty()) {
			if (int status = refuse_overwriting(invocation.formats, name, name); status != 0)
				return status;
			invocation.programs.push_back(name);
			continue;
		}
		std::string program = find_program(name);
		// What cannot be run at all: with --check, its row; else the failure.
		if (std::string refused = cannot_run(name, program); !refused.empty()) {
			if (!mode->several)
				return fail(refused);
			invocation.programs.push_back(program.empty() ? name : program);
			invocation.refused.resize(invocation.programs.size());
			invocation.refused.back() = refused;
			continue;
		}
		if (int status = refuse_overwriting(invocation.formats, name, program); status != 0)
			return status;
		invocation.programs.push_back(program);
	}
	invocation.refused.resize(invocation.programs.size());
	const std::string &program = invocation.programs[0];
	invocation.shown = render::quoted(program, 256);
	stop_on_signals();
	if (!picture.file.empty() && picture.file != "-")
		if (std::string why = picture.out.begin(picture.file); !why.empty())
			return fail(why);
	// What leaves a run's process group is left to this process, and ended.
	(void)prctl(PR_SET_CHILD_SUBREAPER, 1);
	guard_runs();

	invocation.command.argv = {program};
	for (int k = parsed.first + parsed.programs; k < argc; ++k)
		invocation.command.argv.push_back(argv[k]);
	invocation.command.environment = parsed.environment;
	invocation.command.output_limit = report::max_bytes + 1;
	invocation.command.timeout = parsed.seconds;
	invocation.tool = this_tool();
	invocation.stop = &caught;
	// B: the second program, or the first under the settings that differ.
	if (mode->selected_by == compare) {
		invocation.command_b = invocation.command;
		if (invocation.programs.size() > 1)
			invocation.command_b.argv = {invocation.programs[1]};
		if (given & args_b)
			invocation.command_b.argv = {invocation.command.argv[0]};
		invocation.command_b.argv.insert(invocation.command_b.argv.end(), parsed.arguments_b.begin(), parsed.arguments_b.end());
		for (const std::string &set : parsed.environment_b) {
			std::string name = set.substr(0, set.find('=') + 1);
			(void)invocation.command_b.environment.erase(std::remove_if(invocation.command_b.environment.begin(),
			    invocation.command_b.environment.end(), [&](const std::string &one) { return one.compare(0, name.size(), name) == 0; }),
			    invocation.command_b.environment.end());
			invocation.command_b.environment.push_back(set);
		}
		invocation.command_b.no_randomisation = (given & no_random_b) != 0;
		invocation.shown_b = render::quoted(invocation.command_b.argv[0], 256);
	}
	// The picture "-" takes the place of the text; a picture's file takes its
	// own last, once the text is written, so that it is not there where that
	// failed.
	Rewritten rewritten;
	Output output{[&](const std::string &text, const std::string &what) {
			      if (!on_stdout.empty())
				      return 0;
			      rewritten.last();
			      int status = write_out(text, what);
			      picture.text_failed = picture.text_failed || status != 0;
			      return status;
		      },
	    [&](const std::string &file, const std::string &document) {
		    if (file == "-")
			    for (const Format_row &row : format_rows)
				    if (row.to_file && invocation.formats.file(row.format) == "-")
					    return write_out(document, row.document);
		    if (file != picture.file) {
			    // another file (--junit's): put in place at once, whole
			    output::File other;
			    std::string why = other.begin(file);
			    if (why.empty())
				    why = other.write(document);
			    if (why.empty())
				    why = other.commit();
			    return why.empty() ? 0 : fail(why);
		    }
		    if (picture.file == "-")
			    return write_out(document, "the picture");
		    if (std::string why = picture.out.write(document); !why.empty())
			    return fail(why);
		    picture.written = true;
		    return 0;
	    },
	    fail};
	output.so_far = [&](const std::string &text) { return picture.file == "-" ? 0 : rewritten.so_far(text); };
	int status = mode->run(invocation, output);
	if (picture.written && !picture.text_failed && caught == 0)
		if (std::string why = picture.out.commit(); !why.empty())
			return fail(why);
	return status;
}

} // namespace

int
main(int argc, char **argv)
{
	int status = address_layout(argc, argv);
	if (caught != 0)
		end_now();
	end_strays();
	return status;
}

#else

int
main()
{
	std::fprintf(stderr, "address_layout: needs Linux's /proc, which this system does not have\n");
	return 1;
}

#endif
