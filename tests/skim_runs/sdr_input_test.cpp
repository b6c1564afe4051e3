// The skimmer and the single-channel receiver on an SDR's raw I/Q: a bandgen I/Q band raised to
// an SDR's rate as 8-bit I/Q (iqup), on standard input, reads as the band itself at 48 kHz, and
// the receiver reads a station as it reads the same station as audio.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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

// The text of the truth file's T lines, one after another.
std::string truthText(const e2e::ScratchDir& dir, const std::string& file)
{
    std::istringstream lines(e2e::readFile(dir / file));
    std::string line, text;
    while (std::getline(lines, line))
        if (line.rfind("T\t", 0) == 0) {
            if (!text.empty())
                text += ' ';
            text.append(line, line.rfind('\t') + 1);
        }
    return text;
}

// Edits from sent to decoded over the characters sent, in percent; runs of spaces are one.
double cer(const std::string& sent, std::string decoded)
{
    decoded.erase(std::unique(decoded.begin(), decoded.end(),
                              [](char a, char b) { return a == ' ' && b == ' '; }),
                  decoded.end());
    decoded = e2e::trimmed(decoded);
    std::vector<size_t> row(decoded.size() + 1);
    for (size_t j = 0; j <= decoded.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= sent.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= decoded.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (sent[i - 1] == decoded[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return 100.0 * static_cast<double>(row[decoded.size()]) / static_cast<double>(sent.size());
}

// One station at +1200 Hz of a 48 kHz I/Q band, raised to 1.2 MHz 8-bit, read by the receiver
// from standard input: the span's strongest carrier found, and its text as well read as the same
// station (its text, speed and SNR) at 789 Hz of audio. Its RF frequency, from --dial, on the
// verbose lines.
TEST(SdrInput, ReceiverReadsRawU8AsTheSameStationAsAudio)
{
    e2e::ScratchDir dir;
    const std::string station = " --stations 1 --rate 48000 --seconds 40 --min-wpm 22 "
                                "--max-wpm 22 --min-snr 3 --max-snr 3 --cq-share 1 --seed 4";
    ASSERT_EQ(
        runCommand(dir, tool("bandgen") + " --iq --first 1200" + station + " -o iq.wav").exitCode,
        0);
    ASSERT_EQ(
        runCommand(dir, tool("bandgen") + " --first 789" + station + " -o audio.wav").exitCode, 0);
    const std::string sent = truthText(dir, "iq.txt");
    ASSERT_EQ(sent, truthText(dir, "audio.txt"));
    ASSERT_GE(sent.size(), 40u);
    ASSERT_EQ(
        runCommand(dir, tool("iqup") + " iq.wav --rate 1200000 --format u8 -o iq.u8").exitCode, 0);
    const auto audio = runCommand(dir, e2e::morsecard() + " --headless audio.wav");
    ASSERT_EQ(audio.exitCode, 0) << audio.err;
    e2e::writeFile(dir / "iq.sh", e2e::morsecard() +
                                      " --headless --verbose --iq-format u8 --input-rate 1200000 "
                                      "--dial 14025 --input - < iq.u8\n");
    const auto iq = runCommand(dir, "sh iq.sh");
    ASSERT_EQ(iq.exitCode, 0) << iq.err;
    EXPECT_LE(cer(sent, audio.out), 5.0) << audio.out;
    EXPECT_LE(cer(sent, iq.out), cer(sent, audio.out) + 3.0) << iq.out;
    EXPECT_NE(iq.err.find("RF 14026.20 kHz"), std::string::npos) << iq.err;
    std::filesystem::remove(dir / "iq.u8");
}

// Two stations 3 kHz apart: --tune takes an offset from the dial, and each offset reads its own
// station alone.
TEST(SdrInput, ReceiverTunesAnOffsetFromTheDial)
{
    e2e::ScratchDir dir;
    ASSERT_EQ(runCommand(dir, tool("bandgen") +
                                  " --iq --stations 2 --spacing 3000 --rate 48000 --seconds 24 "
                                  "--min-wpm 20 --max-wpm 26 --min-snr 6 --max-snr 16 --seed 11 "
                                  "-o two.wav")
                  .exitCode,
              0);
    ASSERT_EQ(
        runCommand(dir, tool("iqup") + " two.wav --rate 96000 --format u8 -o two.u8").exitCode, 0);
    const struct {
        const char* tune;
        const char* heard;
        const char* notHeard;
    } cases[] = {{"-1500", "DE KB0R KB0R K", "HB0XSS"}, {"1500", "DE HB0XSS HB0XSS K", "KB0R"}};
    for (const auto& c : cases) {
        e2e::writeFile(dir / "tune.sh", e2e::morsecard() +
                                            " --headless --iq-format u8 --input-rate 96000 "
                                            "--tune " +
                                            c.tune + " --input - < two.u8\n");
        const auto r = runCommand(dir, "sh tune.sh");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(c.heard), std::string::npos) << c.tune << ": " << r.out;
        EXPECT_EQ(r.out.find(c.notHeard), std::string::npos) << c.tune << ": " << r.out;
    }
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
        {"--iq-format u8 --input - --receiver off", "goes through the receiver"},
        {"--iq-format u8 --input - --tune off", "give auto or the offset"},
        {"--iq-format u8 --input - --input-rate 96000 --tune 45000", "beyond the span"},
        {"--skim --iq-format u8 --input - --input-rate 3300000", "1000 to 3200000"},
        {"--skim --input - --input-rate 2400000", "rates up to 3200000 are for an SDR's I/Q"},
        {"--skim --iq-format u8 --input - --span 24000", "from 48000 to 192000"},
        {"--skim --span 96000 x.wav", "goes with --iq"},
        {"--input soapy:driver=nosuchdriver", "no SDR for 'soapy:driver=nosuchdriver'"},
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
