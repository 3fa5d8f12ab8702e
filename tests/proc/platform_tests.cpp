// The operating system's seam (proc/platform.h): Linux's files, each read of
// a held process and checked for what only that file holds, so that a name
// that reads another file fails; and the platform that tells nothing, whose
// every reader says "not known".
#include <gtest/gtest.h>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "proc/maps.h"
#include "proc/memory.h"
#include "proc/platform.h"
#include "proc/proc_files.h"
#include "proc/stat.h"

namespace {

using platform::File;
using ::operator<<;

// A child held in a read of its stdin, a pipe: /bin/cat, with an environment
// of one marker.
class Held {
public:
	Held()
	{
		int fds[2];
		if (pipe2(fds, O_CLOEXEC) != 0)
			return;
		pid = fork();
		if (pid == 0) {
			(void)dup2(fds[0], 0);
			char *const argv[] = {const_cast<char *>("cat"), nullptr};
			char *const envp[] = {const_cast<char *>("PLATFORM_TEST_MARK=1"), nullptr};
			execve("/bin/cat", argv, envp);
			_exit(127);
		}
		(void)close(fds[0]);
		in = fds[1];
		// Until it is cat, asleep in its read: a generous bound, never a
		// measure.
		for (int tries = 0; pid > 0 && tries < 3000 && !in_read(); ++tries)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	~Held()
	{
		if (in >= 0)
			(void)close(in);
		if (pid > 0) {
			(void)kill(pid, SIGKILL);
			(void)waitpid(pid, nullptr, 0);
		}
	}
	// cat, asleep: in its read where its calls can be read (stat alone is
	// read by anyone)
	bool
	in_read() const
	{
		std::string stat = platform::read(pid, File::stat, 4096);
		if (stat.find(" (cat) S ") == std::string::npos)
			return false;
		std::string call = platform::read(pid, File::syscall, 256);
		return call.empty() || std::atol(call.c_str()) == SYS_read;
	}
	// Whether this process may read its child's own files (its auxv, its
	// calls), as a tracer may: not where the kernel lets no process do so.
	bool
	readable() const
	{
		return !platform::read(pid, File::auxv, 1 << 16).empty();
	}
	pid_t pid = -1;
	int in = -1;
};

std::vector<std::string>
lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

std::string
real(const std::string &path)
{
	char buf[PATH_MAX];
	return realpath(path.c_str(), buf) ? buf : "";
}

// What only this file of a process holds.
struct FileCase {
	const char *name;
	File file;
	std::function<void(pid_t, const std::string &)> holds;
};

class PlatformFile : public testing::TestWithParam<FileCase> {};

TEST_P(PlatformFile, HoldsWhatItNames)
{
	Held held;
	ASSERT_GT(held.pid, 0);
	ASSERT_TRUE(held.in_read()) << "the child did not come to its read";
	if (!held.readable())
		GTEST_SKIP() << "this machine does not let a process read its child's files";
	std::string text = platform::read(held.pid, GetParam().file, 1 << 20);
	ASSERT_FALSE(text.empty()) << platform::path(held.pid, GetParam().file);
	GetParam().holds(held.pid, text);
}

const FileCase file_cases[] = {
    {"maps", File::maps,
        [](pid_t, const std::string &text) {
	        // each line a mapping (smaps, with its fields, would not be)
	        std::vector<Mapping> mappings = parse_maps(text);
	        EXPECT_EQ(mappings.size(), lines_of(text).size());
	        bool cat = false;
	        for (const Mapping &m : mappings)
		        cat = cat || m.name == real("/bin/cat");
	        EXPECT_TRUE(cat) << text;
        }},
    {"smaps", File::smaps,
        [](pid_t, const std::string &text) {
	        EXPECT_FALSE(parse_smaps(text).empty());
	        EXPECT_NE(text.find("\nRss:"), std::string::npos);
        }},
    {"status", File::status,
        [](pid_t pid, const std::string &text) {
	        EXPECT_NE(text.find("\nTgid:\t" + std::to_string(pid) + "\n"), std::string::npos) << text;
	        EXPECT_NE(text.find("Name:\tcat\n"), std::string::npos) << text;
        }},
    {"stat", File::stat,
        [](pid_t pid, const std::string &text) {
	        EXPECT_EQ(text.rfind(std::to_string(pid) + " (cat) S ", 0), 0u) << text;
	        EXPECT_EQ(lines_of(text).size(), 1u);
        }},
    {"auxv", File::auxv,
        [](pid_t, const std::string &text) {
	        bool page = false;
	        for (auto [type, value] : word_pairs(text, sizeof(void *)))
		        page = page || (type == AT_PAGESZ && value == static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)));
	        EXPECT_TRUE(page);
        }},
    {"exe", File::exe,
        [](pid_t pid, const std::string &text) {
	        EXPECT_EQ(text.rfind("\177ELF", 0), 0u);
	        char target[PATH_MAX];
	        ssize_t n = readlink(platform::path(pid, File::exe).c_str(), target, sizeof target - 1);
	        ASSERT_GT(n, 0);
	        EXPECT_EQ(std::string(target, static_cast<std::size_t>(n)), real("/bin/cat"));
        }},
    {"syscall", File::syscall,
        [](pid_t, const std::string &text) {
	        // the call's number, then its first argument: stdin
	        std::istringstream in(text);
	        long nr = -1;
	        std::string fd;
	        in >> nr >> fd;
	        EXPECT_EQ(nr, SYS_read);
	        EXPECT_EQ(fd, "0x0");
        }},
    {"wchan", File::wchan,
        [](pid_t, const std::string &text) {
	        // a symbol's name, or 0 where the kernel hides it: one word
	        EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
        }},
    {"environ", File::environment,
        [](pid_t, const std::string &text) {
	        // the one NAME=VALUE, with the NUL after it
	        EXPECT_EQ(text, std::string("PLATFORM_TEST_MARK=1", sizeof "PLATFORM_TEST_MARK=1"));
        }},
    {"mountinfo", File::mountinfo,
        [](pid_t, const std::string &text) {
	        for (const std::string &line : lines_of(text))
		        EXPECT_NE(line.find(" - "), std::string::npos) << line;
        }},
    {"uid_map", File::uid_map,
        [](pid_t, const std::string &text) {
	        std::istringstream in(text);
	        unsigned long inside = 0, outside = 0, count = 0;
	        EXPECT_TRUE(in >> inside >> outside >> count) << text;
	        EXPECT_GT(count, 0u);
        }},
    {"gid_map", File::gid_map,
        [](pid_t, const std::string &text) {
	        std::istringstream in(text);
	        unsigned long inside = 0, outside = 0, count = 0;
	        EXPECT_TRUE(in >> inside >> outside >> count) << text;
	        EXPECT_GT(count, 0u);
        }},
    {"setgroups", File::setgroups,
        [](pid_t, const std::string &text) { EXPECT_TRUE(text == "allow\n" || text == "deny\n") << text; }},
};
INSTANTIATE_TEST_SUITE_P(Platform, PlatformFile, testing::ValuesIn(file_cases), CaseName());

// A file read a line at a time: lines across the reads' 64 KiB, one longer
// than that (given in pieces), no last newline, and a limit that cuts.
struct LinesCase {
	const char *name;
	std::string text;
	std::size_t limit;
	std::vector<std::string> lines;
};

class ReadLines : public testing::TestWithParam<LinesCase> {};

TEST_P(ReadLines, GivesEachLineOnce)
{
	const LinesCase &c = GetParam();
	int fd = memfd_create("lines", MFD_CLOEXEC);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(pwrite(fd, c.text.data(), c.text.size(), 0), static_cast<ssize_t>(c.text.size()));
	std::vector<std::string> lines;
	bool any = read_fd_lines(fd, c.limit, [&](std::string_view line) { lines.emplace_back(line); });
	(void)close(fd);
	EXPECT_EQ(any, !c.text.empty() && c.limit > 0);
	ASSERT_EQ(lines.size(), c.lines.size());
	for (std::size_t k = 0; k < lines.size(); ++k)
		EXPECT_EQ(lines[k], c.lines[k]) << "line " << k;
}

const std::size_t whole = static_cast<std::size_t>(-1), buffer = 64 * 1024;
const LinesCase lines_cases[] = {
    {"two_lines", "a b\nc\n", whole, {"a b", "c"}},
    {"no_last_newline", "a\nb", whole, {"a", "b"}},
    {"empty_lines", "\n\n", whole, {"", ""}},
    {"nothing", "", whole, {}},
    {"across_reads", std::string(buffer - 6, 'x') + "\ntail and more\n", whole,
        {std::string(buffer - 6, 'x'), "tail and more"}},
    {"longer_than_the_buffer", std::string(buffer + 100, 'y') + "\nz\n", whole,
        {std::string(buffer, 'y'), std::string(100, 'y'), "z"}},
    {"cut_by_the_limit", "abc\ndef\n", 5, {"abc", "d"}},
    {"no_limit_left", "abc\n", 0, {}},
};
INSTANTIATE_TEST_SUITE_P(Platform, ReadLines, testing::ValuesIn(lines_cases), CaseName());

// A smaps read a line at a time gives what the whole text gives.
TEST(Platform, SmapsALineAtATimeIsTheWhole)
{
	Held held;
	ASSERT_GT(held.pid, 0);
	ASSERT_TRUE(held.in_read());
	if (!held.readable())
		GTEST_SKIP() << "this machine does not let a process read its child's files";
	std::vector<Memory_use> whole_read = parse_smaps(platform::read(held.pid, File::smaps, 1 << 24));
	Smaps_reader reader;
	ASSERT_TRUE(platform::read_lines(held.pid, File::smaps, 1 << 24, [&](std::string_view line) { reader.line(line); }));
	ASSERT_FALSE(whole_read.empty());
	ASSERT_EQ(reader.uses.size(), whole_read.size());
	for (std::size_t k = 0; k < whole_read.size(); ++k) {
		EXPECT_EQ(reader.uses[k].start, whole_read[k].start);
		EXPECT_EQ(reader.uses[k].end, whole_read[k].end);
		EXPECT_EQ(reader.uses[k].rss, whole_read[k].rss);
	}
}

TEST(Platform, TasksFolderHasEachThread)
{
	Held held;
	ASSERT_GT(held.pid, 0);
	DIR *tasks = opendir(platform::path(held.pid, File::tasks).c_str());
	ASSERT_NE(tasks, nullptr);
	std::vector<std::string> names;
	while (dirent *task = readdir(tasks))
		if (task->d_name[0] != '.')
			names.push_back(task->d_name);
	(void)closedir(tasks);
	EXPECT_EQ(names, std::vector<std::string>{std::to_string(held.pid)});
	// and a thread's own folder, which lists the children it started
	std::string mine = platform::task_path(platform::self, static_cast<pid_t>(syscall(SYS_gettid)));
	std::string children = read_file(mine + "/children", 4096);
	EXPECT_NE((" " + children).find(" " + std::to_string(held.pid) + " "), std::string::npos) << children;
	EXPECT_EQ(access(platform::task_path(held.pid, held.pid).c_str(), F_OK), 0);
	EXPECT_NE(access(platform::task_path(held.pid, held.pid + 1000000).c_str(), F_OK), 0);
}

TEST(Platform, SignalSafePathsAreTheSame)
{
	char buf[64];
	ASSERT_TRUE(platform::tasks_path(platform::self, buf, sizeof buf));
	EXPECT_EQ(buf, platform::path(platform::self, File::tasks));
	ASSERT_TRUE(platform::tasks_path(123456, buf, sizeof buf));
	EXPECT_EQ(buf, platform::path(123456, File::tasks));
	ASSERT_TRUE(platform::own_fd_path(1234, buf, sizeof buf));
	EXPECT_EQ(buf, platform::fd_path(platform::self, 1234));
	// what does not fit is refused, not cut
	EXPECT_FALSE(platform::tasks_path(123456, buf, platform::path(123456, File::tasks).size()));
	EXPECT_TRUE(platform::tasks_path(123456, buf, platform::path(123456, File::tasks).size() + 1));
	EXPECT_FALSE(platform::own_fd_path(1234, buf, platform::fd_path(platform::self, 1234).size()));
	EXPECT_FALSE(platform::own_fd_path(-1, buf, sizeof buf));
}

TEST(Platform, DescriptorPathOpensTheSameFile)
{
	Held held;
	ASSERT_GT(held.pid, 0);
	if (!held.readable())
		GTEST_SKIP() << "this machine does not let a process read its child's files";
	struct stat theirs {}, ours {};
	ASSERT_EQ(fstat(held.in, &ours), 0);
	// the child's stdin is the pipe whose other end is held.in
	ASSERT_EQ(stat(platform::fd_path(held.pid, 0).c_str(), &theirs), 0);
	EXPECT_EQ(theirs.st_ino, ours.st_ino);
	ASSERT_EQ(stat(platform::fd_path(platform::self, held.in).c_str(), &theirs), 0);
	EXPECT_EQ(theirs.st_ino, ours.st_ino);
}

TEST(Platform, SettingsAndSystem)
{
	// the lowest address of a mapping is a page's
	std::optional<std::uint64_t> lowest = parse_sysctl_number(platform::setting(platform::Setting::mmap_min_addr));
	ASSERT_TRUE(lowest);
	EXPECT_EQ(*lowest % static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)), 0u) << *lowest;
	std::optional<std::uint64_t> randomize = parse_sysctl_number(platform::setting(platform::Setting::randomize_va_space));
	ASSERT_TRUE(randomize);
	EXPECT_LE(*randomize, 2u);
	// present where the kernel randomises by bits, then a number of them
	for (platform::Setting bits : {platform::Setting::mmap_rnd_bits, platform::Setting::mmap_rnd_compat_bits}) {
		if (std::string text = platform::setting(bits); !text.empty()) {
			EXPECT_LE(parse_sysctl_number(text).value_or(100), 64u) << text;
		}
	}
	EXPECT_EQ(lines_of(platform::kernel_command_line(1 << 16)).size(), 1u);
	EXPECT_NE(platform::cpu_info(1 << 16).find("processor"), std::string::npos);
	EXPECT_EQ(platform::unavailable(), "");
	DIR *all = opendir(platform::processes_path().c_str());
	ASSERT_NE(all, nullptr);
	bool me = false;
	while (dirent *entry = readdir(all))
		me = me || entry->d_name == std::to_string(getpid());
	(void)closedir(all);
	EXPECT_TRUE(me);
}

// The names the tables show for where their figures come from.
TEST(Platform, SourceNames)
{
	EXPECT_EQ(platform::source_name(File::smaps), "/proc/PID/smaps");
	EXPECT_EQ(platform::source_name(File::status), "/proc/PID/status");
	EXPECT_EQ(platform::source_name(File::stat), "/proc/PID/stat");
}

} // namespace
