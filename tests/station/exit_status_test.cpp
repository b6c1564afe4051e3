// The exit status of a run that more than one thing ended at once.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "station/exit_status.h"

namespace {

TEST(ExitStatus, ThePrecedenceOfWhatEndedTheRun)
{
    using station::ExitCause;
    // The five values of an end are, in order, the program's own status, the input and trace
    // failure flags, the output's errno and the signal, with 0 for none. A signal gives 128 plus
    // its number, so SIGTERM, 15, gives 143. EPIPE ends like SIGPIPE, 13, with 141, while ENOSPC
    // gives 2.
    const struct {
        const char* name;
        station::RunEnd end;
        ExitCause cause;
        int status;
    } cases[] = {
        {"a normal end", {0, false, false, 0, 0}, ExitCause::Program, 0},
        {"the program's start-up failure", {1, false, false, 0, 0}, ExitCause::Program, 1},
        {"a signal", {0, false, false, 0, SIGTERM}, ExitCause::Signal, 143},
        {"Ctrl+C", {0, false, false, 0, SIGINT}, ExitCause::Signal, 130},
        {"the program's failure over a signal",
         {1, false, false, 0, SIGHUP},
         ExitCause::Program,
         1},
        {"a closed pipe over a signal",
         {0, false, false, EPIPE, SIGINT},
         ExitCause::BrokenPipe,
         141},
        {"a full disk over a signal",
         {0, false, false, ENOSPC, SIGINT},
         ExitCause::OutputFailed,
         2},
        {"the trace over the output", {0, false, true, EPIPE, 0}, ExitCause::TraceFailed, 2},
        {"the input over everything", {1, true, true, ENOSPC, SIGTERM}, ExitCause::InputFailed, 2},
    };
    // The cause is checked beside the status because failed input, trace and output share status
    // 2, which alone would not show which one won.
    for (const auto& c : cases) {
        EXPECT_EQ(station::exitCause(c.end), c.cause) << c.name;
        EXPECT_EQ(station::exitStatus(c.end), c.status) << c.name;
    }
}

} // namespace
