// The process's signals while a terminal owns it, each case in a child process of its own: the
// first quit signal only asks the run to end, a second one and a fatal signal give the terminal
// back and end the process by that signal, exit() gives it back, and once the signals are handed
// back a signal does what it did before.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "host/terminal/terminal_signals.h"

namespace {

int reportFd = -1;

void emergency()
{
    (void)!write(reportFd, "E", 1);
}

void atExit()
{
    (void)!write(reportFd, "X", 1);
}

struct Outcome {
    int exitCode = -1; // -1 when ended by a signal
    int signalNumber = 0;
    std::string reported; // what the owner's functions wrote: E (emergency), X (exit)
};

// Runs action in a child with the signals taken (the child owns the ProcessSignals).
Outcome inChild(const std::function<void(std::optional<host::ProcessSignals>&)>& action)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        reportFd = fds[1];
        // What the signals did before: the defaults (curses of other tests, or a sanitizer, may
        // have left handlers of their own).
        for (const int signalNumber : host::kQuitSignals)
            signal(signalNumber, SIG_DFL);
        for (const int signalNumber : host::ProcessSignals::kFatalSignals)
            signal(signalNumber, SIG_DFL);
        std::optional<host::ProcessSignals> signals;
        signals.emplace(&emergency, &atExit);
        action(signals);
        _exit(0);
    }
    close(fds[1]);
    Outcome outcome;
    char c;
    while (read(fds[0], &c, 1) == 1)
        outcome.reported += c;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signalNumber = WTERMSIG(status);
    return outcome;
}

TEST(TerminalSignals, QuitFatalAndExitPathsGiveTheTerminalBack)
{
    using Signals = std::optional<host::ProcessSignals>;
    const struct {
        const char* name;
        std::function<void(Signals&)> action;
        int exitCode;
        int signalNumber;
        const char* reported;
    } cases[] = {
        {"one SIGTERM is remembered, the run goes on",
         [](Signals&) {
             raise(SIGTERM);
             _exit(host::ProcessSignals::quitSignal() == SIGTERM ? 7 : 1);
         },
         7, 0, ""},
        {"a second quit signal ends the process at once, by that signal",
         [](Signals&) {
             raise(SIGINT);
             raise(SIGHUP);
         },
         -1, SIGHUP, "E"},
        {"a fatal signal", [](Signals&) { raise(SIGSEGV); }, -1, SIGSEGV, "E"},
        {"SIGQUIT", [](Signals&) { raise(SIGQUIT); }, -1, SIGQUIT, "E"},
        {"exit()", [](Signals&) { std::exit(3); }, 3, 0, "X"},
        {"signals handed back",
         [](Signals& signals) {
             signals.reset();
             raise(SIGTERM);
         },
         -1, SIGTERM, ""},
    };
    for (const auto& c : cases) {
        const Outcome outcome = inChild(c.action);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(outcome.signalNumber, c.signalNumber) << c.name;
        EXPECT_EQ(outcome.reported, c.reported) << c.name;
    }
}

} // namespace
