// Keys typed at given passes of a whole run leave the screen that their changes imply, and ESC in
// the middle of a recording ends the run after that pass.

#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

using e2e::attribute;
using e2e::count;
using e2e::generate;
using e2e::glyph;
using e2e::morsecard;
using e2e::quote;
using e2e::rowText;
using e2e::runCommand;
using e2e::ScratchDir;

TEST(Keys, ScriptedKeysChangeTheScreenAndEscEndsTheRunAfterItsPass)
{
    ScratchDir dir;
    const std::string file = generate(dir, "cw.wav",
                                      "--text 'VVV VVV VVV VVV VVV VVV' --wpm 18 --tone 789 "
                                      "--amplitude 0.7 --rate 45454 --format u8");
    const std::string dump = (dir / "screen.bin").string();
    const std::string trace = (dir / "ports.txt").string();
    const e2e::RunResult r =
        runCommand(dir,
                   morsecard() + " --headless --input " + quote(file) +
                       " --keys 10:r,10:r,20:s,30:Down,40:ShiftDown,50:t,100:ESC,150:a" +
                       " --dump-screen " + quote(dump) + " --trace-ports " + quote(trace),
                   "-u BLASTER");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("1 scripted key(s) were never typed"), std::string::npos) << r.err;

    // One block start per pass (high-speed input at 45454 Hz ends with the byte 0x99): the run
    // ended after pass 100, long before the recording did.
    EXPECT_EQ(count(e2e::readFile(trace), "W 022C 99\n"), 100u);

    const std::string screen = e2e::readFile(dump);
    ASSERT_EQ(screen.size(), 4000u);
    // The status lines as the keys left them (smooth 3, skip 10, Tuneout off).
    EXPECT_EQ(rowText(screen, 17, 37, 78), "(AS) Skip: 10         (ER) Smooth  : 3    ");
    EXPECT_EQ(rowText(screen, 21, 37, 71), "(*) Auto-Freq Adj.    (T) Tuneout  ");
    // Signal rows 3..7 (signalBin 5) and noise rows 2..4 (noiseBin 3).
    for (int row = 0; row <= 14; ++row) {
        const bool signal = row >= 3 && row <= 7;
        const bool noise = row >= 2 && row <= 4;
        EXPECT_EQ(glyph(screen, row, 38), signal ? '>' : ' ') << "row " << row;
        EXPECT_EQ(glyph(screen, row, 37), noise ? '<' : ' ') << "row " << row;
        // Signal rows on brown; with Tuneout off the noise rows keep the plain column colours.
        EXPECT_EQ(attribute(screen, row, 41), signal ? 0x69 : 0x09) << "row " << row;
        EXPECT_EQ(attribute(screen, row, 60), signal ? 0x6E : 0x0E) << "row " << row;
    }
}

} // namespace
