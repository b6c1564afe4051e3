// The skimmer on an SDR's raw I/Q: a bandgen I/Q band raised to 2.4 MHz 8-bit (iqup) and moved
// off the dial, on standard input, reads as the band itself at 48 kHz.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "e2e/run_program.h"

namespace {

using e2e::runCommand;
using e2e::tool;

struct Summary {
    int stations = 0, spotted = 0, spots = 0, busted = 0;
    double worstHz = 1e9, cer = 100.0, worstLineHz = 1e9;
};

Summary scored(const e2e::ScratchDir& dir, const std::string& skimmed)
{
    e2e::writeFile(dir / "skim.json", skimmed);
    const std::string out =
        runCommand(dir, tool("bandscore") + " --dial 14025 band.txt skim.json").out;
    Summary s;
    const size_t at = out.rfind("summary ");
    EXPECT_NE(at, std::string::npos) << out;
    if (at != std::string::npos)
        std::sscanf(out.c_str() + at,
                    "summary stations=%d spotted=%d spotted2=%*d spots=%d busted=%d "
                    "freq_err_max=%lf cer=%lf line_err_max=%lf",
                    &s.stations, &s.spotted, &s.spots, &s.busted, &s.worstHz, &s.cer,
                    &s.worstLineHz);
    return s;
}

// Twelve stations over 3.3 kHz, the band moved 30 kHz up in a 2.4 MHz stream (the dial moved
// down as much), read through the default span (192 kHz): every station spotted as at 48 kHz,
// at its RF frequency within 10 Hz, the text as well read. (One run: under the sanitizers
// raising the band to 2.4 MHz and reading it take most of a minute.)
TEST(SdrInput, RawU8At2400kHzReadsAsTheBandAt48kHz)
{
    e2e::ScratchDir dir;
    ASSERT_EQ(runCommand(dir, tool("bandgen") +
                                  " --iq --stations 12 --spacing 300 --rate 48000 --seconds 20 "
                                  "--min-wpm 18 --max-wpm 30 --cq-share 1 --seed 3 -o band.wav")
                  .exitCode,
              0);
    const std::string skim = e2e::morsecard() + " --skim --headless --json --spots";
    const auto direct = runCommand(dir, skim + " --iq --dial 14025 band.wav");
    ASSERT_EQ(direct.exitCode, 0) << direct.err;
    const Summary base = scored(dir, direct.out);
    ASSERT_EQ(base.stations, 12);
    ASSERT_EQ(runCommand(dir, tool("iqup") + " band.wav --rate 2400000 --offset 30000 "
                                             "--format u8 -o band.u8")
                  .exitCode,
              0);
    // 20 s of 2.4 MHz pairs of bytes, and the filter's tail.
    ASSERT_GE(std::filesystem::file_size(dir / "band.u8"), 96000000u);
    // A file on standard input is a recording (positions for times, as bandscore wants);
    // runCommand's own standard input is /dev/null.
    e2e::writeFile(dir / "raw.sh",
                   skim +
                       " --iq-format u8 --input-rate 2400000 --dial 13995 --input - < band.u8\n");
    const auto raw = runCommand(dir, "sh raw.sh");
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    const Summary s = scored(dir, raw.out);
    EXPECT_GE(base.spotted, 10);
    EXPECT_EQ(s.spotted, base.spotted) << raw.err;
    EXPECT_EQ(s.busted, 0);
    EXPECT_LE(s.worstHz, 10.0);
    EXPECT_LE(s.worstLineHz, 10.0);
    EXPECT_LE(s.cer, base.cer + 1.0);
    std::filesystem::remove(dir / "band.u8");
}

TEST(SdrInput, RefusesWhatItCannotRead)
{
    e2e::ScratchDir dir;
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--skim --iq-format u16 --input -", "give u8, s8, s16 or f32"},
        {"--skim --iq-format u8 x.wav", "give --input - too"},
        {"--iq-format u8 --input -", "go with --skim"},
        {"--skim --iq-format u8 --input - --input-rate 3300000", "1000 to 3200000"},
        {"--skim --input - --input-rate 2400000", "rates up to 3200000 are for an SDR's I/Q"},
        {"--skim --iq-format u8 --input - --span 24000", "from 48000 to 192000"},
        {"--skim --span 96000 x.wav", "goes with --iq"},
        {"--input soapy:driver=audio", "go with --skim"},
        // No module of that name: the one-line message of any missing device.
        {"--skim --input soapy:driver=nosuchdriver", "no SDR for 'soapy:driver=nosuchdriver'"},
    };
    for (const auto& c : cases) {
        const auto r = runCommand(dir, e2e::morsecard() + " --headless " + c.args + " </dev/null");
        EXPECT_EQ(r.exitCode, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
}

} // namespace
