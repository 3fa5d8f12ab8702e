// The timeline's rows of the calls that change the map: how each is shown
// and which stretches it changed, worked by hand, and that every such call
// of the system-call table has its row.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"
#include "modes/steps/map_calls.h"
#include "process/syscalls.h"

namespace {

using steps::Call_context;
using steps::Stretch;
using ::operator<<;

struct MapCallCase {
	const char *name;
	const char *call;
	std::vector<std::uint64_t> args;
	std::int64_t result;
	bool failed;
	Call_context context;
	std::string shown;
	std::vector<Stretch> stretches;
};

Syscall
made(const MapCallCase &c)
{
	Syscall s;
	for (std::size_t i = 0; i < c.args.size(); i++)
		s.args[i] = c.args[i];
	s.result = c.result;
	s.failed = c.failed;
	return s;
}

class MapCall : public testing::TestWithParam<MapCallCase> {};

TEST_P(MapCall, IsShownAndChangesWhatItsArgumentsSay)
{
	const MapCallCase &c = GetParam();
	Syscall s = made(c);
	EXPECT_EQ(steps::shown_map_call(c.call, s, c.context), c.shown);
	EXPECT_EQ(steps::stretches_of(c.call, s, c.context), c.stretches);
}

constexpr std::uint64_t page = 4096;
const Call_context no_break{0, false, page};
const Call_context break_at{0x555555559000, true, page};

INSTANTIATE_TEST_SUITE_P(Calls, MapCall, testing::Values(
    // brk(0) asks where the break is: it changes nothing it can be told by
    MapCallCase{"brk_asked", "brk", {0}, 0x555555559000, false, no_break, "brk(0)", {}},
    // the heap born: 132 KiB above the break before, and shown by how much
    MapCallCase{"brk_grown", "brk", {0x55555557a000}, 0x55555557a000, false, break_at, "brk(+132.0 KiB)",
        {{0x555555559000, 0x55555557a000}}},
    MapCallCase{"brk_shrunk", "brk", {0x555555558000}, 0x555555558000, false, break_at, "brk(-4.0 KiB)",
        {{0x555555558000, 0x555555559000}}},
    // with no break known before, the address asked, and no stretch
    MapCallCase{"brk_unknown", "brk", {0x55555557a000}, 0x55555557a000, false, no_break, "brk(0x55555557A000)", {}},
    // what mmap gave, rounded out to pages; nothing where it failed
    MapCallCase{"mmap", "mmap", {0, 5000, 3, 0x22}, 0x7ffff7fc0000, false, no_break, "mmap(4.9 KiB)",
        {{0x7ffff7fc0000, 0x7ffff7fc2000}}},
    MapCallCase{"mmap_failed", "mmap", {0, 1ull << 40, 3, 0x22}, -12, true, no_break, "mmap(1.0 TiB)", {}},
    MapCallCase{"mmap2", "mmap2", {0, page, 1, 2}, 0xf7fc0000, false, no_break, "mmap2(4.0 KiB)",
        {{0xf7fc0000, 0xf7fc1000}}},
    // a length of 0 still names the page it starts in
    MapCallCase{"munmap_empty", "munmap", {0x7ffff7fc0010, 0}, 0, false, no_break, "munmap(0 bytes)",
        {{0x7ffff7fc0000, 0x7ffff7fc1000}}},
    // a stretch that wraps past the top of the addresses is none
    MapCallCase{"munmap_wraps", "munmap", {0xfffffffffffff000, 2 * page}, -22, true, no_break, "munmap(8.0 KiB)", {}},
    MapCallCase{"mprotect", "mprotect", {0x555555558000, page, 1}, 0, false, no_break, "mprotect(4.0 KiB, r--)",
        {{0x555555558000, 0x555555559000}}},
    MapCallCase{"mprotect_all", "mprotect", {0x555555558000, page, 7}, 0, false, no_break, "mprotect(4.0 KiB, rwx)",
        {{0x555555558000, 0x555555559000}}},
    MapCallCase{"pkey_mprotect", "pkey_mprotect", {0x555555558000, page, 1, 1}, 0, false, no_break, "pkey_mprotect",
        {{0x555555558000, 0x555555559000}}},
    // where it was and where it went; where it failed, only where it was
    MapCallCase{"mremap_moved", "mremap", {0x7ffff7fc0000, page, 4 * page, 1}, 0x7ffff7f00000, false, no_break,
        "mremap(4.0 KiB to 16.0 KiB)", {{0x7ffff7fc0000, 0x7ffff7fc1000}, {0x7ffff7f00000, 0x7ffff7f04000}}},
    MapCallCase{"mremap_failed", "mremap", {0x7ffff7fc0000, page, 4 * page, 0}, -12, true, no_break,
        "mremap(4.0 KiB to 16.0 KiB)", {{0x7ffff7fc0000, 0x7ffff7fc1000}}},
    // shmat's size is not among its arguments: shown by name, read whole
    MapCallCase{"shmat", "shmat", {7, 0, 0}, 0x7ffff7fc0000, false, no_break, "shmat", {}},
    MapCallCase{"no_row", "write", {1, 0, 6}, 6, false, no_break, "write", {}}),
    CaseName());

// A call that changes the map, added to the system-call table without a row
// here, would be shown by its name alone and its changes read from the
// kernel's whole map at each step: each needs its row.
TEST(MapCallRows, EveryCallThatChangesTheMapHasARow)
{
	for (const Syscall_row &row : rows_with(syscall_kind::changes_map))
		EXPECT_NE(steps::map_call_row(row.name), nullptr) << row.name << " changes the map but has no row";
}

} // namespace
