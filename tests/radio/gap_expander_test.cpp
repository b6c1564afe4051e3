#include "radio/gap_expander.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

using radio::GapExpander;
using radio::Iq;
using radio::RunningExtreme;

constexpr double kRateHz = 1500.0; // the baseband
constexpr double kWidestSeconds = 0.06;

double magnitude(Iq z)
{
    return std::sqrt(radio::power(z));
}

// Magnitudes below the knee fall with the sixth power of their ratio to it, those above pass
// unchanged, and the phase stays: a steady input of each magnitude, looked at after the delay.
TEST(GapExpander, PushesDownOnlyBelowTheKneeAndKeepsThePhase)
{
    struct Case {
        const char* name;
        double magnitude;
        double expected; // the magnitude out
    };
    const Case cases[] = {
        {"silence", 0.0, 0.0},
        {"noise at a fifth of the knee", 0.1, 0.1 * std::pow(0.2, 6.0)},
        {"half the knee", 0.25, 0.25 / 64.0},
        {"just below the knee", 0.49, 0.49 * std::pow(0.98, 6.0)},
        {"at the knee", 0.5, 0.5},
        {"a mark", 0.95, 0.95},
        {"full scale", 1.0, 1.0},
    };
    for (const Case& c : cases) {
        for (double angle : {0.0, 1.0, -2.5}) {
            GapExpander expander(kRateHz, 0.5, kWidestSeconds);
            expander.setWindowSeconds(0.02);
            std::vector<Iq> x(200, Iq{static_cast<float>(c.magnitude * std::cos(angle)),
                                      static_cast<float>(c.magnitude * std::sin(angle))});
            expander.process(x.data(), x.size());
            const Iq z = x.back();
            const std::string what = std::string(c.name) + " at " + std::to_string(angle);
            EXPECT_NEAR(magnitude(z), c.expected, 1e-6 + 1e-5 * c.expected) << what;
            EXPECT_NEAR(expander.gainAt(c.magnitude) * c.magnitude, c.expected, 1e-9) << what;
            if (c.expected > 1e-3) {
                EXPECT_NEAR(std::atan2(z.q, z.i), angle, 1e-5) << what;
            }
        }
    }
}

// A gap with a burst in it, then a mark: a burst shorter than the window is gone, one a little
// longer stays whole; and whatever the window, a mark comes out the same delay later with its
// edges in place.
TEST(GapExpander, TakesAwayBurstsShorterThanTheWindowAndKeepsMarksWhole)
{
    const size_t window = 31; // samples, about 20 ms
    for (size_t burst : {size_t{3}, window - 2, window + 2}) {
        for (double windowSeconds : {0.0, static_cast<double>(window - 1) / kRateHz}) {
            const std::string what = std::to_string(burst) + "-sample burst, window " +
                                     std::to_string(windowSeconds) + " s";
            GapExpander expander(kRateHz, 0.5, kWidestSeconds);
            expander.setWindowSeconds(windowSeconds);
            // 100 samples of gap with the burst at 40, 100 of mark, 100 of gap.
            std::vector<Iq> x(400, Iq{});
            for (size_t n = 40; n < 40 + burst; ++n)
                x[n] = {0.9f, 0.0f};
            for (size_t n = 100; n < 200; ++n)
                x[n] = {0.0f, 0.9f};
            const std::vector<Iq> in = x;
            expander.process(x.data(), x.size());
            const size_t delay = expander.delaySamples();
            ASSERT_EQ(delay, 90u) << what;
            const bool kept = windowSeconds == 0.0 || burst > window;
            for (size_t n = 0; n + delay < x.size(); ++n) {
                const double expected = magnitude(in[n]) >= 0.5 && (n >= 100 || kept) ? 0.9 : 0.0;
                ASSERT_NEAR(magnitude(x[n + delay]), expected, 1e-6) << what << ", sample " << n;
            }
        }
    }
}

// A mark with a dip in it at a fifth of its level: one shorter than the bridge is lifted back to
// the mark's level (the phase kept), a longer one, and the gaps on either side of the mark, are
// pushed down as without a bridge; with no bridge set, every dip is.
TEST(GapExpander, BridgesDipsShorterThanTheBridgeInsideAMark)
{
    const size_t bridge = 21; // samples, about 13 ms
    for (size_t dip : {size_t{3}, bridge - 2, bridge + 2}) {
        for (double bridgeSeconds : {0.0, static_cast<double>(bridge - 1) / kRateHz}) {
            const std::string what =
                std::to_string(dip) + "-sample dip, bridge " + std::to_string(bridgeSeconds) + " s";
            GapExpander expander(kRateHz, 0.5, kWidestSeconds, 0.03);
            expander.setWindowSeconds(0.01);
            expander.setBridgeSeconds(bridgeSeconds);
            // 100 samples of gap, 150 of mark with the dip at 170, 150 of gap.
            std::vector<Iq> x(400, Iq{});
            for (size_t n = 100; n < 250; ++n)
                x[n] = {0.0f, n >= 170 && n < 170 + dip ? 0.18f : 0.9f};
            expander.process(x.data(), x.size());
            const size_t delay = expander.delaySamples();
            ASSERT_EQ(delay, 90u + 44u) << what;
            const bool bridged = bridgeSeconds > 0.0 && dip < bridge;
            for (size_t n = 0; n + delay < x.size(); ++n) {
                const bool inDip = n >= 170 && n < 170 + dip;
                const double expected = n < 100 || n >= 250 ? 0.0
                                        : !inDip            ? 0.9
                                        : bridged           ? 0.9
                                                            : 0.18 * std::pow(0.36, 6.0);
                ASSERT_NEAR(magnitude(x[n + delay]), expected, 1e-5) << what << ", sample " << n;
                if (n >= 100 && n < 250) {
                    ASSERT_NEAR(x[n + delay].i, 0.0f, 1e-6) << what << ", sample " << n;
                }
            }
        }
    }
}

TEST(GapExpander, KneeZeroPassesEverythingAtOnce)
{
    GapExpander expander(kRateHz, 0.0, kWidestSeconds);
    EXPECT_EQ(expander.delaySamples(), 0u);
    Iq z{0.01f, -0.02f};
    expander.process(&z, 1);
    EXPECT_EQ(z.i, 0.01f);
    EXPECT_EQ(z.q, -0.02f);
}

// The running least and greatest against a plain scan of the range: the last `window` values,
// or, after the window grew, those since the last range's start. Calls of every length (one
// value, a block and more, across block ends), windows that stay, grow and shrink, and inputs
// with ties (few distinct values) and without.
TEST(RunningExtreme, EqualsAPlainScanOfItsRange)
{
    constexpr size_t kWidest = 19;
    struct Case {
        const char* name;
        std::vector<size_t> windows; // one a call, in turn
        int distinct;                // values drawn from; 0: any
    };
    const Case cases[] = {
        {"one", {1}, 0},
        {"the widest", {kWidest}, 0},
        {"steady", {7}, 0},
        {"steady with ties", {5}, 3},
        {"growing", {1, 3, 8, 19}, 0},
        {"shrinking", {19, 11, 4, 1}, 0},
        {"back and forth", {6, 17, 2, 9, 9, 15, 3}, 4},
    };
    for (const Case& c : cases) {
        for (bool greatest : {false, true}) {
            std::mt19937 random(7);
            std::uniform_int_distribution<int> pick(0, std::max(c.distinct, 1) - 1);
            std::uniform_real_distribution<float> any(0.0f, 1.0f);
            std::uniform_int_distribution<size_t> length(1, 3 * kWidest);
            RunningExtreme extreme(kWidest, greatest);
            std::vector<float> all;
            size_t span = 0;
            for (int call = 0; call < 60; ++call) {
                const size_t window = c.windows[static_cast<size_t>(call) % c.windows.size()];
                const size_t count = call == 0 ? 1 : length(random);
                std::vector<float> in(count);
                for (float& v : in)
                    v = c.distinct > 0 ? static_cast<float>(pick(random)) : any(random);
                std::vector<float> out(count);
                extreme.process(in.data(), out.data(), count, window);
                for (size_t n = 0; n < count; ++n) {
                    all.push_back(in[n]);
                    span = std::min(span + 1, window);
                    const auto from = all.end() - static_cast<std::ptrdiff_t>(span);
                    const float expected = greatest ? *std::max_element(from, all.end())
                                                    : *std::min_element(from, all.end());
                    ASSERT_EQ(out[n], expected) << c.name << (greatest ? " greatest" : " least")
                                                << ", call " << call << ", value " << n;
                }
            }
        }
    }
}

} // namespace
