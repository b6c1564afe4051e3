#include "radio/upconverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "signals.h"

namespace {

using radio::cardSample;
using radio::Iq;
using radio::toCardSamples;
using radio::Upconverter;
using namespace radiotest;

std::vector<float> levelsOf(const std::vector<uint8_t>& bytes)
{
    std::vector<float> x(bytes.size());
    for (size_t n = 0; n < bytes.size(); ++n)
        x[n] = (static_cast<float>(bytes[n]) - 128.0f) / 128.0f;
    return x;
}

std::vector<uint8_t> produceAll(Upconverter& up)
{
    std::vector<uint8_t> out(up.available());
    out.resize(up.produce(out.data(), out.size()));
    return out;
}

// A constant baseband of amplitude A and phase phi becomes A cos(2 pi target t + phi) at the
// output rate, in bytes centred on 128, one output per 1 / outputRate of input.
TEST(Upconverter, ConstantBasebandBecomesTheTargetTone)
{
    struct Case {
        const char* name;
        double inputRateHz, outputRateHz, targetHz;
        double amplitude, phase;
    };
    const Case cases[] = {
        {"default signal rows", 4000.0, kCardRateHz, kCardTargetHz, 0.5, 0.0},
        {"turned a third", 3150.0, kCardRateHz, 700.0, 0.3, kTwoPi / 3.0},
        {"card at 22222 Hz, near full scale", 3000.0, 22222.0, 1000.0, 0.95, -1.0},
        {"input above the output rate", 8000.0, 5000.0, 433.0, 0.25, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Upconverter up(c.inputRateHz);
        up.setOutputRateHz(c.outputRateHz);
        up.setTargetHz(c.targetHz);
        const std::vector<Iq> dc(static_cast<size_t>(c.inputRateHz),
                                 Iq{static_cast<float>(c.amplitude * std::cos(c.phase)),
                                    static_cast<float>(c.amplitude * std::sin(c.phase))});
        up.push(dc.data(), dc.size());
        const std::vector<uint8_t> bytes = produceAll(up);
        // Outputs at 0, step, 2 step, .. while the last input sample is still ahead.
        const double expected =
            std::ceil((static_cast<double>(dc.size()) - 1.0) * c.outputRateHz / c.inputRateHz);
        EXPECT_NEAR(static_cast<double>(bytes.size()), expected, 1.0);

        const std::vector<float> x = levelsOf(bytes);
        EXPECT_NEAR(strongestHz(x, c.outputRateHz, 200.0, 2400.0), c.targetHz, 0.1);
        const std::complex<double> z = dftAt(x.data(), x.size(), c.targetHz, c.outputRateHz);
        EXPECT_NEAR(2.0 * std::abs(z), c.amplitude, 0.01);
        EXPECT_NEAR(std::remainder(std::arg(z) - c.phase, kTwoPi), 0.0, 0.02);
        double sum = 0.0;
        for (uint8_t b : bytes)
            sum += b;
        EXPECT_NEAR(sum / static_cast<double>(bytes.size()), 128.0, 0.05);
    }
}

// available() and produce() agree however pushes and takes interleave: produce gives
// min(count, available()), and the whole stream gives one output per step of input.
TEST(Upconverter, AvailableAndProduceCounts)
{
    Upconverter idle(4000.0);
    const std::vector<Iq> some(100, Iq{0.5f, 0.0f});
    idle.push(some.data(), some.size());
    EXPECT_EQ(idle.available(), 0u) << "no output rate yet";
    uint8_t byte = 0;
    EXPECT_EQ(idle.produce(&byte, 1), 0u);

    Upconverter up(4000.0);
    up.setOutputRateHz(kCardRateHz);
    up.setTargetHz(kCardTargetHz);
    EXPECT_EQ(up.available(), 0u) << "nothing pushed";
    up.push(some.data(), 1);
    EXPECT_EQ(up.available(), 0u) << "one sample cannot be interpolated";

    Noise noise(9);
    size_t pushed = 1;
    size_t produced = 0;
    std::vector<uint8_t> out(4096);
    while (pushed < 40000) {
        const size_t n = 1 + noise.below(100);
        up.push(some.data(), n);
        pushed += n;
        const size_t before = up.available();
        const size_t ask = noise.below(2000);
        const size_t got = up.produce(out.data(), ask);
        ASSERT_EQ(got, std::min(ask, before)) << "after " << pushed << " pushed";
        // It keeps one output back, which the rounding of a count may give or not.
        ASSERT_LE(up.available(), before - got + 1);
        ASSERT_GE(up.available() + 1, before - got);
        produced += got;
    }
    produced += produceAll(up).size();
    // Outputs at positions k 4000 / rate that lie before the last input sample.
    size_t expected = 0;
    while (static_cast<double>(expected) * 4000.0 / kCardRateHz < static_cast<double>(pushed - 1))
        ++expected;
    EXPECT_LE(produced, expected);
    EXPECT_GE(produced + 1, expected);
}

// 8000 Hz input (a 4000 Hz baseband) in blocks of 20 ms, at the card's default rate: 11 input
// samples span exactly 125 outputs, so outputs fall exactly on input samples. After each push
// the outputs made are those whose position k 11 / 125 lies before the last input sample
// (output k needs input floor(k 11 / 125) + 1), counted in integers.
TEST(Upconverter, StopsBeforeTheLastInputSample)
{
    Upconverter up(4000.0);
    up.setOutputRateHz(kCardRateHz);
    up.setTargetHz(kCardTargetHz);
    const std::vector<Iq> block(80, Iq{0.5f, 0.0f});
    std::vector<uint8_t> out(2000);
    uint64_t pushed = 0;
    uint64_t produced = 0;
    for (int k = 0; k < 200; ++k) {
        up.push(block.data(), block.size());
        pushed += block.size();
        produced += up.produce(out.data(), out.size());
        // k 11 < 125 (pushed - 1), less the one output it may keep back.
        const uint64_t expected = (125 * (pushed - 1) + 10) / 11;
        ASSERT_LE(produced, expected) << "after " << pushed << " input samples";
        ASSERT_GE(produced + 1, expected) << "after " << pushed << " input samples";
    }
}

// The fast path against the defining recursion over a random, smooth baseband, with the
// output rate and the target changed between calls: output n interpolates linearly at input
// position t_n, t_(n+1) = t_n + inputRate / outputRate; its oscillator phase turns by
// 2 pi target / outputRate per output, and each change takes effect from the next output.
TEST(Upconverter, MatchesTheDefiningRecursion)
{
    const double inputRateHz = 3150.0;
    Noise noise(4);
    std::vector<Iq> baseband(20000);
    double i = 0.0, q = 0.0;
    for (Iq& s : baseband) {
        i = std::clamp(i + 0.05 * noise.next(), -0.6, 0.6);
        q = std::clamp(q + 0.05 * noise.next(), -0.6, 0.6);
        s = {static_cast<float>(i), static_cast<float>(q)};
    }

    Upconverter up(inputRateHz);
    double rate = kCardRateHz;
    double target = kCardTargetHz;
    up.setOutputRateHz(rate);
    up.setTargetHz(target);
    std::vector<uint8_t> out;
    std::vector<double> rateOf, targetOf; // in force at each output
    for (size_t pushed = 0; pushed < baseband.size();) {
        const size_t n = std::min<size_t>(1 + noise.below(300), baseband.size() - pushed);
        up.push(baseband.data() + pushed, n);
        pushed += n;
        switch (noise.below(8)) {
        case 0:
            rate = 1000000.0 / (20.0 + noise.below(30));
            up.setOutputRateHz(rate);
            break;
        case 1:
            target = 300.0 + 1700.0 * noise.uniform();
            up.setTargetHz(target);
            break;
        default:
            break;
        }
        std::vector<uint8_t> part(up.available());
        part.resize(up.produce(part.data(), part.size()));
        out.insert(out.end(), part.begin(), part.end());
        rateOf.insert(rateOf.end(), part.size(), rate);
        targetOf.insert(targetOf.end(), part.size(), target);
    }
    ASSERT_GT(out.size(), 100000u);

    double t = 0.0;
    double phase = 0.0;
    size_t differ = 0;
    for (size_t n = 0; n < out.size(); ++n) {
        const auto at = static_cast<size_t>(t);
        const double frac = t - static_cast<double>(at);
        const double zi = baseband[at].i + (baseband[at + 1].i - baseband[at].i) * frac;
        const double zq = baseband[at].q + (baseband[at + 1].q - baseband[at].q) * frac;
        const double real = zi * std::cos(phase) - zq * std::sin(phase);
        const double expected = std::clamp(std::floor(128.0 + 128.0 * real + 0.5), 0.0, 255.0);
        const double got = out[n];
        // Float against double may round a level that lies on a half either way.
        ASSERT_LE(std::abs(got - expected), 1.0) << "output " << n;
        if (got != expected)
            ++differ;
        t += inputRateHz / rateOf[n];
        phase = std::fmod(phase + kTwoPi * targetOf[n] / rateOf[n], kTwoPi);
    }
    EXPECT_LT(differ, out.size() / 200);
}

// The output rate and the target changed mid-stream: the tone continues without a step and
// lies at the new target at the new rate.
TEST(Upconverter, RateAndTargetChangesMidStream)
{
    Upconverter up(4000.0);
    up.setOutputRateHz(kCardRateHz);
    up.setTargetHz(kCardTargetHz);
    const std::vector<Iq> dc(2000, Iq{0.8f, 0.0f});
    up.push(dc.data(), dc.size());
    const std::vector<uint8_t> first = produceAll(up);
    up.setOutputRateHz(22222.0);
    up.setTargetHz(1000.0);
    up.push(dc.data(), dc.size());
    const std::vector<uint8_t> second = produceAll(up);

    EXPECT_NEAR(strongestHz(levelsOf(first), kCardRateHz, 200.0, 2400.0), kCardTargetHz, 0.2);
    EXPECT_NEAR(strongestHz(levelsOf(second), 22222.0, 200.0, 2400.0), 1000.0, 0.2);
    EXPECT_NEAR(static_cast<double>(second.size()), 2000.0 * 22222.0 / 4000.0, 2.0);
    // No step larger than the faster tone's steepest slope, 2 pi f A 128 / rate, plus rounding.
    std::vector<uint8_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    const double steepest = kTwoPi * 1000.0 * 0.8 * 128.0 / 22222.0 + 1.0;
    for (size_t n = 1; n < all.size(); ++n)
        ASSERT_LE(std::abs(static_cast<int>(all[n]) - static_cast<int>(all[n - 1])), steepest)
            << "output " << n << " of " << first.size() << " before the change";
}

// The card's ADC: 128 + 128 x, halves rounding up, clamped to a byte; NaN reads as 0.
TEST(Upconverter, CardSampleRoundsAndClamps)
{
    struct Case {
        const char* name;
        float x;
        uint8_t expected;
    };
    const float half = 0.5f / 128.0f;
    const Case cases[] = {
        {"silence", 0.0f, 128},
        {"full scale up", 1.0f, 255},
        {"full scale down", -1.0f, 0},
        {"127 steps up", 127.0f / 128.0f, 255},
        {"126.4 steps up", 126.4f / 128.0f, 254},
        {"half a step up rounds up", half, 129},
        {"a little under half a step up", 0.99f * half, 128},
        {"half a step down rounds up", -half, 128},
        {"a little past half a step down", -1.01f * half, 127},
        {"one and a half steps down", -3.0f * half, 127},
        {"beyond full scale up", 3.0f, 255},
        {"beyond full scale down", -3.0f, 0},
        {"infinity", std::numeric_limits<float>::infinity(), 255},
        {"minus infinity", -std::numeric_limits<float>::infinity(), 0},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cardSample(c.x), c.expected) << c.name;
}

// The conversion over many levels at once (eight to a register where the processor allows)
// against cardSample one by one: at every level near the rounding edges and the clamps, the
// special values, arbitrary bit patterns, and runs that start and end off the register width.
TEST(Upconverter, ToCardSamplesMatchesCardSample)
{
    std::vector<float> levels = {0.0f,
                                 -0.0f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max()};
    // Each edge k - 128.5 steps below full scale, and the floats just beside it.
    for (int k = -2; k <= 258; ++k) {
        const float edge = (static_cast<float>(k) - 128.5f) / 128.0f;
        levels.push_back(edge);
        levels.push_back(std::nextafter(edge, 10.0f));
        levels.push_back(std::nextafter(edge, -10.0f));
    }
    for (int k = -5000; k <= 5000; ++k)
        levels.push_back(static_cast<float>(k) / 4000.0f);
    uint32_t bits = 12345;
    for (int k = 0; k < 20000; ++k) {
        bits = bits * 1664525u + 1013904223u; // a fixed linear congruential sequence
        float x;
        std::memcpy(&x, &bits, sizeof x);
        levels.push_back(x);
    }
    std::vector<uint8_t> expected(levels.size());
    for (size_t n = 0; n < levels.size(); ++n)
        expected[n] = cardSample(levels[n]);
    for (const size_t from : {size_t{0}, size_t{1}, size_t{7}}) {
        for (const size_t count : {size_t{0}, size_t{5}, size_t{31}, size_t{32}, size_t{33},
                                   size_t{95}, size_t{750}, levels.size() - from}) {
            std::vector<uint8_t> out(count + 1, 77);
            toCardSamples(levels.data() + from, count, out.data());
            for (size_t n = 0; n < count; ++n)
                ASSERT_EQ(out[n], expected[from + n]) << "level " << levels[from + n] << " at "
                                                      << from + n << " of a run of " << count;
            EXPECT_EQ(out[count], 77) << "written past a run of " << count;
        }
    }
}

} // namespace
