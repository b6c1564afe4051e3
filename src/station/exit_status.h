#pragma once
// Which exit status a run ends with when more than one thing ended it at once. In order: the
// input failed in the middle of the run (2), the port trace could not be written (2), standard
// output's reader went away (141, as a process killed by SIGPIPE), standard output failed
// otherwise (2), a quit signal ended a run the program closed normally (128 + the signal);
// else the program's own code (0, or 1 for its start-up failures). Only the winner is
// reported.

#include <cstdint>

namespace station {

struct RunEnd {
    int programCode = 0; // what the program returned
    bool inputFailed = false;
    bool traceFailed = false;
    int outputError = 0; // errno of standard output's failure, 0 if none
    int quitSignal = 0;  // the signal (or Ctrl+C, as SIGINT) that ended the run, 0 if none
};

enum class ExitCause { Program, InputFailed, TraceFailed, BrokenPipe, OutputFailed, Signal };

ExitCause exitCause(const RunEnd& end);
int exitStatus(const RunEnd& end);

} // namespace station
