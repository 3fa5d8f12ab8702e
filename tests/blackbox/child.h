// Runs a program as a child process and collects what it leaves behind.
#ifndef CHILD_H
#define CHILD_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

enum class Stdout {
	pipe,        // a pipe that is read after the child has ended
	file,        // a regular file
	terminal,    // the slave side of a pseudo-terminal
	dev_full,    // /dev/full: every write fails with ENOSPC
	closed,      // descriptor 1 is not open at all
	reader_gone, // a pipe whose read end was closed before the child started
};

struct Launch {
	std::vector<std::string> argv;         // argv[0] is the path that is executed
	std::vector<std::string> environment;  // added to this process's own
	Stdout out = Stdout::pipe;
	bool no_randomisation = false;         // as setarch -R does
	// If set, the child runs traced and this is called when it is about to
	// exit: its address space is still there to be read through /proc.
	std::function<void(pid_t)> at_exit;
};

struct Outcome {
	int wait_status = 0;   // as waitpid() gives it
	std::string out;       // what reached stdout, where it can be read back
	std::string err;       // what reached stderr
	bool exited_with(int code) const;
	std::string describe() const;   // the status in words, for messages
};

Outcome run(const Launch &launch);

// The absolute path of a program found on PATH, or "" if there is none.
std::string find_on_path(const std::string &name);

// What a command prints on stdout, run through the shell-free exec path.
std::string output_of(const std::vector<std::string> &argv);

#endif
