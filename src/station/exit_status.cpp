#include "station/exit_status.h"

#include <cerrno>
#include <csignal>

namespace station {

namespace {
constexpr int kFailureExit = 2;
constexpr int kSignalExitBase = 128;
} // namespace

ExitCause exitCause(const RunEnd& end)
{
    if (end.inputFailed)
        return ExitCause::InputFailed;
    if (end.traceFailed)
        return ExitCause::TraceFailed;
    // A reader that has gone is not an error to report.
    if (end.outputError == EPIPE)
        return ExitCause::BrokenPipe;
    if (end.outputError != 0)
        return ExitCause::OutputFailed;
    // The program's own failure (1) stands over the signal.
    if (end.quitSignal != 0 && end.programCode == 0)
        return ExitCause::Signal;
    return ExitCause::Program;
}

int exitStatus(const RunEnd& end)
{
    switch (exitCause(end)) {
    case ExitCause::InputFailed:
    case ExitCause::TraceFailed:
    case ExitCause::OutputFailed:
        return kFailureExit;
    case ExitCause::BrokenPipe:
        return kSignalExitBase + SIGPIPE;
    case ExitCause::Signal:
        return kSignalExitBase + end.quitSignal;
    case ExitCause::Program:
        break;
    }
    return end.programCode;
}

} // namespace station
