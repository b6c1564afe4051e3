// The run conversions to the card's samples against the one-level conversion they replace:
// every 16-bit sample, and float levels at and around every rounding edge, the clamps and the
// values that are no number.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "host/audio/card_samples.h"
#include "station/audio_source.h"

namespace {

TEST(CardSamples, EverySixteenBitSampleRoundsAsItsLevelDoes)
{
    std::vector<int16_t> all;
    for (int s = -32768; s <= 32767; ++s)
        all.push_back(static_cast<int16_t>(s));
    std::vector<uint8_t> run(all.size());
    host::s16ToCardSamples(all.data(), all.size(), run.data());
    for (size_t i = 0; i < all.size(); ++i) {
        // A 16-bit file's level, as libsndfile gives it: s / 32768, exact in a float.
        const uint8_t expected = station::toCardSample(static_cast<float>(all[i]) / 32768.0f);
        ASSERT_EQ(host::cardSampleOfS16(all[i]), expected) << "s = " << all[i];
        ASSERT_EQ(run[i], expected) << "s = " << all[i];
    }
}

TEST(CardSamples, FloatRunsRoundAsSingleLevelsDo)
{
    std::vector<float> levels = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 1e-30f,
                                 -1e-30f,
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::lowest(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN()};
    // Each level whose 128 + 128 x lies halfway between two bytes (and the ends of the range),
    // with the 40 floats on either side of it.
    for (int k = -2; k <= 258; ++k) {
        float edge = (static_cast<float>(k) - 128.5f) / 128.0f;
        float below = edge;
        float above = edge;
        levels.push_back(edge);
        for (int step = 0; step < 40; ++step) {
            below = std::nextafter(below, -2.0f);
            above = std::nextafter(above, 2.0f);
            levels.push_back(below);
            levels.push_back(above);
        }
    }
    // And any float at all, from random bit patterns.
    std::mt19937 engine(11);
    for (int i = 0; i < 200000; ++i) {
        const auto bits = static_cast<uint32_t>(engine());
        float x = 0.0f;
        std::memcpy(&x, &bits, sizeof x);
        levels.push_back(x);
        if (std::isfinite(x) && x != 0.0f)
            levels.push_back(std::ldexp(x, -std::ilogb(x) - 1)); // its mantissa, within (-1, 1)
    }
    std::vector<uint8_t> run(levels.size());
    host::toCardSamples(levels.data(), levels.size(), run.data());
    for (size_t i = 0; i < levels.size(); ++i)
        ASSERT_EQ(run[i], station::toCardSample(levels[i])) << "x = " << levels[i];
}

} // namespace
