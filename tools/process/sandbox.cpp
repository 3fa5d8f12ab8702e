/*
 * Runs a program in a box of Linux namespaces, with its own processes, mounts and network, where
 * nearly every mount is read-only. Box::start() forks the box's first process, which builds the
 * mounts, forks the program, reports over a pipe and stays to reap. The program is held until
 * go(), so that its caller can trace it first; status() then waits for its wait status, and end()
 * kills and reaps the box. A failed start() gives its reason as text, which callers hand to
 * unavailable(); that turns boxes off for the whole process.
 */
#include "process/sandbox.h"

#include <fcntl.h>
#include <linux/mount.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "proc/platform.h"
#include "proc/proc_files.h"

namespace sandbox {

namespace {

// Only ever goes from false to true: after one failure wanted() is false for every later run, on
// any thread.
std::atomic<bool> refused{false};
std::once_flag said;

// The steps of making a box, as its first process reports the one that
// failed.
enum Step : int { done = 0, told, private_mounts, open_folder, read_only, hide, make_dirs, bind_folder, writable, bind_program, own_proc, enter_folder, start_program };

const char *
step_name(int step)
{
	switch (step) {
	case told: return "waiting for its user's map";
	case private_mounts: return "making its mounts its own";
	case open_folder: return "opening its working folder";
	case read_only: return "making its mounts read-only";
	case hide: return "mounting its private /tmp";
	case make_dirs: return "making its folders";
	case bind_folder: return "mounting its working folder";
	case writable: return "making its working folder writable";
	case bind_program: return "mounting a file it is to see (its program, or a library preloaded into it)";
	case own_proc: return "mounting its own /proc";
	case enter_folder: return "entering its working folder";
	case start_program: return "starting the program";
	default: return "making it";
	}
}

// 0, or -1 with errno set. Built without mount_setattr it fails with ENOSYS, so start() stops at
// the read_only step rather than run a box that can be written to.
int
attr(const char *path, unsigned flags, std::uint64_t set, std::uint64_t clear)
{
#if defined(SYS_mount_setattr) && defined(MOUNT_ATTR_RDONLY)
	struct mount_attr a = {};
	a.attr_set = set;
	a.attr_clr = clear;
	return static_cast<int>(syscall(SYS_mount_setattr, AT_FDCWD, path, flags, &a, sizeof a));
#else
	(void)path, (void)flags, (void)set, (void)clear;
	errno = ENOSYS;
	return -1;
#endif
}

// Without CLONE_VM and with a null stack the child goes on from here on its own copy of memory, as
// after fork(). SIGCHLD lets a plain waitpid() see its end.
pid_t
plain_fork(unsigned long flags)
{
	// The raw call: glibc's fork() would take locks that another thread of
	// this process may hold.
	return static_cast<pid_t>(syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// What is sent is at most two ints, which a pipe takes whole, so only an interrupted write is
// tried again.
void
put(int fd, const void *what, std::size_t size)
{
	while (write(fd, what, size) < 0 && errno == EINTR)
		;
}

// True only where all size bytes came. End of file gives false, which is how each side learns that
// the other ended or closed its end without a word.
bool
get(int fd, void *into, std::size_t size)
{
	ssize_t got;
	while ((got = read(fd, into, size)) < 0 && errno == EINTR)
		;
	return got == static_cast<ssize_t>(size);
}

bool
write_proc(pid_t pid, platform::File file, const std::string &text)
{
	std::string path = platform::path(pid, file);
	int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	(void)close(fd);
	return ok;
}

// "/a/b" and "/a/b/c/d": "/a/b/c", "/a/b/c/d".
std::vector<std::string>
dirs_below(const std::string &root, const std::string &dir)
{
	std::vector<std::string> dirs;
	// at stands on a slash, or at the end. The outermost folder comes first, so that mkdir can go
	// through the list in order; dir equal to root gives none.
	for (std::size_t at = root.size(); at < dir.size();) {
		std::size_t next = dir.find('/', at + 1);
		if (next == std::string::npos)
			next = dir.size();
		dirs.push_back(dir.substr(0, next));
		at = next;
	}
	return dirs;
}

// The name that opens descriptor fd again into buf ("" where there is
// none), with system calls' safety: no allocation, no lock.
void
fd_path(char (&buf)[64], int fd)
{
	if (!platform::own_fd_path(fd, buf, sizeof buf))
		buf[0] = '\0';
}

// Strictly inside: "/tmp/a" is under "/tmp", but "/tmp" itself and "/tmpfoo" are not. An empty
// dir, as an unused place in hidden, holds nothing.
bool
under(const std::string &path, const std::string &dir)
{
	return !dir.empty() && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

} // namespace

bool
wanted()
{
	static const bool forced_off = [] {
		const char *no = std::getenv("ADDRESS_LAYOUT_NO_BOX");
		return no != nullptr && *no != '\0';
	}();
	if (forced_off)
		unavailable("ADDRESS_LAYOUT_NO_BOX is set");
	return !refused;
}

void
unavailable(const std::string &why)
{
	refused = true;
	std::call_once(said, [&] {
		std::fprintf(stderr, "address_layout: no box for the programs here (%s): they run with this tool's limits alone\n",
		    why.c_str());
	});
}

// Tries a whole box once, around a program that exits at once, and keeps the outcome in refused.
// The inner block ends the box before its folder is removed.
bool
available()
{
	static std::once_flag tried;
	std::call_once(tried, [] {
		if (!wanted())
			return;
		const char *tmp = std::getenv("TMPDIR");
		std::string dir = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/address_layout.XXXXXX";
		if (mkdtemp(dir.data()) == nullptr) {
			unavailable(std::string("no folder for it: ") + strerror(errno));
			return;
		}
		{
			Box box(dir, {});
			std::string why = box.start([] { _exit(0); });
			if (why.empty()) {
				box.go();
				int status;
				(void)box.status(status);
			} else {
				unavailable(why);
			}
		}
		(void)rmdir(dir.c_str());
	});
	return wanted();
}

Box::Box(const std::string &folder_path, const std::vector<std::string> &files)
{
	std::error_code ignored;
	folder = std::filesystem::weakly_canonical(folder_path, ignored).string();
	// For "/home/u/w" the parent "/home/u" is hidden besides /tmp; for "/tmp/w" /tmp alone is, and
	// for "/w" the parent is empty and adds nothing.
	std::string parent = folder.substr(0, folder.rfind('/'));
	hidden[0] = "/tmp";
	if (!parent.empty() && parent != "/tmp" && !under(parent, "/tmp"))
		hidden[1] = parent;
	for (const std::string &path : files) {
		// Empty where the file cannot be resolved, which is then passed over. A file outside the
		// hidden folders needs no keeping, as it stays visible read-only.
		std::string file = std::filesystem::canonical(path, ignored).string();
		for (const std::string &h : hidden)
			if (!file.empty() && under(file, h) &&
			    std::find(kept_files.begin(), kept_files.end(), file) == kept_files.end()) {
				kept_files.push_back(file);
				std::vector<std::string> dirs = dirs_below(h, file.substr(0, file.rfind('/')));
				kept_dirs.insert(kept_dirs.end(), dirs.begin(), dirs.end());
			}
	}
}

Box::~Box()
{
	end();
	for (int fd : {ready, go_fd, status_fd})
		if (fd >= 0)
			(void)close(fd);
}

std::string
Box::start(const std::function<void()> &become)
{
	// told: this process has written the user's maps; ready: the first process's report; go: the
	// program may start; status: the program's wait status.
	int told_pipe[2], ready_pipe[2], go_pipe[2], status_pipe[2];
	if (pipe2(told_pipe, O_CLOEXEC) != 0)
		return std::string("a pipe: ") + strerror(errno);
	if (pipe2(ready_pipe, O_CLOEXEC) != 0 || pipe2(go_pipe, O_CLOEXEC) != 0 || pipe2(status_pipe, O_CLOEXEC) != 0)
		return std::string("a pipe: ") + strerror(errno);   // not for long: the tool fails soon
	// Everything the box's processes use is made here, before it.
	std::vector<std::string> folder_dirs;
	for (const std::string &h : hidden)
		if (under(folder, h))
			folder_dirs = dirs_below(h, folder.substr(0, folder.rfind('/')));
	std::string in_folder = folder;
	std::vector<int> kept(kept_files.size(), -1);
	const std::string processes = platform::processes_path();
	unsigned long flags = CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWNET;
	bool own_users = true;
	pid_t pid = plain_fork(flags | CLONE_NEWUSER);
	// An ordinary user may make the other namespaces only together with a user namespace, so only
	// root has this second try.
	if (pid < 0 && geteuid() == 0 && (errno == EPERM || errno == EINVAL || errno == ENOSPC || errno == EUSERS)) {
		// no user namespace here (in a chroot, say): root makes the rest
		own_users = false;
		pid = plain_fork(flags);
	}
	if (pid == 0) {
		// The box's first process: only system calls from here on.
		for (int sig = 1; sig < NSIG; ++sig)
			if (sig != SIGKILL && sig != SIGSTOP)
				(void)signal(sig, SIG_DFL);
		sigset_t none;
		(void)sigemptyset(&none);
		(void)sigprocmask(SIG_SETMASK, &none, nullptr);
		(void)prctl(PR_SET_PDEATHSIG, SIGKILL);
		(void)prctl(PR_SET_NAME, "box", 0, 0, 0);   // not taken for this tool
		(void)close(told_pipe[1]);
		(void)close(ready_pipe[0]);
		(void)close(go_pipe[1]);
		(void)close(status_pipe[0]);
		int report[2] = {done, 0};
		// errno is taken before put() can change it; start() reads the pair and puts it into
		// words.
		auto fail = [&](int step) {
			report[0] = step;
			report[1] = errno;
			put(ready_pipe[1], report, sizeof report);
			_exit(1);
		};
		char byte;
		// Nothing is mounted before the maps are written. Where they could not be, the pipe is
		// closed with no byte in it, and this fails.
		if (!get(told_pipe[0], &byte, 1))
			fail(told);
		(void)setpgid(0, 0);
		// Otherwise the mounts below could spread to the system outside the box.
		if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
			fail(private_mounts);
		// Opened before the tmpfs mounts cover these paths: the descriptors still lead to the real
		// folder and files, and are the sources of the bind mounts.
		int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (dir < 0)
			fail(open_folder);
		for (std::size_t k = 0; k < kept_files.size(); ++k)
			if ((kept[k] = open(kept_files[k].c_str(), O_PATH | O_CLOEXEC)) < 0)
				fail(open_folder);
		if (attr("/", AT_RECURSIVE, MOUNT_ATTR_RDONLY, 0) != 0)
			fail(read_only);
		for (const std::string &h : hidden)
			if (!h.empty() && mount("tmpfs", h.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=1777") != 0)
				fail(hide);
		for (const std::vector<std::string> *dirs : {&folder_dirs, &kept_dirs})
			for (const std::string &d : *dirs)
				if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST)
					fail(make_dirs);
		char source[64];
		fd_path(source, dir);
		if (mkdir(in_folder.c_str(), 0700) != 0 && errno != EEXIST)
			fail(make_dirs);
		if (mount(source, in_folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
			fail(bind_folder);
		// The bind mount took over the read-only flag set above; it is cleared on this one mount
		// alone.
		if (attr(in_folder.c_str(), 0, 0, MOUNT_ATTR_RDONLY) != 0)
			fail(writable);
		for (std::size_t k = 0; k < kept_files.size(); ++k) {
			fd_path(source, kept[k]);
			// A file can be bound only over an existing one. Without O_TRUNC, a kept file that
			// lies in the working folder, already bound here, keeps its contents.
			int stand_in = open(kept_files[k].c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
			if (stand_in < 0)
				fail(bind_program);
			(void)close(stand_in);
			if (mount(source, kept_files[k].c_str(), nullptr, MS_BIND, nullptr) != 0)
				fail(bind_program);
		}
		for (const std::string &h : hidden)
			if (!h.empty())
				(void)attr(h.c_str(), 0, MOUNT_ATTR_RDONLY, 0);   // what it may write is its folder
		// Its own folder of processes, or where the kernel will not mount
		// one (a container's, partly covered), none.
		if (mount("proc", processes.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 &&
		    mount("tmpfs", processes.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k") != 0)
			fail(own_proc);
		(void)close(dir);
		for (int fd : kept)
			(void)close(fd);
		// By path and after the mounts, so that it enters the writable bind mount and not what
		// lies covered.
		if (chdir(in_folder.c_str()) != 0)
			fail(enter_folder);
		pid_t program = plain_fork(0);
		if (program < 0)
			fail(start_program);
		if (program == 0) {
			(void)close(ready_pipe[1]);
			(void)close(status_pipe[1]);
			(void)close(told_pipe[0]);
			if (!get(go_pipe[0], &byte, 1))
				_exit(127);
			(void)close(go_pipe[0]);
			become();
			_exit(127);
		}
		// Holds nothing of this tool's but what tells it the program's end,
		// and is in no folder of the program's (the first process's folder leads nowhere).
		(void)!chdir("/");
		// A copy of the caller's exec-error pipe held here would keep its reader from seeing end
		// of file once the program has exec'd.
		for (int fd = 3; fd < 4096; ++fd)
			if (fd != ready_pipe[1] && fd != status_pipe[1])
				(void)close(fd);
		put(ready_pipe[1], report, sizeof report);
		(void)close(ready_pipe[1]);
		// As process 1 of the box it also inherits orphans, whose ends are reaped and passed over.
		for (;;) {
			int status;
			pid_t got = waitpid(-1, &status, 0);
			if (got == program && !WIFSTOPPED(status)) {   // stopped: it traces itself
				put(status_pipe[1], &status, sizeof status);
				_exit(0);   // and the kernel ends what is left in the box
			}
			if (got < 0 && errno != EINTR)
				_exit(0);
		}
	}
	int clone_error = errno;
	(void)close(told_pipe[0]);
	(void)close(ready_pipe[1]);
	(void)close(go_pipe[0]);
	(void)close(status_pipe[1]);
	ready = ready_pipe[0];
	go_fd = go_pipe[1];
	status_fd = status_pipe[0];
	if (pid < 0) {
		(void)close(told_pipe[1]);
		return std::string("cannot make its namespaces: ") + strerror(clone_error);
	}
	// From here end() has a process to kill. Both sides call setpgid, so the group exists
	// whichever runs first.
	first = pid;
	(void)setpgid(pid, pid);
	bool mapped = true;
	if (own_users) {
		// Its user and group are this process's, and it may not take others.
		std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
		// The kernel refuses an unprivileged gid_map until setgroups is denied, hence the order.
		// User 1000 gives "1000 1000 1": itself, and one id only.
		mapped = write_proc(pid, platform::File::setgroups, "deny") &&
		    write_proc(pid, platform::File::uid_map, uid + " " + uid + " 1\n") &&
		    write_proc(pid, platform::File::gid_map, gid + " " + gid + " 1\n");
	}
	int map_error = errno;
	if (mapped)
		put(told_pipe[1], "y", 1);
	(void)close(told_pipe[1]);
	int report[2] = {0, 0};
	bool said_it = get(ready, report, sizeof report);
	if (!mapped || !said_it || report[0] != done) {
		// A failed map is told first, since the first process then fails too, and its report would
		// hide the cause.
		std::string why = !mapped ? std::string("cannot map its user: ") + strerror(map_error)
		    : !said_it ? std::string("its first process ended")
			       : std::string(step_name(report[0])) + ": " + strerror(report[1]);
		end();
		return why;
	}
	// The program, as this process numbers it: the one child of the first.
	std::string children = read_file(platform::task_path(pid, pid) + "/children", 64);
	// The fork inside the box gave a number of the box's own, of no use here. An empty list gives
	// 0, taken as a failure.
	own = static_cast<pid_t>(std::atol(children.c_str()));
	if (own <= 0) {
		end();
		return "its program cannot be found";
	}
	return "";
}

void
Box::go()
{
	if (go_fd < 0)
		return;
	put(go_fd, "y", 1);
	(void)close(go_fd);
	go_fd = -1;
}

// Blocks until the first process writes the status or ends; false where it was killed before it
// could.
bool
Box::status(int &wait_status)
{
	return status_fd >= 0 && get(status_fd, &wait_status, sizeof wait_status);
}

void
Box::end()
{
	if (first <= 0 || ended)
		return;
	ended = true;
	(void)kill(first, SIGKILL);
	// The first process ends only once every process of the box has been
	// waited for, which those that this thread traces are by this thread.
	for (;;) {
		int status;
		// __WNOTHREAD keeps to this thread's own children and tracees, so that runs on other
		// threads keep theirs; __WALL takes in traced threads too.
		pid_t got = waitpid(-1, &status, __WALL | __WNOTHREAD);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0 || got == first)
			break;
		// A tracee held at a stop is let go, so that it can finish dying and be reaped.
		if (WIFSTOPPED(status))
			(void)ptrace(PTRACE_CONT, got, nullptr, 0);
	}
}

} // namespace sandbox
