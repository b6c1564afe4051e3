// The side tone: its wave (frequency, softened level, fades, silence when off) and a device that
// is not there.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "host/audio/side_tone.h"

namespace {

TEST(SideTone, WaveFollowsTheToneAndFadesInAndOut)
{
    host::SideToneWave wave(48000.0);
    std::vector<int16_t> samples(48000);
    wave.render(samples.data(), 1000);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(samples[i], 0) << "silent before the tone, sample " << i;

    wave.set(true, 880.0);
    wave.render(samples.data(), samples.size());
    // Upward zero crossings over the second: 880 of them.
    int crossings = 0;
    int largest = 0;
    int largestStep = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        crossings += samples[i - 1] < 0 && samples[i] >= 0 ? 1 : 0;
        largest = std::max(largest, std::abs(int{samples[i]}));
        largestStep = std::max(largestStep, std::abs(samples[i] - samples[i - 1]));
    }
    EXPECT_NEAR(crossings, 880, 1);
    // A square of level 0.25 with the ripple of its few harmonics (under a quarter), no louder.
    EXPECT_GT(largest, 0.25 * 32767);
    EXPECT_LT(largest, 0.25 * 1.25 * 32767);
    // Softened: no step is a square's full swing.
    EXPECT_LT(largestStep, 0.5 * 0.25 * 32767);
    // The fade-in: the first few samples stay small.
    EXPECT_LT(std::abs(int{samples[10]}), 0.25 * 32767 * 0.1);

    wave.set(false, 0.0);
    wave.render(samples.data(), samples.size());
    for (size_t i = 0; i < 48; ++i)
        EXPECT_LT(std::abs(samples[i + 1] - samples[i]), 0.5 * 0.25 * 32767) << i;
    for (size_t i = 400; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], 0) << "silent after the fade, sample " << i;
}

TEST(SideTone, NoDeviceMeansNoToneAndNoError)
{
    host::SideTone tone("nosuchdevice");
    tone.set(true, 880.0);
    for (int i = 0; i < 200 && !tone.settled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(tone.settled());
    EXPECT_FALSE(tone.playing());
    tone.set(false, 0.0);
}

} // namespace
