// A recording played at its own pace: the run lasts as long as the audio, and the program sleeps
// between blocks instead of spinning or polling.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <string>

#include "e2e/run_program.h"
#include "live/pulse_server.h"

namespace {

using namespace std::chrono_literals;

double seconds(const struct timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers multiply the work of every block several times over.
constexpr double kCpuPerAudioSecond = 0.25;
#else
constexpr double kCpuPerAudioSecond = 0.05;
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

    // The run ends one block after the audio, plus the start-up and shutdown.
    const double wallSeconds = program.elapsed().count();
    EXPECT_GT(wallSeconds, audioSeconds);
    EXPECT_LT(wallSeconds, audioSeconds + 0.5);
    const double cpuSeconds = seconds(program.usage().ru_utime) + seconds(program.usage().ru_stime);
    EXPECT_LT(cpuSeconds / audioSeconds, kCpuPerAudioSecond) << cpuSeconds << " s of CPU";
    // Each thread sleeps until it has news: the feeder until a block's last sample is due, the
    // program until that block has ended; about two wake-ups a block of 750 samples at 45454 Hz,
    // where polling the card would take many more.
    const double blocks = audioSeconds * 45454.0 / 750.0;
    const long sleeps = program.usage().ru_nvcsw;
    EXPECT_LT(static_cast<double>(sleeps), 3.0 * blocks) << sleeps << " voluntary context switches";
    RecordProperty("wall_seconds", std::to_string(wallSeconds));
    RecordProperty("cpu_seconds", std::to_string(cpuSeconds));
    RecordProperty("voluntary_context_switches", std::to_string(sleeps));
}

} // namespace
