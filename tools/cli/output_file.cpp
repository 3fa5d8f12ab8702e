#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "proc/maps.h"
#include "proc/platform.h"
#include "proc/proc_files.h"
#include "render/text.h"

namespace output {

namespace {

// The name of the new file beside its target while it has one, for
// abandon(); pending says whether it holds one.
char pending_name[PATH_MAX];
volatile std::sig_atomic_t pending = 0;

void
name_pending(const std::string &name)
{
	pending = 0;
	if (name.size() >= sizeof pending_name)
		return;
	std::memcpy(pending_name, name.c_str(), name.size() + 1);
	pending = 1;
}

} // namespace

std::string
clobbers(const std::string &path, const std::vector<Kept> &kept)
{
	struct stat file, other;
	if (stat(path.c_str(), &file) != 0)
		return "";
	for (const Kept &k : kept)
		if (!k.path.empty() && stat(k.path.c_str(), &other) == 0 && other.st_dev == file.st_dev &&
		    other.st_ino == file.st_ino)
			return k.what;
	return "";
}

namespace {

// The name with its directory resolved, as far as it is there.
std::string
resolved(const std::string &name)
{
	char real[PATH_MAX];
	if (realpath(name.c_str(), real) != nullptr)
		return real;
	std::size_t slash = name.rfind('/');
	std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
	if (realpath(dir.c_str(), real) == nullptr)
		return name;
	return std::string(real) + (std::string(real) == "/" ? "" : "/") + name.substr(slash == std::string::npos ? 0 : slash + 1);
}

} // namespace

bool
same_file(const std::string &one, const std::string &other)
{
	struct stat a, b;
	bool one_there = stat(one.c_str(), &a) == 0, other_there = stat(other.c_str(), &b) == 0;
	if (one_there && other_there)
		return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
	return one == other || resolved(one) == resolved(other);
}

std::vector<std::string>
files_mapped_here()
{
	std::set<std::string> seen;
	std::vector<std::string> files;
	for (const Mapping &m : parse_maps(platform::read(platform::self, platform::File::maps, max_map_bytes)))
		if (!m.name.empty() && m.name[0] == '/' && seen.insert(m.name).second)
			files.push_back(m.name);
	return files;
}

File::~File()
{
	if (fd >= 0)
		(void)close(fd);
	if (!named.empty()) {
		pending = 0;
		(void)unlink(named.c_str());
	}
}

std::string
File::fail(int error)
{
	return "cannot write " + render::quoted(path, 256) + ": " + std::strerror(error);
}

std::string
File::begin(const std::string &to)
{
	path = target = to;
	struct stat old;
	bool there = stat(path.c_str(), &old) == 0;
	if (there && S_ISDIR(old.st_mode))
		return fail(EISDIR);
	if (there && !S_ISREG(old.st_mode)) {
		direct = true;
		return "";
	}
	char real[PATH_MAX];
	if (there && realpath(path.c_str(), real) != nullptr)
		target = real;
	std::size_t slash = target.rfind('/');
	std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
	// Unnamed until it is whole: nothing is left of it if this tool dies. It
	// is named by the name the platform gives its descriptor, where it has
	// one.
	fd = platform::fd_path(platform::self, 0).empty() ? (errno = EOPNOTSUPP, -1)
	                                                  : open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
	unnamed = fd >= 0;
	for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
		if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != EEXIST)
			break;
		// a file system without unnamed files: a name of its own beside it
		std::string name = dir + "/." + target.substr(slash + 1) + "." + std::to_string(getpid()) + "." +
		    std::to_string(attempt);
		fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
		if (fd >= 0) {
			named = name;
			name_pending(named);
		}
	}
	if (fd < 0)
		return fail(errno);
	if (there) {
		// the new file is the old one's owner's, and read and written as it was
		if (geteuid() == 0)
			(void)!fchown(fd, old.st_uid, old.st_gid);
		(void)fchmod(fd, old.st_mode & 07777);
	}
	return "";
}

std::string
File::write(const std::string &more)
{
	if (direct && fd < 0) {
		// What is not a file to replace is written as it is, and may wait
		// (a named pipe for its reader): a signal ends the tool there.
		fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
		if (fd < 0)
			return fail(errno);
	}
	for (std::size_t at = 0; at < more.size();) {
		ssize_t n = ::write(fd, more.data() + at, more.size() - at);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return fail(n < 0 ? errno : ENOSPC);
		at += static_cast<std::size_t>(n);
	}
	return "";
}

std::string
File::commit()
{
	if (direct) {
		int closed = fd >= 0 ? close(fd) : 0;
		fd = -1;
		return closed == 0 ? "" : fail(errno);
	}
	if (unnamed) {
		// A name beside the target, at once renamed into its place.
		std::string self = platform::fd_path(platform::self, fd);
		std::size_t slash = target.rfind('/');
		std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
		std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
		for (int attempt = 0; named.empty() && attempt < 100; ++attempt) {
			std::string name = dir + "." + base + "." + std::to_string(getpid()) + "." + std::to_string(attempt);
			if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
				named = name;
				name_pending(named);
			} else if (errno != EEXIST) {
				break;
			}
		}
		if (named.empty())
			return fail(errno);
	}
	int closed = close(fd);
	fd = -1;
	if (closed != 0)
		return fail(errno);
	if (rename(named.c_str(), target.c_str()) != 0)
		return fail(errno);
	pending = 0;
	named.clear();
	return "";
}

void
abandon()
{
	if (pending != 0)
		(void)unlink(pending_name);
}

} // namespace output
