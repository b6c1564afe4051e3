#include "radio/impulse_blanker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "signals.h"

namespace {

using radio::ImpulseBlanker;
using radio::Iq;

constexpr double kRateHz = 1500.0; // the baseband
constexpr double kNoisePower = 0.1;
// What the chain asks for with a key-down amplitude of 1 through a 50 Hz filter: a crash
// putting a twentieth of the carrier's power through it.
constexpr double kLeastCrashPower = 0.05 * kRateHz / 50.0;

// Complex white noise of the given power.
std::vector<Iq> noise(size_t count, double powerOf, uint32_t seed)
{
    radiotest::Noise n(seed);
    const double s = std::sqrt(powerOf / 2.0);
    std::vector<Iq> x(count);
    for (Iq& z : x)
        z = {static_cast<float>(s * n.next()), static_cast<float>(s * n.next())};
    return x;
}

// A crash as the corpus makes it: band noise times an envelope, 3 ms at the peak, then a decay
// of 20 ms, its peak 25 dB over the band noise.
void addCrash(std::vector<Iq>& x, size_t from, uint32_t seed)
{
    const std::vector<Iq> burst = noise(x.size(), kNoisePower, seed);
    const double peak = std::pow(10.0, 25.0 / 20.0);
    for (size_t k = 0; from + k < x.size(); ++k) {
        const double age = static_cast<double>(k) / kRateHz;
        const double envelope = age < 0.003 ? 1.0 : std::exp(-(age - 0.003) / 0.020);
        if (envelope < 1e-3)
            break;
        x[from + k] = x[from + k] + burst[from + k] * static_cast<float>(peak * envelope);
    }
}

double meanPower(const std::vector<Iq>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t n = from; n < to; ++n)
        sum += radio::power(x[n]);
    return sum / static_cast<double>(to - from);
}

// The cases, each 1.5 s at the baseband with the carrier (amplitude 1, a few hertz off) keyed
// as given; a crash 1 s in where there is one. Around the crash (its first 50 ms, where it
// stands over a twentieth of the carrier through a 50 Hz filter) the output must keep the key's
// state: a mark's power near the carrier's, a gap's near the noise's; elsewhere, the input
// untouched, kDelaySamples late.
TEST(ImpulseBlanker, HoldsAMarkOrAGapThroughACrashAndLeavesCleanSignalsAlone)
{
    struct Case {
        const char* name;
        bool noisy;
        bool keyed; // on and off every 30 ms with instant edges (key clicks), else steady
        bool mark;  // steady: key down, else up
        bool crash;
        double least; // the caller's least crash power
        size_t blankedAtMost;
    };
    const Case cases[] = {
        {"a crash inside a mark", true, false, true, true, kLeastCrashPower, 200},
        {"a crash inside a gap", true, false, false, true, kLeastCrashPower, 200},
        {"a keyed tone with clicks in noise", true, true, false, false, kLeastCrashPower, 0},
        {"a noiseless keyed tone with clicks", false, true, false, false, kLeastCrashPower, 0},
        {"a noiseless keyed tone, the carrier unknown", false, true, false, false, 0.0, 0},
        {"a crash with the carrier unknown", true, false, true, true, 0.0, 0},
    };
    const auto count = static_cast<size_t>(1.5 * kRateHz);
    const auto crashAt = static_cast<size_t>(1.0 * kRateHz);
    const auto crashEnd = crashAt + static_cast<size_t>(0.05 * kRateHz);
    for (const Case& c : cases) {
        std::vector<Iq> x = c.noisy ? noise(count, kNoisePower, 7) : std::vector<Iq>(count);
        for (size_t n = 0; n < count; ++n) {
            const bool down = c.keyed ? (n / 45) % 2 == 0 : c.mark;
            const double phase = radiotest::kTwoPi * 3.0 * static_cast<double>(n) / kRateHz;
            if (down)
                x[n] = x[n] +
                       Iq{static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase))};
        }
        if (c.crash)
            addCrash(x, crashAt, 11);
        std::vector<Iq> y = x;
        ImpulseBlanker blanker(kRateHz);
        blanker.setImageHz(-1400.0);
        blanker.process(y.data(), y.size() / 2, c.least);
        blanker.process(y.data() + y.size() / 2, y.size() - y.size() / 2, c.least);
        const size_t d = ImpulseBlanker::kDelaySamples;
        EXPECT_LE(blanker.blankedSamples(), c.blankedAtMost) << c.name;
        const bool blanks = c.crash && c.least > 0.0;
        if (blanks) {
            const double out = meanPower(y, crashAt + d, crashEnd + d);
            if (c.mark)
                EXPECT_NEAR(out, 1.0 + kNoisePower, 0.4) << c.name;
            else
                EXPECT_LT(out, 3.0 * kNoisePower) << c.name;
            EXPECT_GT(meanPower(x, crashAt, crashEnd), 5.0) << c.name << ": the crash itself";
        }
        for (size_t n = d; n < count; ++n) {
            if (blanks && n >= crashAt && n < crashEnd + 60)
                continue;
            ASSERT_EQ(y[n].i, x[n - d].i) << c.name << " at " << n;
            ASSERT_EQ(y[n].q, x[n - d].q) << c.name << " at " << n;
        }
    }
}

} // namespace
