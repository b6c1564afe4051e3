/*
 * Signal handlers and the rest of the run meet here through two lock-free-style atomics: one holds
 * the signal that arrived, the other the descriptor that wakes a waiting read.
 */
#include "host/quit_signals.h"

#include <signal.h>

#include <atomic>

#include "host/audio/wait_interrupt.h"

namespace host {

namespace {

std::atomic<int> firstSignal{0};
std::atomic<int> interruptFd{-1};

void onQuitSignal(int signalNumber)
{
    if (const int fd = interruptFd.load(); fd >= 0)
        WaitInterrupt::triggerFd(fd);
    // A nonzero old value means an earlier signal came. The raised signal is blocked while its own
    // handler runs, so the default action ends the process on return.
    if (firstSignal.exchange(signalNumber) != 0) {
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
    }
}

} // namespace

void catchQuitSignals()
{
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : kQuitSignals)
        sigaction(s, &action, nullptr);
}

void setQuitInterrupt(int fd)
{
    interruptFd.store(fd);
}

int headlessQuitSignal()
{
    return firstSignal.load();
}

QuitSignalsIgnored::QuitSignalsIgnored()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The slot in before_ matches the index in kQuitSignals, which the destructor relies on.
    for (size_t i = 0; i < std::size(kQuitSignals); ++i)
        sigaction(kQuitSignals[i], &ignore, &before_[i]);
}

QuitSignalsIgnored::~QuitSignalsIgnored()
{
    for (size_t i = 0; i < std::size(kQuitSignals); ++i)
        sigaction(kQuitSignals[i], &before_[i], nullptr);
}

} // namespace host
