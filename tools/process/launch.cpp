#include "process/launch.h"

#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <tuple>

#include "proc/proc_files.h"
#include "process/time_limit.h"

extern char **environ;

namespace runner {

Scratch::Scratch() : fd(memfd_create("address_layout", MFD_CLOEXEC)) {}

Scratch::~Scratch()
{
	if (fd >= 0)
		(void)close(fd);
}

std::string
Scratch::read_back(std::size_t limit) const
{
	(void)lseek(fd, 0, SEEK_SET);
	return read_fd(fd, limit);
}

bool
Scratch::clear() const
{
	return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
}

std::vector<char *>
c_strings(const std::vector<std::string> &strings)
{
	std::vector<char *> pointers;
	for (const std::string &s : strings)
		pointers.push_back(const_cast<char *>(s.c_str()));   // exec's type; it writes none
	pointers.push_back(nullptr);
	return pointers;
}

std::vector<std::string>
environment_of(const Command &command)
{
	std::vector<std::string> envp;
	for (char **e = environ; *e != nullptr; ++e)
		envp.emplace_back(*e);
	for (const std::string &set : command.environment) {
		std::string name = set.substr(0, set.find('='));
		(void)envp.erase(std::remove_if(envp.begin(), envp.end(), [&](const std::string &e) {
			return e.compare(0, name.size(), name) == 0 && (e.size() == name.size() || e[name.size()] == '=');
		}), envp.end());
		envp.push_back(set);
	}
	return envp;
}

sigset_t
signals_not_default()
{
	sigset_t set;
	(void)sigemptyset(&set);
	for (int sig = 1; sig < NSIG; ++sig) {
		struct sigaction now;
		if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL)
			(void)sigaddset(&set, sig);
	}
	return set;
}

void
Exec_report::tell(int why) const
{
	if (cell != nullptr)
		*cell = why;
	else
		(void)!write(fd, &why, sizeof why);
}

[[noreturn]] void
become(const Command &command, const std::vector<char *> &argv, const std::vector<char *> &envp,
    const sigset_t &not_default, const int (&std_fds)[3], const Exec_report &report, pid_t parent,
    const Syscall_filter &filter, bool boxed)
{
	for (int sig = 1; sig < NSIG; ++sig)
		if (sigismember(&not_default, sig) == 1)
			(void)signal(sig, SIG_DFL);
	sigset_t none;
	(void)sigemptyset(&none);
	(void)sigprocmask(SIG_SETMASK, &none, nullptr);
	(void)setpgid(0, 0);
	// Should this process die, the child dies with it.
	(void)prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (getppid() != parent)
		_exit(127);   // it died before the child asked
	for (int fd = 0; fd < 3; ++fd)
		(void)dup2(std_fds[fd], fd);
	// A box holds none of this tool's files, but what tells it of the exec.
	if (boxed) {
#ifdef SYS_close_range
		(void)syscall(SYS_close_range, 3u, static_cast<unsigned>(report.fd - 1), 0u);
		(void)syscall(SYS_close_range, static_cast<unsigned>(report.fd + 1), ~0u, 0u);
#else
		for (int fd = 3; fd < 4096; ++fd)
			if (fd != report.fd)
				(void)close(fd);
#endif
	}
	if (command.stdout_closed)
		(void)close(STDOUT_FILENO);
	if (command.output_limit > 0) {
		struct rlimit most = {command.output_limit, command.output_limit};
		(void)setrlimit(RLIMIT_FSIZE, &most);
	}
	// Past its CPU time it is told so by SIGXCPU, and a second later, should
	// it ignore that, killed (at the same limit the kernel would kill it
	// outright, and the cause be lost). Traced, its CPU time holds what its
	// stops cost it in the kernel, which its timeout leaves out for up to 4
	// times the timeout: its limit is raised by as much.
	rlim_t cpu = command.cpu_seconds;
	if (cpu > 0 && command.traced() && command.timeout > 0)
		cpu += static_cast<rlim_t>(std::ceil(Trace_cost::stops_most * command.timeout));
	for (auto [resource, most, grace] : {std::tuple{RLIMIT_NPROC, static_cast<rlim_t>(command.max_processes), rlim_t{0}},
		 std::tuple{RLIMIT_CPU, cpu, rlim_t{1}}, std::tuple{RLIMIT_AS, static_cast<rlim_t>(command.memory_limit), rlim_t{0}},
		 std::tuple{RLIMIT_DATA, static_cast<rlim_t>(command.memory_limit), rlim_t{0}}}) {
		struct rlimit limit = {most, most + grace};
		if (most > 0)
			(void)setrlimit(resource, &limit);
	}
	if (!command.working_directory.empty() && chdir(command.working_directory.c_str()) != 0) {
		report.tell(errno);
		_exit(127);
	}
	if (command.no_randomisation)
		(void)personality(ADDR_NO_RANDOMIZE);
	if (command.traced() && !boxed)
		(void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
	if (filter)
		(void)filter.install();   // where the kernel refuses, it is stopped at every call
	execve(argv[0], argv.data(), envp.data());
	report.tell(errno);
	// Not _exit(): the filter stops exit_group, which fails (ENOSYS) while
	// the tracer has not yet asked for the filter's stops, and glibc's _exit
	// then tries exit (2.36) or halts (2.41). The halt is a SIGSEGV, which
	// stops the traced child for a tracer that is still waiting for its exec
	// to return. The child has one thread, so exit ends it.
	for (;;)
		(void)syscall(SYS_exit, 127);
}

} // namespace runner
