// A platform that tells nothing: every reader of platform.h gives "not
// known". Built on Linux as a second tool (address_layout_unsupported), it
// shows that nothing above proc/ reads the system but through platform.h,
// and how each mode does where the platform cannot say: a port to a new
// system starts from this file.
#include "proc/platform.h"

namespace platform {

std::string
path(pid_t, File)
{
	return "";
}

std::string
read(pid_t, File, std::size_t)
{
	return "";
}

bool
read_lines(pid_t, File, std::size_t, const std::function<void(std::string_view)> &)
{
	return false;
}

std::string
task_path(pid_t, pid_t)
{
	return "";
}

std::string
fd_path(pid_t, int)
{
	return "";
}

bool
tasks_path(pid_t, char *, std::size_t)
{
	return false;
}

bool
own_fd_path(int, char *, std::size_t)
{
	return false;
}

std::string
processes_path()
{
	return "";
}

std::string
setting(Setting)
{
	return "";
}

std::string
kernel_command_line(std::size_t)
{
	return "";
}

std::string
cpu_info(std::size_t)
{
	return "";
}

std::string
source_name(File)
{
	return "nowhere: this platform does not tell";
}

std::string
unavailable()
{
	// Nothing to be missing: each mode runs, and says what it cannot know.
	return "";
}

} // namespace platform
