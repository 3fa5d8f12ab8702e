/*
 * Starts a program with a chosen kind of stdout, waits for it to end and only then gathers what it
 * wrote. The argument and environment arrays and the descriptors are prepared before the fork, so
 * the child only has to install them and exec. Failures in the parent are thrown as exceptions
 * with errno's text, while a failed exec shows up as exit status 127.
 */
#include "child.h"
#include "trace_exit.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace {

[[noreturn]] void
fail(const std::string &what)
{
	throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string
read_all(int fd)
{
	std::string text;
	char buf[4096];
	ssize_t n;

	// An interrupted read is retried without appending. Other errors end the loop like end of
	// file, so the text gathered so far is kept.
	while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
		if (n > 0)
			text.append(buf, static_cast<std::size_t>(n));
	return text;
}

std::string
read_back(std::FILE *file)
{
	(void)lseek(fileno(file), 0, SEEK_SET);
	return read_all(fileno(file));
}

// The pointers lead into the strings themselves, so the vector must outlive them and stay
// unchanged until execve.
std::vector<char *>
c_strings(std::vector<std::string> &strings)
{
	std::vector<char *> pointers;
	for (auto &s : strings)
		pointers.push_back(s.data());
	pointers.push_back(nullptr);
	return pointers;
}

} // namespace

bool
Outcome::exited_with(int code) const
{
	// WIFEXITED has to come first: a child killed by signal 9 has wait status 9, whose WEXITSTATUS
	// is 0 and would pass for success.
	return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

std::string
Outcome::describe() const
{
	if (WIFEXITED(wait_status))
		return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
	if (WIFSIGNALED(wait_status))
		return std::string("killed by signal ") + std::to_string(WTERMSIG(wait_status)) +
		    " (" + strsignal(WTERMSIG(wait_status)) + ")";
	return "wait status " + std::to_string(wait_status);
}

Outcome
run(const Launch &launch)
{
	std::vector<std::string> argv = launch.argv;
	if (argv[0].find('/') == std::string::npos)
		argv[0] = find_on_path(argv[0]);
	// The launch's entries go ahead of the inherited ones, so a lookup that takes the first match,
	// as glibc's getenv does, finds them.
	std::vector<std::string> envp = launch.environment;
	for (char **e = environ; *e != nullptr; ++e)
		envp.emplace_back(*e);
	std::vector<char *> c_argv = c_strings(argv), c_envp = c_strings(envp);

	std::FILE *err = std::tmpfile(), *file = std::tmpfile();
	if (err == nullptr || file == nullptr)
		fail("tmpfile");
	int out_fd = -1, read_fd = -1;
	switch (launch.out) {
	case Stdout::file:
	case Stdout::closed:
		// The duplicate shares its file offset with the original, so the child's writes move both
		// and read_back has to rewind.
		out_fd = dup(fileno(file));
		break;
	case Stdout::pipe:
	case Stdout::reader_gone: {
		int p[2];
		if (pipe(p) != 0)
			fail("pipe");
		(void)fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
		read_fd = p[0];
		out_fd = p[1];
		if (launch.out == Stdout::reader_gone) {
			(void)close(read_fd);
			// With -1 here the collecting step below skips the pipe.
			read_fd = -1;
		}
		break;
	}
	case Stdout::terminal: {
		read_fd = posix_openpt(O_RDWR | O_NOCTTY);
		if (read_fd < 0 || grantpt(read_fd) != 0 || unlockpt(read_fd) != 0)
			fail("posix_openpt");
		out_fd = open(ptsname(read_fd), O_WRONLY | O_NOCTTY);
		break;
	}
	case Stdout::dev_full:
		out_fd = open("/dev/full", O_WRONLY);
		break;
	}
	if (out_fd < 0)
		fail("opening the child's stdout");
	int in_fd = open("/dev/null", O_RDONLY);

	pid_t pid = fork();
	if (pid < 0)
		fail("fork");
	if (pid == 0) {
		// Whatever this process has ignored or blocked, the child starts as
		// it would from a shell.
		sigset_t none;
		(void)sigemptyset(&none);
		(void)sigprocmask(SIG_SETMASK, &none, nullptr);
		(void)signal(SIGPIPE, SIG_DFL);
		(void)dup2(in_fd, STDIN_FILENO);
		(void)dup2(out_fd, STDOUT_FILENO);
		(void)dup2(fileno(err), STDERR_FILENO);
		if (launch.out == Stdout::closed)
			(void)close(STDOUT_FILENO);
		// The persona outlasts execve, so setting it here governs the new program's layout.
		if (launch.no_randomisation)
			(void)personality(ADDR_NO_RANDOMIZE);
		if (launch.at_exit)
			(void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		// An empty path from find_on_path makes this fail too.
		execve(c_argv[0], c_argv.data(), c_envp.data());
		// _exit leaves alone the stdio buffers and exit handlers copied from the parent.
		_exit(127);
	}
	(void)close(out_fd);
	(void)close(in_fd);

	Outcome outcome;
	if (launch.at_exit) {
		if ((outcome.wait_status = trace_to_exit(pid, launch.at_exit)) == -1)
			fail("tracing the child");
	} else if (waitpid(pid, &outcome.wait_status, 0) != pid) {
		fail("waitpid");
	}
	if (read_fd >= 0) {
		if (launch.out == Stdout::terminal)
			(void)fcntl(read_fd, F_SETFL, O_NONBLOCK);
		outcome.out = read_all(read_fd);
		(void)close(read_fd);
	} else if (launch.out == Stdout::file) {
		outcome.out = read_back(file);
	}
	outcome.err = read_back(err);
	(void)std::fclose(file);
	(void)std::fclose(err);
	return outcome;
}

std::string
find_on_path(const std::string &name)
{
	const char *path = std::getenv("PATH");
	std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
	std::string dir;

	while (std::getline(dirs, dir, ':')) {
		std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
		// An empty PATH entry means the current directory: "/bin::/opt" tries "./name" second.
		if (access(candidate.c_str(), X_OK) == 0)
			return candidate;
	}
	return "";
}

std::string
output_of(const std::vector<std::string> &argv)
{
	Launch launch;
	launch.argv = argv;
	// A regular file cannot fill up like a pipe, which would block the child while run waits for
	// it.
	launch.out = Stdout::file;
	Outcome outcome = run(launch);
	if (!outcome.exited_with(0))
		throw std::runtime_error(argv[0] + " " + outcome.describe() + ": " + outcome.err);
	return outcome.out;
}
