#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "process/runner.h"

#include "output_file.h"
#include "stop.h"

namespace cli {

volatile std::sig_atomic_t caught;

[[noreturn]] void
end_now()
{
	// Whoever comes first ends the process: no handler runs in this thread
	// from here on (the grace's alarm would otherwise find the flag set by
	// the very call it interrupted, and wait for ever), and another thread
	// that comes later waits for the end.
	sigset_t all;
	(void)sigfillset(&all);
	(void)pthread_sigmask(SIG_BLOCK, &all, nullptr);
	static std::atomic_flag ending = ATOMIC_FLAG_INIT;
	if (ending.test_and_set())
		for (;;)
			(void)pause();
	int sig = caught != 0 ? caught : SIGTERM;
	end_all_runs();
	output::abandon();
	end_strays();
	struct sigaction by_default = {};
	by_default.sa_handler = SIG_DFL;
	(void)sigaction(sig, &by_default, nullptr);
	sigset_t just;
	(void)sigemptyset(&just);
	(void)sigaddset(&just, sig);
	(void)pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
	(void)raise(sig);
	_exit(128 + sig);
}

namespace {

// How long a stopped tool has to end what it writes (a JSON document
// streamed so far is closed) before it is ended wherever it waits.
constexpr suseconds_t grace_us = 300000;

// A signal that stops this tool ends what runs at once; the tool then ends
// by that signal, as soon as its mode has returned, or after the grace
// wherever it waits (a pipe or a terminal that takes no more, a named pipe
// with no reader); a second signal ends it at once.
extern "C" void
interrupted(int sig, siginfo_t *info, void *)
{
	// what a program that this tool runs sends it is not for it
	if (info != nullptr && info->si_code == SI_USER && sent_from_a_run(info->si_pid))
		return;
	if (caught != 0)
		end_now();
	caught = sig;
	end_all_runs();
	struct itimerval grace = {{0, 0}, {0, grace_us}};
	(void)setitimer(ITIMER_REAL, &grace, nullptr);
}

extern "C" void
grace_over(int)
{
	end_now();
}

} // namespace

void
stop_on_signals()
{
	struct sigaction stop = {}, over = {};
	stop.sa_sigaction = interrupted;
	stop.sa_flags = SA_RESTART | SA_SIGINFO;   // what the mode writes after it goes on
	(void)sigfillset(&stop.sa_mask);
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
		(void)sigaction(sig, &stop, nullptr);
	over.sa_handler = grace_over;
	(void)sigfillset(&over.sa_mask);
	(void)sigaction(SIGALRM, &over, nullptr);
}

} // namespace cli
