// The platform that tells nothing (proc/unsupported/): each reader says "not
// known", and what the tool builds on it, here proc/'s own readers of a
// process, does the same, with no crash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "proc/elf_file.h"
#include "proc/held_process.h"
#include "proc/map_query.h"
#include "proc/platform.h"
#include "proc/proc_files.h"

namespace {

using platform::File;

TEST(UnsupportedPlatform, EveryReaderSaysNotKnown)
{
	for (pid_t pid : {platform::self, getpid()})
		for (File file : {File::maps, File::smaps, File::status, File::stat, File::auxv, File::exe, File::syscall,
		         File::wchan, File::environment, File::tasks, File::mountinfo, File::uid_map, File::gid_map,
		         File::setgroups}) {
			EXPECT_EQ(platform::path(pid, file), "");
			EXPECT_EQ(platform::read(pid, file, 1 << 20), "");
			EXPECT_FALSE(platform::source_name(file).empty());
		}
	EXPECT_EQ(platform::task_path(getpid(), getpid()), "");
	EXPECT_EQ(platform::fd_path(platform::self, 1), "");
	char buf[64] = "unchanged";
	EXPECT_FALSE(platform::tasks_path(platform::self, buf, sizeof buf));
	EXPECT_FALSE(platform::own_fd_path(1, buf, sizeof buf));
	for (platform::Setting s : {platform::Setting::mmap_min_addr, platform::Setting::randomize_va_space,
	         platform::Setting::mmap_rnd_bits, platform::Setting::mmap_rnd_compat_bits})
		EXPECT_EQ(platform::setting(s), "");
	EXPECT_EQ(platform::kernel_command_line(1 << 16), "");
	EXPECT_EQ(platform::cpu_info(1 << 16), "");
	EXPECT_EQ(platform::processes_path(), "");
	// nothing missing: the modes run, and say what they cannot know
	EXPECT_EQ(platform::unavailable(), "");
}

TEST(UnsupportedPlatform, ReadersAboveItKnowNothing)
{
	Held_reads all;
	all.memory = all.settings = all.auxv = true;
	Held_process view = read_held(getpid(), all);
	EXPECT_EQ(view.maps, "");
	EXPECT_EQ(view.map, Held_process::Map::unread);
	EXPECT_TRUE(view.mappings.empty());
	EXPECT_EQ(view.stat, "");
	EXPECT_EQ(view.exe, "");
	EXPECT_EQ(view.exe_inode, 0u);
	EXPECT_TRUE(view.memory.empty() && view.status.empty());
	EXPECT_EQ(view.auxv, "");
	EXPECT_EQ(view.mmap_min_addr, std::nullopt);
	EXPECT_FALSE(entry_bias(view.auxv, Elf_file{}));
	EXPECT_EQ(virtual_address_bits(), 0u);
	EXPECT_FALSE(Map_query(getpid()).usable());
	Elf_file none;
	none.bits = 64;
	EXPECT_FALSE(load_bias(getpid(), none));
}

} // namespace
