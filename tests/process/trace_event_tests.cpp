// The tracing loop's classification of what a wait gives: each wait status,
// for a task the trace knows or not, is the event it acts on. A stop that
// matches two kinds is the first's: the order is the contract.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>

#include <string>

#include "process/trace.h"

namespace {

using runner::Event_kind;
using runner::Task_known;

// Wait statuses as the kernel makes them.
int exited(int code) { return (code & 0xff) << 8; }
int killed(int sig) { return sig & 0x7f; }
int stopped(int sig, int event = 0) { return (event << 16) | ((sig & 0xff) << 8) | 0x7f; }
constexpr int continued = 0xffff;

const Task_known unknown{};
const Task_known own_thread{true, true, false, false};
const Task_known own_filtered{true, true, true, false};
const Task_known other_task{true, false, false, false};
const Task_known other_filtered{true, false, true, false};
const Task_known starting_thread{true, true, false, true};

struct Case {
	const char *name;
	int status;
	Task_known task;
	Event_kind kind;
};

class Classify : public testing::TestWithParam<Case> {};

TEST_P(Classify, GivesItsKind)
{
	const Case &c = GetParam();
	EXPECT_EQ(static_cast<int>(runner::classify(c.status, c.task)), static_cast<int>(c.kind)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Waits, Classify, testing::Values(
    Case{"exited", exited(42), own_thread, Event_kind::ended},
    Case{"killed", killed(SIGKILL), other_task, Event_kind::ended},
    // an end is an end, even of a task not yet known
    Case{"unknown_exited", exited(0), unknown, Event_kind::ended},
    Case{"continued", continued, own_thread, Event_kind::not_a_stop},
    Case{"unknown_sigstop", stopped(SIGSTOP), unknown, Event_kind::new_task},
    // a task not yet known is new whatever its stop says
    Case{"unknown_trap", stopped(SIGTRAP), unknown, Event_kind::new_task},
    Case{"unknown_exec", stopped(SIGTRAP, PTRACE_EVENT_EXEC), unknown, Event_kind::new_task},
    Case{"syscall", stopped(SIGTRAP | 0x80), own_thread, Event_kind::syscall_stop},
    Case{"filter", stopped(SIGTRAP, PTRACE_EVENT_SECCOMP), own_filtered, Event_kind::filter_stop},
    // the filter's stop is a call's way in only for the run's own, filtered
    Case{"filter_unfiltered", stopped(SIGTRAP, PTRACE_EVENT_SECCOMP), own_thread, Event_kind::other_event},
    Case{"filter_other", stopped(SIGTRAP, PTRACE_EVENT_SECCOMP), other_filtered, Event_kind::other_event},
    Case{"exit", stopped(SIGTRAP, PTRACE_EVENT_EXIT), own_thread, Event_kind::exiting},
    Case{"exit_other", stopped(SIGTRAP, PTRACE_EVENT_EXIT), other_task, Event_kind::exiting},
    Case{"exec", stopped(SIGTRAP, PTRACE_EVENT_EXEC), own_thread, Event_kind::exec},
    Case{"clone", stopped(SIGTRAP, PTRACE_EVENT_CLONE), own_thread, Event_kind::clone},
    Case{"fork", stopped(SIGTRAP, PTRACE_EVENT_FORK), other_task, Event_kind::fork},
    Case{"vfork", stopped(SIGTRAP, PTRACE_EVENT_VFORK), own_thread, Event_kind::fork},
    Case{"vfork_done", stopped(SIGTRAP, PTRACE_EVENT_VFORK_DONE), own_thread, Event_kind::other_event},
    // a group stop of a seized task is an event, not a new thread's first stop
    Case{"group_stop", stopped(SIGSTOP, PTRACE_EVENT_STOP), starting_thread, Event_kind::other_event},
    Case{"trap", stopped(SIGTRAP), own_thread, Event_kind::trap},
    Case{"trap_other", stopped(SIGTRAP), other_task, Event_kind::trap},
    Case{"first_stop", stopped(SIGSTOP), starting_thread, Event_kind::thread_first_stop},
    // a SIGSTOP of a thread that has had its first stop is its own signal
    Case{"sigstop", stopped(SIGSTOP), own_thread, Event_kind::signal},
    Case{"segv", stopped(SIGSEGV), own_thread, Event_kind::signal},
    Case{"segv_starting", stopped(SIGSEGV), starting_thread, Event_kind::signal}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
