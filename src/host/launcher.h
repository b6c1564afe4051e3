#pragma once
// The launcher: builds the emulated PC from the command line, runs the program on it and hands
// back what the program left: the exit code, the screen, the decoded text.

namespace host {

int runLauncher(int argc, const char* const* argv);

} // namespace host
