// A sample-rate key in the middle of a run on a 48000 Hz recording: the card is given the new
// time constant before the next block and runs at its rate from then on, and the audio, now
// resampled to the new rate, goes on without a gap, so the text still decodes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

using e2e::quote;
using e2e::ScratchDir;

struct PortAccess {
    char kind; // 'R' or 'W'
    unsigned port;
    unsigned value;
};

std::vector<PortAccess> readTrace(const std::string& text)
{
    std::vector<PortAccess> trace;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        PortAccess a{};
        if (std::sscanf(line.c_str(), "%c %x %x", &a.kind, &a.port, &a.value) == 3)
            trace.push_back(a);
    }
    return trace;
}

TEST(RateChange, TheCardTakesTheNewRateFromTheNextBlockAndTheTextStillDecodes)
{
    struct Case {
        const char* name;
        const char* card;
        const char* signal; // cwgen's speed and tone: bin 5 at the first rate and stride 9
        const char* keys;
        int pass; // the pass whose wait reads the keys
        // The time constants at start-up and after the keys: 256 - (rate / 2 + 1000000) / rate,
        // where each Q lowers the rate by 1500.
        unsigned firstTc;
        unsigned changedTc;
        const char* shown; // the rate the card then runs at, 1000000 / (256 - tc), on screen
    };
    const Case cases[] = {
        {"one Q at pass 40", "A220 I7 D1 T2", "--wpm 20 --tone 789", "40:Q", 40, 0xEA, 0xE9,
         "43478"},
        {"three Qs at pass 100", "A220 I7 D1 T2", "--wpm 20 --tone 789", "100:Q,100:Q,100:Q", 100,
         0xEA, 0xE8, "41666"},
        {"one Q at pass 40 on a type 4 card", "A220 I7 D1 T4", "--wpm 10 --tone 386", "40:Q", 40,
         0xD3, 0xD0, "20833"},
    };
    const std::string text = "CQ CQ DE TEST = PARIS 73";
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string file = e2e::generate(
            dir, "cw.wav",
            "--text " + quote(text) +
                " --amplitude 0.7 --lead 0.5 --tail 1 --rate 48000 --format s16 " + c.signal);
        const std::string trace = (dir / "ports.txt").string();
        const std::string screen = (dir / "screen.txt").string();
        const e2e::RunResult r = e2e::runCommand(
            dir,
            e2e::morsecard() + " --receiver off --headless --input " + quote(file) + " --card " +
                quote(c.card) + " --keys " + c.keys + " --trace-ports " + quote(trace) +
                " --dump-screen " + quote(screen),
            "-u BLASTER");
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(e2e::trimmed(r.out), text) << c.name;
        EXPECT_NE(e2e::readFile(screen).find(std::string("Freq: ") + c.shown), std::string::npos)
            << c.name;

        // Every byte written to the DSP's command port 0x22C, in order, and for each time
        // constant command (0x40) the number of blocks started before it. A block in high-speed
        // mode starts with 0x48.
        struct RateWrite {
            int blocksBefore;
            unsigned tc;
        };
        std::vector<RateWrite> rateWrites;
        int blocks = 0;
        bool tcFollows = false;
        for (const PortAccess& a : readTrace(e2e::readFile(trace))) {
            if (a.kind != 'W' || a.port != 0x22C)
                continue;
            if (tcFollows) {
                rateWrites.back().tc = a.value;
                tcFollows = false;
            } else if (a.value == 0x40) {
                rateWrites.push_back({blocks, 0});
                tcFollows = true;
            } else if (a.value == 0x48) {
                ++blocks;
            }
        }
        ASSERT_EQ(rateWrites.size(), 2u) << c.name;
        EXPECT_EQ(rateWrites[0].blocksBefore, 0) << c.name;
        EXPECT_EQ(rateWrites[0].tc, c.firstTc) << c.name;
        // The keys of pass p are read in its wait; pass p + 1 programs the rate, then starts
        // its block.
        EXPECT_EQ(rateWrites[1].blocksBefore, c.pass) << c.name;
        EXPECT_EQ(rateWrites[1].tc, c.changedTc) << c.name;

        // The audio goes on where it was: the run records blocks back to back until the first
        // block that lies wholly past the end of the recording, and 122 blocks of silence
        // after it. A block lasts 750 sample periods of 256 - tc microseconds.
        // A 16-bit mono WAV file: a header of 44 bytes, then two bytes a sample.
        const double fileSeconds =
            static_cast<double>(e2e::readFile(file).size() - 44) / 2.0 / 48000.0;
        const double firstBlock = 750.0 * (256 - c.firstTc) / 1e6;
        const double laterBlock = 750.0 * (256 - c.changedTc) / 1e6;
        const double expectedBlocks =
            c.pass + std::ceil((fileSeconds - c.pass * firstBlock) / laterBlock) + 1 + 122;
        EXPECT_NEAR(blocks, expectedBlocks, 1.0) << c.name;
    }
}

} // namespace
