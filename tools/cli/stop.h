// How a signal stops this tool: INT, TERM, HUP and QUIT end every run at
// once, and the tool by that signal once its mode has returned, or after a
// grace wherever it waits; a second signal ends it at once. What a program
// that it runs sends it is not for it. Linux only.
#ifndef CLI_STOP_H
#define CLI_STOP_H

#include <csignal>

namespace cli {

// The signal that stopped this tool, if one did; 0 until then.
extern volatile std::sig_atomic_t caught;

// Sets the handlers of those signals (and of the grace's alarm).
void stop_on_signals();

// Ends this tool by the signal that stopped it, now, wherever it is:
// every run ended, the picture's new file removed, the strays ended. Only
// system calls, so that it may come at any point, on whichever thread.
[[noreturn]] void end_now();

} // namespace cli

#endif
