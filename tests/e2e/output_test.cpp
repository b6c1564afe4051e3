// Where the run's output goes and what happens when it cannot: output files checked before the
// run, write errors reported with one line and a non-zero exit, a reader that goes away.

#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

using e2e::generate;
using e2e::morsecard;
using e2e::quote;
using e2e::runCommand;
using e2e::ScratchDir;

TEST(Output, UnwritableOutputsAreFoundAndReported)
{
    ScratchDir dir;
    const std::string file =
        generate(dir, "cw.wav",
                 "--text 'CQ CQ DE TEST' --wpm 20 --tone 700 --amplitude 0.3 --lead 0.5 --tail 1 "
                 "--rate 8000 --format s16");
    const std::string run = morsecard() + " --headless " + quote(file);
    const struct {
        const char* name;
        std::string command;
        int exitCode;
        std::string error;
    } cases[] = {
        {"a dump into a missing folder", run + " --dump-screen missing/screen.txt", 2,
         "morsecard: cannot write the screen dump 'missing/screen.txt': No such file or "
         "directory\n"},
        {"a trace into a missing folder", run + " --trace-ports missing/ports.txt", 2,
         "morsecard: cannot write the port trace 'missing/ports.txt': No such file or "
         "directory\n"},
        {"a trace onto a full device", run + " --trace-ports /dev/full", 2,
         "morsecard: cannot write the port trace '/dev/full': No space left on device\n"},
        {"the text onto a full device", "sh -c " + quote(run + " >/dev/full"), 2,
         "morsecard: cannot write standard output: No space left on device\n"},
        {"the text with standard output closed", "sh -c " + quote(run + " >&-"), 2,
         "morsecard: cannot write standard output: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        const e2e::RunResult r = runCommand(dir, c.command, "-u BLASTER");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(r.err, c.error) << c.name;
    }
}

// The screen needs a terminal: with no controlling terminal at all (a new session, standard
// output a file) the run is refused at once with one line that says what to do.
TEST(Output, NoTerminalForTheScreenIsRefusedWithOneLine)
{
    ScratchDir dir;
    const std::string file = generate(dir, "cw.wav", "--text 'E' --rate 8000 --format s16");
    const e2e::RunResult r =
        runCommand(dir, "setsid -w " + morsecard() + " " + quote(file), "-u BLASTER");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "morsecard: no terminal to draw the screen on (no controlling terminal): use "
                     "--headless\n");
}

// A reader that stops reading ends the run at once, quietly, with the status of a process that
// wrote into a closed pipe, and the screen dump still written.
TEST(Output, AReaderThatGoesAwayEndsTheRunQuietly)
{
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "PARIS ";
    const std::string file = generate(dir, "cw.wav",
                                      "--text '" + text +
                                          "' --wpm 25 --tone 700 --amplitude 0.3 --lead 0.5 "
                                          "--tail 1 --rate 8000 --format s16");
    const std::string run =
        morsecard() + " --headless " + quote(file) + " --dump-screen screen.txt | head -c 3";
    const e2e::RunResult r =
        runCommand(dir, "bash -c " + quote("set -o pipefail; " + run), "-u BLASTER");
    EXPECT_EQ(r.exitCode, 141);
    EXPECT_EQ(r.out, "PAR");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::readFile(dir / "screen.txt").substr(0, 3), "\xE2\x94\x8C") << "the box's corner";
}

} // namespace
