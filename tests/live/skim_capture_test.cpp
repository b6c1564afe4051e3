// The skimmer on a capture device through a private PulseAudio server: a band of I/Q played
// into a stereo sink is captured from its monitor as I and Q, and a station is decoded at its
// own side of the band, with the clock's times.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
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

struct Station {
    std::string call;
    double hz = 0.0;
};

TEST(SkimCapture, IqFromAStereoDeviceIsDecoded)
{
    std::optional<PulseServer> server;
    ASSERT_NO_FATAL_FAILURE(e2e::startIqSinkServer(server, "iq_sink"));
    e2e::ScratchDir dir;
    const std::string bandgen =
        (std::filesystem::path(MORSECARD_CWGEN).parent_path() / "bandgen").string();
    ASSERT_EQ(
        e2e::runCommand(dir, e2e::quote(bandgen) +
                                 " --iq --stations 2 --spacing 6000 --rate 48000 --seconds 16 "
                                 "--min-snr 20 --max-snr 20 --min-wpm 20 --max-wpm 22 "
                                 "--cq-share 1 --seed 2 -o band.wav")
            .exitCode,
        0);
    std::vector<Station> stations;
    std::istringstream truth(e2e::readFile(dir / "band.txt"));
    for (std::string line; std::getline(truth, line);) {
        char call[16];
        double hz = 0.0;
        if (std::sscanf(line.c_str(), "S\t%15s\t%lf", call, &hz) == 2)
            stations.push_back({call, hz});
    }
    ASSERT_EQ(stations.size(), 2u);

    const std::string out = (dir / "out.json").string();
    const std::string err = (dir / "err.txt").string();
    // Its recording stream joins the two keepers' before anything is played. SIGINT ends the
    // input: the lines still open come out, and the run ends as shells expect of a run that a
    // signal ended (128 + 2).
    ASSERT_NO_FATAL_FAILURE(e2e::runWhileBandPlays(
        *server, "iq_sink",
        {MORSECARD_BINARY, "--skim", "--iq", "--headless", "--json", "--input-rate", "48000"}, {},
        dir / "band.wav", 0ms, 5s, out, err));

    // Each station's call on a line near its own frequency: the band's two sides kept apart.
    const std::string lines = e2e::readFile(out);
    for (const Station& s : stations) {
        bool found = false;
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line) && !found;) {
            double hz = 0.0;
            const size_t at = line.find("\"freq_hz\": ");
            if (at == std::string::npos ||
                std::sscanf(line.c_str() + at, "\"freq_hz\": %lf", &hz) != 1)
                continue;
            found = std::abs(hz - s.hz) < 50.0 && line.find(s.call) != std::string::npos;
            // Live: the time is the clock's.
            if (found) {
                EXPECT_EQ(line.rfind("{\"time\": \"20", 0), 0u) << line;
            }
        }
        EXPECT_TRUE(found) << s.call << " at " << s.hz << " Hz\n" << lines << e2e::readFile(err);
    }
}

} // namespace
