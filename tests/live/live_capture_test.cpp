// The real program on live audio through a private PulseAudio server: CW played into the default
// sink is captured from the default source and decoded; the side tone reaches the default sink
// while the key is down; without a server the program says there is no audio input.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "host/audio/cw_generator.h"
#include "live/pulse_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::ChildProcess;
using e2e::joined;
using e2e::PulseServer;
using e2e::ScratchDir;

// Waits until the server has at least count streams of the kind; false after the timeout.
bool awaitStreams(const PulseServer& server, const std::string& kind, int count,
                  std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (server.countStreams(kind) < count) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// One server for the whole suite: it takes about two seconds to come up.
class LiveAudio : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        try {
            server_ = std::make_unique<PulseServer>();
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override
    {
        ASSERT_NE(server_, nullptr) << "no sound server for the live tests: " << startError_;
        // The loopback that keeps the monitor live is the one recording stream before a test
        // (the streams of an earlier test's programs close as those programs end).
        const auto until = std::chrono::steady_clock::now() + 2000ms;
        while (server_->countStreams("source-outputs") != 1 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(server_->countStreams("source-outputs"), 1);
    }

    // The program's environment: the server's client variables and no BLASTER of the host's.
    static std::vector<std::string> programEnv()
    {
        return joined(server_->clientEnv(), {"BLASTER"});
    }

    static std::unique_ptr<PulseServer> server_;
    static std::string startError_;
};

std::unique_ptr<PulseServer> LiveAudio::server_;
std::string LiveAudio::startError_;

TEST_F(LiveAudio, CwPlayedIntoTheDefaultSinkIsDecodedFromTheDefaultDevice)
{
    // At 16 WPM a word gap (32 blocks) is well past the 21 blocks that make one before the
    // timing has adapted to the signal.
    const std::string text = "CQ DE TEST";
    ScratchDir dir;
    const std::string file = e2e::generate(
        dir, "cw.wav",
        "--text '" + text + "' --wpm 16 --amplitude 0.5 --lead 0.5 --tail 0.7 --format s16");
    const std::string out = (dir / "out.txt").string();
    const std::string err = (dir / "err.txt").string();
    ChildProcess program({MORSECARD_BINARY, "--headless"}, programEnv(), out, err);
    // The program's recording stream joins the loopback's before anything is played.
    ASSERT_TRUE(awaitStreams(*server_, "source-outputs", 2, 5000ms))
        << "the program opened no recording stream: " << e2e::readFile(err);
    ChildProcess player({"paplay", file}, server_->clientEnv());
    const std::optional<int> played = player.wait(20000ms);
    ASSERT_TRUE(played.has_value()) << "paplay did not end";
    ASSERT_EQ(*played, 0) << "paplay failed";
    // The receiver hears live audio about a second late (its tone finder looks ahead): the
    // text comes out within a few seconds of the playback's end.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (e2e::trimmed(e2e::readFile(out)) != text && program.running() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(program.running())
        << "the program ended during the playback: " << e2e::readFile(err);
    // SIGINT ends the run as ESC does: the text so far, then a newline; the exit code is 130.
    program.sendSignal(SIGINT);
    const std::optional<int> code = program.wait(5000ms);
    ASSERT_TRUE(code.has_value()) << "the program did not end after SIGINT";
    EXPECT_EQ(*code, 130) << e2e::readFile(err);
    const std::string decoded = e2e::readFile(out);
    EXPECT_EQ(e2e::trimmed(decoded), text);
    EXPECT_EQ(decoded.back(), '\n');
}

// Runs of a recording whose absolute level exceeds a threshold, in samples.
struct Burst {
    size_t start;
    size_t end;
};

std::vector<Burst> findBursts(const std::vector<int16_t>& samples, int threshold, size_t bridge)
{
    std::vector<Burst> bursts;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < threshold)
            continue;
        if (!bursts.empty() && i - bursts.back().end <= bridge)
            bursts.back().end = i;
        else
            bursts.push_back({i, i});
    }
    return bursts;
}

// The frequency of a tone from its rising zero crossings between two samples.
double zeroCrossingHz(const std::vector<int16_t>& samples, size_t from, size_t to, double rateHz)
{
    size_t first = 0;
    size_t last = 0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * rateHz / static_cast<double>(last - first);
}

TEST_F(LiveAudio, TheSideToneSoundsWhileTheKeyIsDown)
{
    // 15 WPM: dots of 80 ms and dashes of 240 ms, several blocks each.
    host::CwSignal signal;
    signal.text = "PARIS";
    signal.wpm = 15.0;
    signal.amplitude = 0.7;
    signal.leadSeconds = 0.5;
    signal.tailSeconds = 0.5;
    ScratchDir dir;
    const std::string file = e2e::generate(
        dir, "cw.wav", "--text PARIS --wpm 15 --amplitude 0.7 --lead 0.5 --tail 0.5 --format s16");
    const std::vector<host::CwGenerator::Mark> marks = host::CwGenerator(signal).marks();

    const std::string monitor = (dir / "monitor.raw").string();
    ChildProcess recorder({"parec", "--latency-msec=20", "--raw", "--format=s16le", "--rate=48000",
                           "--channels=1", std::string("--device=") + PulseServer::kMonitor},
                          server_->clientEnv(), monitor);
    ASSERT_TRUE(awaitStreams(*server_, "source-outputs", 2, 5000ms)) << "parec is not recording";
    const std::string err = (dir / "err.txt").string();
    ChildProcess program(
        {MORSECARD_BINARY, "--input", file, "--realtime", "--headless", "--keys", "1:Space"},
        programEnv(), (dir / "out.txt").string(), err);
    const std::optional<int> code = program.wait(20000ms);
    ASSERT_TRUE(code.has_value()) << "the real-time run did not end";
    EXPECT_EQ(*code, 0) << e2e::readFile(err);
    EXPECT_EQ(e2e::trimmed(e2e::readFile(dir / "out.txt")), "PARIS");

    const double rateHz = PulseServer::kRateHz;
    const auto monitored = [&monitor] {
        const std::string raw = e2e::readFile(monitor);
        std::vector<int16_t> samples(raw.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(static_cast<uint16_t>(
                static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8));
        return samples;
    };
    // Gaps inside a burst are under a period of 880 Hz (55 samples); spaces are 80 ms or more.
    // The sound server's latency holds back the last of the tone: the monitor has it all once
    // its recording runs a fifth of a second past the last burst.
    std::vector<int16_t> samples;
    std::vector<Burst> bursts;
    const auto until = std::chrono::steady_clock::now() + 5s;
    do {
        std::this_thread::sleep_for(50ms);
        samples = monitored();
        bursts = findBursts(samples, 3000, 480);
    } while ((bursts.size() < marks.size() ||
              samples.size() < bursts.back().end + static_cast<size_t>(0.2 * rateHz)) &&
             std::chrono::steady_clock::now() < until);
    recorder.stop();
    ASSERT_GT(samples.size(), 48000u * 3) << "the monitor gave less than the run's length";
    ASSERT_EQ(bursts.size(), marks.size()) << "one burst of tone for every mark of PARIS";
    const double firstMark = marks[0].startSeconds;
    const double firstBurst = static_cast<double>(bursts[0].start) / rateHz;
    for (size_t m = 0; m < marks.size(); ++m) {
        const Burst& b = bursts[m];
        const double startSeconds = static_cast<double>(b.start) / rateHz - firstBurst;
        const double lengthSeconds = static_cast<double>(b.end - b.start) / rateHz;
        const double markLength = marks[m].endSeconds - marks[m].startSeconds;
        // The key follows the audio block by block (16.5 ms) and the tone its 10 ms periods.
        EXPECT_NEAR(startSeconds, marks[m].startSeconds - firstMark, 0.04) << "mark " << m;
        EXPECT_NEAR(lengthSeconds, markLength, 0.04) << "mark " << m;
        // The middle of the burst, away from its fades.
        const size_t margin = 480;
        EXPECT_NEAR(zeroCrossingHz(samples, b.start + margin, b.end - margin, rateHz), 880.0, 3.0)
            << "mark " << m;
    }
}

// A device that stops delivering (here: its server stopped) must not hold the run: a signal
// still ends it within a second.
TEST_F(LiveAudio, ASignalEndsTheRunWhenTheDeviceStopsDelivering)
{
    ScratchDir dir;
    const std::string err = (dir / "err.txt").string();
    ChildProcess program({MORSECARD_BINARY, "--headless"}, programEnv(), (dir / "out.txt").string(),
                         err);
    ASSERT_TRUE(awaitStreams(*server_, "source-outputs", 2, 5000ms))
        << "the program opened no recording stream: " << e2e::readFile(err);
    ASSERT_EQ(kill(server_->pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{server_->pid()};
    // What the device had buffered is soon used up; then the capture waits for more.
    std::this_thread::sleep_for(500ms);
    program.sendSignal(SIGTERM);
    const std::optional<int> code = program.wait(std::chrono::milliseconds(e2e::kEndWithinMs));
    ASSERT_TRUE(code.has_value()) << "the program did not end within " << e2e::kEndWithinMs
                                  << " ms of SIGTERM";
    EXPECT_EQ(*code, 143) << e2e::readFile(err);
}

TEST(LiveAudioWithoutServer, TheProgramSaysThereIsNoAudioInput)
{
    ScratchDir dir;
    std::filesystem::create_directories(dir / "home");
    const e2e::RunResult r = e2e::runCommand(
        dir, e2e::morsecard() + " --headless",
        "-u BLASTER PULSE_SERVER=unix:/nonexistent HOME=" + e2e::quote((dir / "home").string()) +
            " XDG_RUNTIME_DIR=" + e2e::quote(dir.path().string()));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("morsecard: no audio input: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

} // namespace
