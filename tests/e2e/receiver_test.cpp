// Whole runs through the receiver: its options, what --verbose reports, and the tunings that
// take a tone the card alone cannot hear.

#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

using e2e::generate;
using e2e::morsecard;
using e2e::quote;
using e2e::runCommand;
using e2e::ScratchDir;
using e2e::trimmed;

constexpr const char* kText = "CQ CQ DE TEST = PARIS 73";

TEST(Receiver, BadSettingsGiveOneLineAndExitTwo)
{
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--tune 5", "morsecard: --tune '5': give auto, off or hertz from 20 to 20000\n"},
        {"--tune 700Hz", "morsecard: --tune '700Hz': give auto, off or hertz from 20 to 20000\n"},
        {"--filter 1", "morsecard: --filter '1': give auto, off or hertz from 10 to 2000\n"},
        {"--filter wide", "morsecard: --filter 'wide': give auto, off or hertz from 10 to 2000\n"},
        {"--receiver maybe", "morsecard: --receiver 'maybe': give on or off\n"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        const e2e::RunResult r =
            runCommand(dir, morsecard() + " --headless --input demo " + c.args, "-u BLASTER");
        EXPECT_EQ(r.exitCode, 2) << c.args;
        EXPECT_EQ(r.err, c.message) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

// A quiet tone at 1500 Hz, beyond the signal rows: the card alone hears nothing of it; found,
// fixed by hand, or asked for in any case of the words, the receiver gives its text. Tuned by
// hand there is no squelch: the noise before the signal may give a letter of its own.
TEST(Receiver, TakesAToneTheCardAloneCannotHear)
{
    ScratchDir dir;
    const std::string file = generate(dir, "cw.wav",
                                      std::string("--text ") + quote(kText) +
                                          " --wpm 20 --tone 1500 --amplitude 0.05 --snr 10 --lead "
                                          "0.5 --tail 1 --rate 8000 --format s16");
    const struct {
        const char* args;
        bool decodes;
    } cases[] = {
        {"", true},
        {"--tune 1500", true},
        {"--tune AUTO --filter Auto --gain AUTO", true},
        {"--tune 1500 --filter 60 --gain 25", true},
        {"--receiver off", false},
        {"--tune off", false},
    };
    for (const auto& c : cases) {
        const e2e::RunResult r = runCommand(
            dir, morsecard() + " --headless --input " + quote(file) + " " + c.args, "-u BLASTER");
        EXPECT_EQ(r.exitCode, 0) << c.args << ": " << r.err;
        if (c.decodes)
            EXPECT_NE(trimmed(r.out).find(kText), std::string::npos) << c.args << ": " << r.out;
        else
            EXPECT_EQ(trimmed(r.out).find("PARIS"), std::string::npos) << c.args << ": " << r.out;
    }
}

TEST(Receiver, VerboseSaysWhatTheReceiverDoes)
{
    ScratchDir dir;
    const std::string file = generate(dir, "cw.wav",
                                      std::string("--text ") + quote(kText) +
                                          " --wpm 20 --tone 700 --amplitude 0.3 --lead 0.5 "
                                          "--tail 1 --rate 8000 --format s16");
    const e2e::RunResult r =
        runCommand(dir, morsecard() + " --headless --verbose --input " + quote(file), "-u BLASTER");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(trimmed(r.out), kText);
    // Lines like "morsecard:     2.0 s  rx: 700 Hz > row 4 (789 Hz)  filter 60 Hz  +10 dB  20
    // WPM", at most one a second of audio.
    EXPECT_NE(r.err.find("rx: searching for a keyed carrier"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("rx: 700 Hz > row 4 (789 Hz)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 20 WPM"), std::string::npos) << r.err;
    size_t lines = 0;
    for (const char c : r.err)
        lines += c == '\n' ? 1 : 0;
    EXPECT_LE(lines, 12u) << "the recording lasts about 11 s: " << r.err;
    // Without --verbose, nothing.
    const e2e::RunResult quiet =
        runCommand(dir, morsecard() + " --headless --input " + quote(file), "-u BLASTER");
    EXPECT_EQ(quiet.err, "");
}

// A slow sender's thresholds are far from the program's first ones: at 6 WPM a dot is 12 steps,
// so both thresholds belong at about 24, which takes more keys than the BIOS buffer holds. The
// assist sets both; the program's own tracking would only start after 20 intervals (here, at
// about 15 s).
TEST(Receiver, TheAssistSetsBothThresholdsOfASlowSender)
{
    ScratchDir dir;
    // One word, 10 s: fourteen marks.
    const std::string file = generate(dir, "cw.wav",
                                      "--text PARIS --wpm 6 --tone 700 --amplitude 0.3 "
                                      "--lead 0.5 --rate 8000 --format s16");
    const e2e::RunResult r =
        runCommand(dir, morsecard() + " --headless " + quote(file) + " --dump-screen screen.txt",
                   "-u BLASTER");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string screen = e2e::readFile(dir / "screen.txt");
    // "(IO) Mark: 25  /24 " and "(KL) Spc : 13  /21 ": the thresholds after the slash, well
    // between a dot or the gap inside a character (12 steps) and a dash or a letter gap (36),
    // where the measured marks and spaces put them.
    for (const char* field : {"(IO) Mark:", "(KL) Spc :"}) {
        const size_t at = screen.find(field);
        ASSERT_NE(at, std::string::npos) << screen;
        const size_t slash = screen.find('/', at);
        const int threshold = std::stoi(screen.substr(slash + 1, 4));
        EXPECT_GT(threshold, 17) << field << "\n" << screen;
        EXPECT_LT(threshold, 31) << field << "\n" << screen;
    }
}

} // namespace
