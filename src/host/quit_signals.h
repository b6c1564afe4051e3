#pragma once
// The signals that ask a run to end (SIGINT, SIGTERM, SIGHUP), and what they do in a headless
// run: the first ends the run through the program's own shutdown, as ESC does, and triggers the
// run's input interrupt, so that a read waiting for a stalled writer ends as at the end of the
// input; a second, while that is under way, ends the process at once. On the screen the
// terminal catches them (terminal/terminal_signals.h), over the same list. A run that a signal
// ended exits with 128 + the signal, as shells expect (station/exit_status.h).

#include <signal.h>

#include <csignal>
#include <iterator>

namespace host {

inline constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs the headless handler for each quit signal.
void catchQuitSignals();

// The input interrupt's descriptor that the first signal triggers (-1: none, before it closes).
void setQuitInterrupt(int fd);

// The first quit signal that arrived since catchQuitSignals, or 0.
int headlessQuitSignal();

// While it lives the quit signals are ignored, and what they did before comes back with its
// end: processes forked meanwhile (the skimmer's channels) keep ignoring them, since Ctrl+C
// reaches the whole process group and they are to end when their parent lets them go.
class QuitSignalsIgnored {
public:
    QuitSignalsIgnored();
    ~QuitSignalsIgnored();
    QuitSignalsIgnored(const QuitSignalsIgnored&) = delete;
    QuitSignalsIgnored& operator=(const QuitSignalsIgnored&) = delete;

private:
    struct sigaction before_[std::size(kQuitSignals)] = {};
};

} // namespace host
