#pragma once
// The process's signals and standard error while a full-screen terminal owns it. SIGINT, SIGTERM
// and SIGHUP ask the run to end through the program's shutdown, and a second one while that is
// under way ends the process at once; fatal signals (and SIGQUIT) and exit() give the terminal
// back before the process goes. What giving it back means is the terminal's: it hands in two
// plain functions.

#include <csignal>
#include <iterator>

#include "host/quit_signals.h"

namespace host {

class ProcessSignals {
public:
    // emergency runs inside a signal handler just before the process ends (it gives the terminal
    // back as far as that can be done there); atExit runs at exit(), once, for the last owner.
    ProcessSignals(void (*emergency)(), void (*atExit)());
    ~ProcessSignals(); // the handlers that were there before, back
    ProcessSignals(const ProcessSignals&) = delete;
    ProcessSignals& operator=(const ProcessSignals&) = delete;

    // The first quit signal that arrived, or 0.
    static int quitSignal();

    static constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT};

private:
    struct sigaction oldQuit_[std::size(kQuitSignals)];
    struct sigaction oldFatal_[std::size(kFatalSignals)];
};

// Standard error goes to /dev/null while the screen is up (nothing may print over it), and comes
// back with the terminal. restore() is safe in a signal handler and idempotent.
class StderrHold {
public:
    StderrHold();
    ~StderrHold() { restore(); }
    StderrHold(const StderrHold&) = delete;
    StderrHold& operator=(const StderrHold&) = delete;
    void restore();

private:
    int saved_ = -1;
};

} // namespace host
