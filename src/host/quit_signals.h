#pragma once
// The signals that ask a run to end (SIGINT, SIGTERM, SIGHUP), and what they do in a headless
// run: the first ends the run through the program's own shutdown, as ESC does, and triggers the
// run's input interrupt, so that a read waiting for a stalled writer ends as at the end of the
// input; a second, while that is under way, ends the process at once. On the screen the
// terminal catches them (terminal/terminal_signals.h), over the same list. A run that a signal
// ended exits with 128 + the signal, as shells expect (station/exit_status.h).

#include <csignal>

namespace host {

inline constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs the headless handler for each quit signal.
void catchQuitSignals();

// The input interrupt's descriptor that the first signal triggers (-1: none, before it closes).
void setQuitInterrupt(int fd);

// The first quit signal that arrived since catchQuitSignals, or 0.
int headlessQuitSignal();

} // namespace host
