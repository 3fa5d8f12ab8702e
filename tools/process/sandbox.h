// A box for a program that is not trusted: the kernel's namespaces made
// directly (clone with CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNS and
// CLONE_NEWNET), not through a helper such as bubblewrap, because this tool
// traces the program: a tracer must stand in the namespace that holds the
// box, and with a helper between them its own processes would be the ones
// this tool could trace. Linux only.
//
// What the box holds: a small first process (pid 1 inside, this tool's
// child), which starts the program (pid 2 inside), waits for it, tells its
// wait status, and ends; as it ends, the kernel ends every process left in
// the box. Inside, every mount is read-only but the working folder; /tmp
// and the folder's parent are empty private tmpfs's (16 MiB each), so that
// no other folder there is seen; its folder of processes is the box's own,
// so that no process outside is seen, signalled or reached through its
// working folder; the
// network is a loopback that is down. Where this process is not root, the
// box has a user namespace of its own, in which its user is this one.
//
// What it does not hold: the rest of the file system is there to read;
// the processor, memory and the number of processes are bounded by the
// rlimits the runner sets, not by the box.
#ifndef PROCESS_SANDBOX_H
#define PROCESS_SANDBOX_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace sandbox {

// Whether runs are boxed here: not once a box could not be made (said once
// on stderr, with why), nor where ADDRESS_LAYOUT_NO_BOX is set in this
// tool's environment (which forces the limits alone, for a test).
bool wanted();

// Says once on stderr that no box can be made here, and why; no box is
// made from then on.
void unavailable(const std::string &why);

// Whether a box can be made here, found once by making one (a few
// milliseconds) where none has been made yet; false also where not wanted.
bool available();

class Box {
public:
	// folder: the one place the program may write, and where it runs;
	// files: its program and what it is to load (a library preloaded into
	// it), each kept in sight inside the box where the box hides the folder
	// it lies in, as /tmp is hidden.
	Box(const std::string &folder, const std::vector<std::string> &files);
	~Box();
	Box(const Box &) = delete;
	Box &operator=(const Box &) = delete;

	// Makes the box with its first process, a child of the calling thread,
	// and in it the program's process, which calls become (which does not
	// return: it execs or _exits; it allocates nothing, as the process is a
	// copy of a threaded one). That process waits for go() first, so that
	// this process can find it, and attach to it. Returns "" or why no box
	// could be made (then nothing is left running).
	std::string start(const std::function<void()> &become);
	pid_t init() const { return first; }
	pid_t program() const { return own; }   // its pid here
	// Lets the held program go on to become.
	void go();
	// The program's wait status, as the box's first process saw it; false
	// where that process was ended first.
	bool status(int &wait_status);
	// Ends every process of the box, and waits for the first: a process of
	// the box that this thread traces and that stops on its way is let go
	// on to die.
	void end();

private:
	std::string folder, hidden[2];
	std::vector<std::string> kept_files, kept_dirs;   // of files, those hidden; the folders to make for them
	pid_t first = -1, own = -1;
	int ready = -1, go_fd = -1, status_fd = -1;
	bool ended = false;
};

} // namespace sandbox

#endif
