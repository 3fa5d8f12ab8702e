// A submission made ready to check: built from its source by the teacher's
// command (--build), or, of a class's folder, the one program in it.
// Linux only.
#ifndef CHECK_SUBMISSION_H
#define CHECK_SUBMISSION_H

#include <string>

namespace check {

// The command with {src} and {out} replaced by source and out, each quoted
// for the shell ('...'), as /bin/sh -c runs it.
std::string build_command(const std::string &command, const std::string &source, const std::string &out);

// Runs the build of source into out: /bin/sh -c, in source's folder (the
// folder itself where source is one), stdin /dev/null, for at most seconds
// and 1 MiB of output. Gives "", or why it did not build: how it ended and
// the first lines (at most 10, each cut to 200 bytes) of what it said on
// stderr, or on stdout where stderr got nothing; that it made no program
// at out, where it said it was done.
std::string build(const std::string &command, const std::string &source, const std::string &out, double seconds);

// The program of a folder handed in without --build: the one regular,
// executable file in it (not in its subfolders). Gives "" and sets program,
// or says why there is none.
std::string program_in(const std::string &folder, std::string &program);

} // namespace check

#endif
