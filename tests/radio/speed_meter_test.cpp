#include "radio/speed_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "signals.h"

namespace {

using radio::Iq;
using radio::SpeedMeter;
using namespace radiotest;

constexpr double kRateHz = 4000.0;
constexpr double kLevel = 0.75;

// The levelled envelope of marks: key down at kLevel, a little noise on both parts.
std::vector<Iq> levelled(const std::vector<Mark>& marks, double seconds, Noise& noise)
{
    const std::vector<float> key = envelope(marks, kRateHz, seconds);
    std::vector<Iq> x(key.size());
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = {static_cast<float>(kLevel * key[n] + 0.02 * noise.next()),
                static_cast<float>(0.02 * noise.next())};
    return x;
}

// Plain text at 12 to 40 WPM: the speed within 15 %; and none from the first character, whose
// marks cannot tell dots from dashes.
TEST(SpeedMeter, MeasuresTheSpeedOfPlainText)
{
    for (double wpm : {12.0, 20.0, 30.0, 40.0}) {
        SCOPED_TRACE(std::to_string(wpm) + " WPM");
        Noise noise(static_cast<uint32_t>(wpm));
        const std::vector<Mark> marks = morseMarks("CQ CQ DE PARIS 73 TEST ", wpm, 0.2, 30.0);
        const std::vector<Iq> x = levelled(marks, 30.0, noise);
        SpeedMeter meter(kRateHz, kLevel);
        // "C": the first four marks, and the gap after them.
        const auto firstCharacter = static_cast<size_t>((marks[3].end + 0.05) * kRateHz);
        meter.process(x.data(), firstCharacter);
        EXPECT_EQ(meter.wpm(), 0.0);
        meter.process(x.data() + firstCharacter, x.size() - firstCharacter);
        EXPECT_NEAR(meter.wpm(), wpm, 0.15 * wpm);
    }
}

// The sender speeds up from 15 to 35 WPM: the recent marks give the new speed.
TEST(SpeedMeter, FollowsAChangeOfSpeed)
{
    Noise noise(1);
    SpeedMeter meter(kRateHz, kLevel);
    std::vector<Iq> slow = levelled(morseMarks("CQ DE TEST ", 15.0, 0.2, 20.0), 20.0, noise);
    meter.process(slow.data(), slow.size());
    EXPECT_NEAR(meter.wpm(), 15.0, 0.15 * 15.0);
    std::vector<Iq> fast = levelled(morseMarks("CQ DE TEST ", 35.0, 0.2, 15.0), 15.0, noise);
    meter.process(fast.data(), fast.size());
    EXPECT_NEAR(meter.wpm(), 35.0, 0.15 * 35.0);
}

} // namespace
