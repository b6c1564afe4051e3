// Whole runs of the real program on generated recordings: decoded text, the screen it leaves,
// start-up failures and exit codes, and that a run is the same every time.

#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

using e2e::generate;
using e2e::glyph;
using e2e::morsecard;
using e2e::quote;
using e2e::rowText;
using e2e::runCommand;
using e2e::ScratchDir;
using e2e::trimmed;

constexpr const char* kText = "CQ CQ DE TEST = PARIS 73";

struct DecodeCase {
    const char* name;
    const char* generator; // cwgen arguments
    const char* card;      // --card, or "" for the default type 2 card
};

TEST(Decode, CleanCwDecodesToItsText)
{
    // Row 4 of the spectrum is bin 5: 5 * rate / (32 * 9) Hz at the default stride.
    const DecodeCase cases[] = {
        {"20 WPM at 45454 Hz", "--wpm 20 --tone 789 --rate 45454 --format u8", ""},
        {"15 WPM at 45454 Hz", "--wpm 15 --tone 789 --rate 45454 --format u8", ""},
        {"10 WPM at 22222 Hz on a type 4 card", "--wpm 10 --tone 386 --rate 22222 --format u8",
         "A220 I7 D1 T4"},
    };
    for (const DecodeCase& c : cases) {
        ScratchDir dir;
        const std::string file =
            generate(dir, "cw.wav",
                     std::string("--text ") + quote(kText) +
                         " --amplitude 0.7 --lead 0.5 --tail 1 " + c.generator);
        std::string args = " --headless --input " + quote(file);
        if (*c.card != 0)
            args += std::string(" --card ") + quote(c.card);
        const e2e::RunResult r = runCommand(dir, morsecard() + args, "-u BLASTER");
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(trimmed(r.out), kText) << c.name;
    }
}

TEST(Decode, TheScreenShowsFrameTextAndElements)
{
    ScratchDir dir;
    const std::string file = generate(
        dir, "cw.wav",
        "--text 'PARIS' --wpm 20 --tone 789 --amplitude 0.7 --tail 1 --rate 45454 --format u8");
    const std::string dump = (dir / "screen.bin").string();
    const e2e::RunResult r = runCommand(
        dir, morsecard() + " --headless --input " + quote(file) + " --dump-screen " + quote(dump),
        "-u BLASTER");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string screen = e2e::readFile(dump);
    ASSERT_EQ(screen.size(), 4000u);
    // The box: corners, junctions and borders.
    EXPECT_EQ(glyph(screen, 0, 0), 218);
    EXPECT_EQ(glyph(screen, 0, 35), 191);
    EXPECT_EQ(glyph(screen, 11, 0), 195);
    EXPECT_EQ(glyph(screen, 11, 35), 180);
    EXPECT_EQ(glyph(screen, 22, 0), 192);
    EXPECT_EQ(glyph(screen, 22, 35), 217);
    EXPECT_EQ(glyph(screen, 5, 0), 179);
    EXPECT_EQ(glyph(screen, 0, 40), 240);
    // The text on the text window's last row, the elements on the element window's.
    EXPECT_EQ(trimmed(rowText(screen, 10, 1, 34)), "PARIS");
    const std::string dot = "\xF9";
    const std::string elements = dot + "--" + dot + " " + dot + "- " + dot + "-" + dot + " " + dot +
                                 dot + " " + dot + dot + dot;
    EXPECT_EQ(rowText(screen, 21, 1, static_cast<int>(elements.size())), elements);
    // The status panel's help line, and row 23 cleared at exit.
    EXPECT_EQ(rowText(screen, 22, 44, 51), " focus. ");
    EXPECT_EQ(trimmed(rowText(screen, 23, 0, 79)), "");
}

TEST(Decode, StartUpFailuresGiveTheirLineAndExitCodeOne)
{
    ScratchDir dir;
    const std::string file = generate(dir, "cw.wav", "--text E --rate 45454 --format u8");
    struct Failure {
        const char* name;
        std::string args;
        std::string env;
        std::string line;
    };
    const Failure failures[] = {
        {"no BLASTER", "--no-blaster", "-u BLASTER", "BLASTER environment variable not set.\n"},
        {"card at another base port", "--card A240", "BLASTER='A220 I7 D1 T2'",
         "Could not find Soundblaster!\n"},
        {"far heap too small", "--far-heap 100000", "-u BLASTER",
         "Whoops!  No room for buffers!\n"},
    };
    for (const Failure& f : failures) {
        const e2e::RunResult r = runCommand(
            dir, morsecard() + " --headless --input " + quote(file) + " " + f.args, f.env);
        EXPECT_EQ(r.exitCode, 1) << f.name << ": " << r.err;
        EXPECT_EQ(r.out, f.line) << f.name;
    }
}

TEST(Decode, TwoRunsOfTheSameInputGiveTheSameBytes)
{
    ScratchDir dir;
    const std::string file =
        generate(dir, "cw.wav",
                 "--text 'TEST DE MORSECARD' --wpm 18 --tone 789 --amplitude 0.4 --snr 6 --seed 7 "
                 "--rate 45454 --format u8");
    std::string dumps[2];
    std::string outs[2];
    for (int i = 0; i < 2; ++i) {
        const std::string dump = (dir / ("screen" + std::to_string(i))).string();
        const e2e::RunResult r =
            runCommand(dir,
                       morsecard() + " --headless --input " + quote(file) +
                           " --keys 50:r,80:Left,120:t --dump-screen " + quote(dump),
                       "-u BLASTER");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        dumps[i] = e2e::readFile(dump);
        outs[i] = r.out;
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(dumps[0], dumps[1]);
}

} // namespace

namespace {

// A recording whose last character ends 50 ms before the file does: the card records 2 s of
// silence after the end before ESC, so the last character and word are finished.
TEST(Decode, TheLastCharacterOfARecordingThatEndsAtOnceIsKept)
{
    ScratchDir dir;
    const std::string file =
        generate(dir, "cw.wav",
                 std::string("--text ") + quote(kText) +
                     " --wpm 20 --tone 789 --amplitude 0.7 --lead 0.5 --tail 0.05 --rate 45454 "
                     "--format u8");
    for (const char* args : {"--receiver off", ""}) {
        const e2e::RunResult r = runCommand(
            dir, morsecard() + " --headless " + args + " --input " + quote(file), "-u BLASTER");
        EXPECT_EQ(r.exitCode, 0) << args << ": " << r.err;
        EXPECT_EQ(trimmed(r.out), kText) << args;
    }
}

} // namespace
