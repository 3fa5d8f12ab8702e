#include "process/seccomp_filter.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#ifdef ADDRESS_LAYOUT_SECCOMP
#include <seccomp.h>
#endif

#include "proc/platform.h"
#include "proc/proc_files.h"
#include "process/syscalls.h"

struct Syscall_filter_program {
	std::vector<sock_filter> code;
	sock_fprog program{};
};

namespace {

#ifdef ADDRESS_LAYOUT_SECCOMP
// The filter's BPF, built by libseccomp and taken from it whole, so that the
// child installs it with system calls alone.
std::shared_ptr<const Syscall_filter_program>
build(unsigned kinds)
{
	scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
	if (ctx == nullptr)
		return nullptr;
	bool made = true;
	// An architecture the filter does not know (x32, say) stops at every
	// call, as a trace without a filter does; NO_NEW_PRIVS is the child's
	// to set, before it installs it.
	made = made && seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_TRACE(0)) == 0;
	made = made && seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0) == 0;
#if defined(__x86_64__)
	made = made && seccomp_arch_add(ctx, SCMP_ARCH_X86) == 0;
#endif
	// Not execve: the child's own, which starts the program, comes before
	// its tracer can be told of a filter's stops (and would fail); each exec
	// of the program stops as an event of the trace in any case.
	std::vector<Syscall_row> rows = rows_with(kinds & ~unsigned{syscall_kind::runs_program});
	for (const Syscall_row &row : rows_with(0))
		rows.push_back(row);
	for (const Syscall_row &row : rows) {
		std::string name(row.name);
		int nr = seccomp_syscall_resolve_name(name.c_str());
		if (nr == __NR_SCMP_ERROR)
			continue;
		// the descriptor is an int: its upper half is not the call's
		scmp_arg_cmp descriptor{};
		descriptor.arg = 0;
		descriptor.op = SCMP_CMP_MASKED_EQ;
		descriptor.datum_a = 0xffffffffu;
		bool writes = (row.flags & syscall_kind::writes) != 0 && (kinds & syscall_kind::writes) != 0;
		bool reads = (row.flags & syscall_kind::reads) != 0 && (kinds & syscall_kind::reads) != 0;
		descriptor.datum_b = writes ? 1 : 0;
		int rc = writes || reads ? seccomp_rule_add_array(ctx, SCMP_ACT_TRACE(0), nr, 1, &descriptor)
		                         : seccomp_rule_add_array(ctx, SCMP_ACT_TRACE(0), nr, 0, nullptr);
		// a call that no architecture of the filter has is no call to stop at
		made = made && (rc == 0 || rc == -EDOM || rc == -EOPNOTSUPP);
	}
	// Exported into a file in memory, and read back as BPF instructions.
	auto filter = std::make_shared<Syscall_filter_program>();
	int fd = memfd_create("address_layout.bpf", MFD_CLOEXEC);
	if (made && fd >= 0 && seccomp_export_bpf(ctx, fd) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
		std::string bytes = read_fd(fd, 1 << 20);
		filter->code.resize(bytes.size() / sizeof(sock_filter));
		if (!filter->code.empty())
			std::memcpy(filter->code.data(), bytes.data(), filter->code.size() * sizeof(sock_filter));
	}
	if (fd >= 0)
		(void)close(fd);
	seccomp_release(ctx);
	if (!made || filter->code.empty() || filter->code.size() > BPF_MAXINSNS)
		return nullptr;
	filter->program.len = static_cast<unsigned short>(filter->code.size());
	filter->program.filter = filter->code.data();
	return filter;
}
#else
std::shared_ptr<const Syscall_filter_program>
build(unsigned)
{
	return nullptr;   // no libseccomp in this build: every call stops
}
#endif

// A number of a field of a process's status ("Seccomp_filters:\t1"), or -1.
long
status_number(const std::string &status, const char *field)
{
	std::size_t at = status.find(std::string("\n") + field + ":");
	if (at == std::string::npos)
		return -1;
	return std::strtol(status.c_str() + at + std::strlen(field) + 2, nullptr, 10);
}

} // namespace

bool
Syscall_filter::wanted()
{
	const char *set = std::getenv("ADDRESS_LAYOUT_SECCOMP");
	return set == nullptr || std::strcmp(set, "0") != 0;
}

Syscall_filter
Syscall_filter::of(unsigned kinds)
{
	Syscall_filter filter;
	if (!wanted())
		return filter;
	// Built once for each set of kinds, for every run that asks.
	static std::mutex mutex;
	static std::map<unsigned, std::shared_ptr<const Syscall_filter_program>> built;
	std::lock_guard<std::mutex> lock(mutex);
	auto found = built.find(kinds);
	if (found == built.end())
		found = built.emplace(kinds, build(kinds)).first;
	filter.program = found->second;
	return filter;
}

bool
Syscall_filter::install() const noexcept
{
	if (!program)
		return false;
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return false;
	return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program->program, 0, 0) == 0;
}

bool
Syscall_filter::installed_in(pid_t pid)
{
	std::string theirs = platform::read(pid, platform::File::status, 1 << 16);
	std::string own = platform::read(platform::self, platform::File::status, 1 << 16);
	long their_filters = status_number(theirs, "Seccomp_filters"), own_filters = status_number(own, "Seccomp_filters");
	if (their_filters >= 0 && own_filters >= 0)
		return their_filters > own_filters;
	// a kernel before 5.9 tells the mode alone: 2 for filters
	return status_number(theirs, "Seccomp") == 2 && status_number(own, "Seccomp") == 0;
}
