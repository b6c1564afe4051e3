// A recording played at its own pace: the run lasts as long as the audio, and the program sleeps
// between blocks instead of spinning or polling.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/run_program.h"
#include "live/pulse_server.h"

namespace {

using namespace std::chrono_literals;

double seconds(const struct timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers multiply the work of every block several times over, and of the start-up and
// shutdown (7.54 s measured where the release build takes 7.49).
constexpr double kCpuPerAudioSecond = 0.25;
constexpr double kStartAndEndSeconds = 1.0;
#else
// The aim is 0.005 (about 0.003 measured); twice that leaves room for a loaded machine.
constexpr double kCpuPerAudioSecond = 0.01;
constexpr double kStartAndEndSeconds = 0.5;
#endif

TEST(Realtime, AFileTakesItsOwnDurationAndLittleCpu)
{
    e2e::ScratchDir dir;
    // 0.5 s of lead, PARIS at 15 WPM (43 dots of 80 ms) and 1.06 s of tail: 5 s.
    const std::string file = e2e::generate(
        dir, "cw.wav", "--text PARIS --wpm 15 --amplitude 0.7 --lead 0.5 --tail 1.06");
    // A 16-bit mono WAV file at 48000 Hz: a header of 44 bytes, then two bytes a sample.
    const double audioSeconds = static_cast<double>(e2e::readFile(file).size() - 44) / 96000.0;
    ASSERT_NEAR(audioSeconds, 5.0, 0.01);

    const std::string out = (dir / "out.txt").string();
    const std::string err = (dir / "err.txt").string();
    e2e::ChildProcess program({MORSECARD_BINARY, "--headless", "--realtime", "--input", file},
                              {"BLASTER"}, out, err);
    const std::optional<int> code = program.wait(15s);
    ASSERT_TRUE(code.has_value()) << "the run did not end";
    EXPECT_EQ(*code, 0) << e2e::readFile(err);
    EXPECT_EQ(e2e::trimmed(e2e::readFile(out)), "PARIS");

    // The run ends 123 blocks after the audio (the silence the card records so that the last
    // character is finished), plus the start-up and shutdown.
    const double silenceSeconds = 123.0 * 750.0 / 45454.5;
    const double wallSeconds = program.elapsed().count();
    EXPECT_GT(wallSeconds, audioSeconds + silenceSeconds - 0.1);
    EXPECT_LT(wallSeconds, audioSeconds + silenceSeconds + kStartAndEndSeconds);
    const double cpuSeconds = seconds(program.usage().ru_utime) + seconds(program.usage().ru_stime);
    // The card hears the silence after the recording as it heard the recording.
    const double heardSeconds = audioSeconds + silenceSeconds;
    EXPECT_LT(cpuSeconds / heardSeconds, kCpuPerAudioSecond) << cpuSeconds << " s of CPU";
    // The program sleeps until a block's last sample is due, and is then handed the block: one
    // wake-up a block of 750 samples at 45454 Hz (a feeder thread of its own would double that,
    // polling the card would take many more), and a few at start-up and shutdown.
    const double blocks = heardSeconds * 45454.0 / 750.0;
    const long sleeps = program.usage().ru_nvcsw;
    EXPECT_LT(static_cast<double>(sleeps), 1.2 * blocks) << sleeps << " voluntary context switches";
    RecordProperty("wall_seconds", std::to_string(wallSeconds));
    RecordProperty("cpu_seconds", std::to_string(cpuSeconds));
    RecordProperty("voluntary_context_switches", std::to_string(sleeps));
}

} // namespace

namespace {

// A headless run that a signal ends keeps its text and exits with 128 + the signal.
TEST(Realtime, SignalsEndAHeadlessRunWithItsExitCode)
{
    e2e::ScratchDir dir;
    const std::string file =
        e2e::generate(dir, "cw.wav",
                      "--text 'PARIS PARIS PARIS PARIS PARIS PARIS' --wpm 25 --amplitude 0.7 "
                      "--lead 0.2 --tail 1");
    const struct {
        int signalNumber;
        int exitCode;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        const std::string out = (dir / "out.txt").string();
        const std::string err = (dir / "err.txt").string();
        e2e::ChildProcess program({MORSECARD_BINARY, "--headless", "--realtime", "--input", file},
                                  {"BLASTER"}, out, err);
        // Once the first word is out.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (e2e::readFile(out).find("PARIS") == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        program.sendSignal(c.signalNumber);
        const std::optional<int> code = program.wait(5s);
        ASSERT_TRUE(code.has_value()) << "signal " << c.signalNumber << ": the run did not end";
        EXPECT_EQ(*code, c.exitCode) << "signal " << c.signalNumber << ": " << e2e::readFile(err);
        const std::string text = e2e::readFile(out);
        EXPECT_EQ(text.rfind("PARIS", 0), 0u) << "signal " << c.signalNumber << ": " << text;
        EXPECT_EQ(text.back(), '\n') << "signal " << c.signalNumber;
    }
}

} // namespace
