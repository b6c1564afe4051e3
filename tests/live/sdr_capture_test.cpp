// The skimmer and the receiver on an SDR through SoapySDR: its audio module reads a private
// PulseAudio server's stereo null sink as I/Q while a band is played into it, and the band
// decodes as the same band from its file does.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "live/iq_sink_run.h"
#include "live/pulse_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::PulseServer;

// SoapySDR's audio module leaves libpulse's allocations behind (see the file).
constexpr const char* kSoapySuppressions =
    "LSAN_OPTIONS=suppressions=" MORSECARD_SOURCE_DIR "/tests/live/soapy_audio.supp";

// The calls of the JSON lines, each with the RF frequency of its line.
std::multimap<std::string, double> calls(const std::string& lines)
{
    std::multimap<std::string, double> found;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        double hz = 0.0;
        char call[16];
        const size_t f = line.find("\"freq_hz\": ");
        const size_t c = line.find("\"call\": \"");
        if (f != std::string::npos && c != std::string::npos &&
            std::sscanf(line.c_str() + f, "\"freq_hz\": %lf", &hz) == 1 &&
            std::sscanf(line.c_str() + c, "\"call\": \"%15[^\"]", call) == 1)
            found.emplace(call, hz);
    }
    return found;
}

TEST(SdrCapture, SoapyAudioDeviceReadsAsTheBandFromItsFile)
{
    std::optional<PulseServer> server;
    ASSERT_NO_FATAL_FAILURE(e2e::startIqSinkServer(server, "iq_sink"));
    e2e::ScratchDir dir;
    const std::string bandgen =
        (std::filesystem::path(MORSECARD_CWGEN).parent_path() / "bandgen").string();
    ASSERT_EQ(e2e::runCommand(dir, e2e::quote(bandgen) +
                                       " --iq --stations 3 --spacing 5000 --rate 48000 "
                                       "--seconds 16 --min-snr 20 --max-snr 20 --min-wpm 20 "
                                       "--max-wpm 22 --cq-share 1 --seed 2 -o band.wav")
                  .exitCode,
              0);
    const auto fromFile = e2e::runCommand(
        dir, e2e::morsecard() + " --skim --iq --headless --json --dial 14025 band.wav");
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    const std::multimap<std::string, double> expected = calls(fromFile.out);
    ASSERT_GE(expected.size(), 2u) << fromFile.out;

    // The audio device is the server's default source; the monitor of the I/Q sink is asked for.
    const std::string out = (dir / "out.json").string();
    const std::string err = (dir / "err.txt").string();
    ASSERT_NO_FATAL_FAILURE(
        e2e::runWhileBandPlays(*server, "iq_sink",
                               {MORSECARD_BINARY, "--skim", "--headless", "--json", "--input",
                                "soapy:driver=audio", "--input-rate", "48000", "--dial", "14025"},
                               {kSoapySuppressions}, dir / "band.wav", 500ms, 10s, out, err));

    // Every call the file gave, at its frequency, and none elsewhere (a device read as one
    // channel, not as I/Q, would mirror each station on the other side of the dial).
    const std::multimap<std::string, double> got = calls(e2e::readFile(out));
    for (const auto& [call, hz] : got) {
        bool known = false;
        for (auto [at, end] = expected.equal_range(call); at != end; ++at)
            known = known || std::abs(at->second - hz) < 10.0;
        EXPECT_TRUE(known) << call << " at " << hz << " Hz\n" << fromFile.out;
    }
    for (const auto& [call, hz] : expected) {
        bool found = false;
        for (auto [at, end] = got.equal_range(call); at != end; ++at)
            found = found || std::abs(at->second - hz) < 10.0;
        EXPECT_TRUE(found) << call << " at " << hz << " Hz\n"
                           << e2e::readFile(out) << e2e::readFile(err);
    }
}

// The single-channel receiver on the same device: the band's one station found in the span and
// read, its RF frequency from --dial on the verbose lines, no sample dropped.
TEST(SdrCapture, ReceiverReadsTheSpansStationFromTheDevice)
{
    std::optional<PulseServer> server;
    ASSERT_NO_FATAL_FAILURE(e2e::startIqSinkServer(server, "iq_sink"));
    e2e::ScratchDir dir;
    ASSERT_EQ(e2e::runCommand(dir, e2e::tool("bandgen") +
                                       " --iq --stations 1 --first 6000 --rate 48000 --seconds 11 "
                                       "--min-snr 20 --max-snr 20 --min-wpm 24 --max-wpm 24 "
                                       "--cq-share 1 --seed 9 -o band.wav")
                  .exitCode,
              0);
    const std::string out = (dir / "out.txt").string();
    const std::string err = (dir / "err.txt").string();
    // The span's lead and the receiver's look-ahead behind the last mark.
    ASSERT_NO_FATAL_FAILURE(
        e2e::runWhileBandPlays(*server, "iq_sink",
                               {MORSECARD_BINARY, "--headless", "--verbose", "--input",
                                "soapy:driver=audio", "--input-rate", "48000", "--dial", "14025"},
                               {kSoapySuppressions}, dir / "band.wav", 4000ms, 10s, out, err));
    std::string call;
    {
        std::istringstream truth(e2e::readFile(dir / "band.txt"));
        std::string kind;
        truth >> kind >> call;
    }
    ASSERT_FALSE(call.empty());
    EXPECT_NE(e2e::readFile(out).find(call + " " + call), std::string::npos)
        << e2e::readFile(out) << e2e::readFile(err);
    EXPECT_NE(e2e::readFile(err).find("RF 14031.00 kHz"), std::string::npos) << e2e::readFile(err);
    EXPECT_EQ(e2e::readFile(err).find("dropped"), std::string::npos) << e2e::readFile(err);
}

} // namespace
