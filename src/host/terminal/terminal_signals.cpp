#include "host/terminal/terminal_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace host {

namespace {

constexpr auto& kFatalSignals = ProcessSignals::kFatalSignals;

volatile std::sig_atomic_t firstQuitSignal = 0;
// The owner's functions; null when no terminal owns the process. Read by the handlers.
void (*volatile emergencyRestore)() = nullptr;
void (*volatile exitRestore)() = nullptr;
// The handlers each fatal signal had before, for re-raising it to them.
struct sigaction* volatile previousFatal = nullptr;

void giveBackFromHandler()
{
    void (*restore)() = emergencyRestore;
    emergencyRestore = nullptr;
    if (restore != nullptr)
        restore();
}

void onFatalSignal(int signalNumber)
{
    const bool owned = emergencyRestore != nullptr;
    giveBackFromHandler();
    bool reinstated = false;
    if (owned && previousFatal != nullptr) {
        for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
            if (kFatalSignals[i] == signalNumber) {
                sigaction(signalNumber, &previousFatal[i], nullptr);
                reinstated = true;
            }
        }
    }
    if (!reinstated)
        signal(signalNumber, SIG_DFL);
    // Blocked until the handler returns, then delivered to the handler that was there before.
    raise(signalNumber);
}

// The first quit signal asks the run to end through the program's shutdown; a second one,
// while that is under way, ends the process at once with the terminal given back.
void onQuitSignal(int signalNumber)
{
    if (firstQuitSignal == 0) {
        firstQuitSignal = signalNumber;
        return;
    }
    giveBackFromHandler();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void restoreAtExit()
{
    if (void (*restore)() = exitRestore; restore != nullptr)
        restore();
}

} // namespace

ProcessSignals::ProcessSignals(void (*emergency)(), void (*atExit)())
{
    firstQuitSignal = 0;
    struct sigaction quit {};
    quit.sa_handler = onQuitSignal;
    sigemptyset(&quit.sa_mask);
    for (size_t i = 0; i < std::size(kQuitSignals); ++i)
        sigaction(kQuitSignals[i], &quit, &oldQuit_[i]);
    previousFatal = oldFatal_;
    emergencyRestore = emergency;
    exitRestore = atExit;
    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        sigaction(kFatalSignals[i], &fatal, &oldFatal_[i]);
    static bool exitHandlerInstalled = false;
    if (!exitHandlerInstalled) {
        std::atexit(restoreAtExit);
        exitHandlerInstalled = true;
    }
}

ProcessSignals::~ProcessSignals()
{
    emergencyRestore = nullptr;
    exitRestore = nullptr;
    for (size_t i = 0; i < std::size(kQuitSignals); ++i)
        sigaction(kQuitSignals[i], &oldQuit_[i], nullptr);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        sigaction(kFatalSignals[i], &oldFatal_[i], nullptr);
    previousFatal = nullptr;
}

int ProcessSignals::quitSignal()
{
    return static_cast<int>(firstQuitSignal);
}

StderrHold::StderrHold()
{
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
    }
}

void StderrHold::restore()
{
    if (saved_ >= 0) {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
}

} // namespace host
