// The demo input: endless, 789 Hz, keyed at 18 WPM.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "host/audio/demo_source.h"

namespace {

TEST(DemoSource, SendsKeyed789HzAt18WpmWithoutEnd)
{
    host::DemoReader demo;
    ASSERT_EQ(demo.rateHz(), 48000.0);
    const host::CwGenerator pass(host::demoSignal());
    // Three passes and a bit: the demo never comes up short.
    std::vector<float> samples(static_cast<size_t>(pass.cycleSamples() * 3 + 1000));
    ASSERT_EQ(demo.read(samples.data(), samples.size()), samples.size());

    // The tone's amplitude in 5 ms windows (a single-bin DFT at 789 Hz, over whole windows).
    const size_t window = 240;
    std::vector<bool> keyDown;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        double re = 0.0;
        double im = 0.0;
        for (size_t n = at; n < at + window; ++n) {
            const double angle = 2.0 * std::numbers::pi * 789.0 * static_cast<double>(n) / 48000.0;
            re += samples[n] * std::cos(angle);
            im += samples[n] * std::sin(angle);
        }
        keyDown.push_back(2.0 * std::hypot(re, im) / window > 0.25);
    }
    // The shortest marks are dots: 1.2 / 18 s = 66.7 ms, 13.3 windows. (The mark cut off at
    // the end of the samples is not counted.)
    size_t shortest = keyDown.size();
    size_t marks = 0;
    for (size_t i = 0, run = 0; i + 1 < keyDown.size(); ++i) {
        run = keyDown[i] ? run + 1 : 0;
        if (run > 0 && !keyDown[i + 1]) {
            shortest = std::min(shortest, run);
            ++marks;
        }
    }
    EXPECT_GT(marks, 3 * pass.marks().size() - 3);
    EXPECT_NEAR(static_cast<double>(shortest) * 5.0, 1200.0 / 18.0, 7.0);
}

} // namespace
