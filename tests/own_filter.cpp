// A learner's program that filters its own system calls (seccomp), for
// address_layout --any-lines: it lets every call through but getpid, which
// it makes fail with EPERM, and then writes where its data and the C
// library's printf lie; with SHOW_FILTERS set, first how many filters it
// was started with (/proc/self/status), as FILTERS: 0xN. It exits 0 where its filter held (getpid failed),
// 3 where it could not install it, and 4 where getpid went through.
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int data = 7;

} // namespace

int
main()
{
	if (std::getenv("SHOW_FILTERS") != nullptr) {
		char status[8192] = "";
		FILE *file = std::fopen("/proc/self/status", "r");
		std::size_t n = file != nullptr ? std::fread(status, 1, sizeof status - 1, file) : 0;
		status[n] = '\0';
		if (file != nullptr)
			(void)std::fclose(file);
		const char *at = std::strstr(status, "\nSeccomp_filters:");
		(void)std::printf("FILTERS: 0x%lx\n", at != nullptr ? std::strtoul(at + 17, nullptr, 10) : 0ul);
	}
	sock_filter code[] = {
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getpid, 0, 1),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
		return 3;
	(void)std::printf("DATA: %p\n", static_cast<void *>(&data));
	(void)std::printf("PRINTF: %p\n", reinterpret_cast<void *>(&std::printf));
	(void)std::fflush(stdout);
	return syscall(SYS_getpid) == -1 && errno == EPERM ? 0 : 4;
}
