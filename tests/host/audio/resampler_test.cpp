// The card feed's resampling: a tone keeps its frequency and a keyed signal its element lengths
// at the card's fractional rates, nothing is lost at the end, and a change of the card's rate
// mid-stream neither drops nor repeats audio.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "audio_test_support.h"
#include "host/audio/cw_generator.h"
#include "host/audio/input_error.h"
#include "host/audio/resampler.h"

namespace {

using audiotest::MemoryAudio;

std::vector<float> tone(double hz, double rateHz, double seconds, double amplitude)
{
    std::vector<float> samples(static_cast<size_t>(seconds * rateHz));
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rateHz));
    return samples;
}

// Reads a card feed to its end in blocks of 750, as the card does.
std::vector<uint8_t> readAll(host::CardFeed& feed, uint32_t divisor)
{
    feed.setCardRate(divisor);
    std::vector<uint8_t> all;
    uint8_t block[750];
    for (;;) {
        const size_t got = feed.read(block, sizeof block);
        all.insert(all.end(), block, block + got);
        if (got < sizeof block)
            return all;
    }
}

// Frequency from the upward crossings of the level 128, interpolated between samples.
double frequencyOf(const std::vector<uint8_t>& samples, size_t from, size_t to, double rateHz)
{
    std::vector<double> crossings;
    for (size_t n = from + 1; n < to; ++n) {
        const double a = samples[n - 1] - 128.0;
        const double b = samples[n] - 128.0;
        if (a < 0.0 && b >= 0.0)
            crossings.push_back(static_cast<double>(n - 1) + a / (a - b));
    }
    if (crossings.size() < 2)
        return 0.0;
    return static_cast<double>(crossings.size() - 1) * rateHz /
           (crossings.back() - crossings.front());
}

TEST(Resampler, ToneKeepsItsFrequencyAndNothingIsLost)
{
    struct Case {
        const char* name;
        double sourceHz;
        uint32_t divisor;
    };
    const Case cases[] = {
        {"48000 to 45454.54", 48000.0, 22},
        {"48000 to 22222.2", 48000.0, 45},
        {"44100 to 22222.2", 44100.0, 45},
        {"8000 to 45454.54", 8000.0, 22},
    };
    for (const Case& c : cases) {
        const std::vector<float> input = tone(997.0, c.sourceHz, 3.0, 0.8);
        host::CardFeed feed(std::make_unique<MemoryAudio>(input, c.sourceHz));
        const std::vector<uint8_t> out = readAll(feed, c.divisor);
        EXPECT_FALSE(feed.passThrough()) << c.name;
        const double outRate = 1000000.0 / c.divisor;
        // Every input sample comes out: as many samples as the duration takes at the new rate.
        EXPECT_NEAR(static_cast<double>(out.size()),
                    static_cast<double>(input.size()) * outRate / c.sourceHz, 1.0)
            << c.name;
        // Away from the two ends, where the filter meets the silence around the signal.
        const double frequency =
            frequencyOf(out, out.size() / 10, out.size() - out.size() / 10, outRate);
        EXPECT_NEAR(frequency, 997.0, 997.0 * 0.001) << c.name;
        EXPECT_NEAR(frequency, 997.0, 997.0 * 0.0001) << c.name << " (the ratio is exact)";
    }
}

TEST(Resampler, KeyedSignalKeepsItsElementLengthsAndPlace)
{
    host::CwSignal signal;
    signal.text = "PARIS";
    signal.wpm = 20.0;
    signal.toneHz = 789.0;
    signal.amplitude = 0.5;
    signal.rateHz = 48000.0;
    signal.leadSeconds = 0.2;
    signal.tailSeconds = 0.2;
    const host::CwGenerator generator(signal);
    for (const uint32_t divisor : {22u, 45u}) {
        const double outRate = 1000000.0 / divisor;
        host::CardFeed feed(std::make_unique<MemoryAudio>(host::generateCw(signal), 48000.0));
        const std::vector<uint8_t> out = readAll(feed, divisor);
        // A mark: samples at least half the tone's peak away from silence, in runs no more
        // than 5 ms apart.
        std::vector<std::pair<double, double>> marks;
        for (size_t n = 0; n < out.size(); ++n) {
            if (std::abs(out[n] - 128) < 32)
                continue;
            const double t = static_cast<double>(n) / outRate;
            if (marks.empty() || t - marks.back().second > 0.005)
                marks.emplace_back(t, t);
            marks.back().second = t;
        }
        const auto& expected = generator.marks();
        ASSERT_EQ(marks.size(), expected.size()) << divisor;
        for (size_t i = 0; i < marks.size(); ++i) {
            // Each edge is centred 2.5 ms after the key instant; the first and last samples past
            // half the peak lie within a period of the tone of the edge centres.
            const double start = expected[i].startSeconds + 0.0025;
            const double end = expected[i].endSeconds + 0.0025;
            EXPECT_NEAR(marks[i].first, start, 0.0013) << divisor << " mark " << i;
            EXPECT_NEAR(marks[i].second, end, 0.0013) << divisor << " mark " << i;
            EXPECT_NEAR(marks[i].second - marks[i].first, end - start, 0.0013)
                << divisor << " mark " << i;
        }
    }
}

TEST(Resampler, ALiveSourceIsAskedOnlyForWhatTheCardNeeds)
{
    // The card takes blocks of 750 at 45454.54 Hz from 48000 Hz audio: about 792 input samples a
    // block. A live source is asked for no more than that (it would be waited for); a file for
    // long runs.
    const std::vector<float> input = tone(997.0, 48000.0, 2.0, 0.5);
    for (const bool live : {true, false}) {
        auto source = std::make_unique<MemoryAudio>(input, 48000.0, live);
        const MemoryAudio& audio = *source;
        host::CardFeed feed(std::move(source));
        const std::vector<uint8_t> out = readAll(feed, 22);
        EXPECT_NEAR(static_cast<double>(out.size()), 2.0 * 1000000.0 / 22, 1.0) << live;
        if (live)
            EXPECT_LE(audio.largestRead(), 794u);
        else
            EXPECT_GE(audio.largestRead(), 8000u);
    }
}

// A ramp at the card's integer rate 45454: sample n has a value that names n.
class RateChange : public ::testing::Test {
protected:
    static constexpr size_t kInputSamples = 4 * 45454;
    static float ramp(double n) { return static_cast<float>(-0.8 + 1.6 * n / kInputSamples); }
    static double indexOf(float value) { return (value + 0.8) / 1.6 * kInputSamples; }

    RateChange()
    {
        std::vector<float> samples(kInputSamples);
        for (size_t n = 0; n < samples.size(); ++n)
            samples[n] = ramp(static_cast<double>(n));
        source = std::make_unique<MemoryAudio>(std::move(samples), 45454.0);
        resampler = std::make_unique<host::StreamResampler>(*source);
    }

    // Reads count levels in odd-sized pieces.
    std::vector<float> take(size_t count)
    {
        std::vector<float> levels;
        while (levels.size() < count) {
            float piece[977];
            const size_t n = resampler->read(
                piece, std::min(sizeof piece / sizeof *piece, count - levels.size()));
            levels.insert(levels.end(), piece, piece + n);
            if (n == 0)
                break;
        }
        return levels;
    }

    std::unique_ptr<MemoryAudio> source;
    std::unique_ptr<host::StreamResampler> resampler;
};

TEST_F(RateChange, AudioRunsOnWithoutGapOrRepeat)
{
    // 1 s passed through at 45454 Hz, then 1 s resampled to 22222.2 Hz, then passed through
    // again to the end.
    resampler->setCardRate(22);
    ASSERT_TRUE(resampler->passThrough());
    const std::vector<float> first = take(45454);
    for (size_t k = 0; k < first.size(); ++k)
        ASSERT_EQ(first[k], ramp(static_cast<double>(k))) << "sample " << k;

    resampler->setCardRate(45);
    ASSERT_FALSE(resampler->passThrough());
    const std::vector<float> second = take(22222);
    // The resampled stretch goes on from input sample 45454, at 45454 / 22222.2 input samples
    // per output sample; its first few ms are the filter's edge.
    const double step = 45454.0 / (1000000.0 / 45);
    for (size_t k = 1000; k < second.size(); ++k)
        ASSERT_NEAR(indexOf(second[k]), 45454.0 + static_cast<double>(k) * step, 1.0)
            << "resampled sample " << k;

    resampler->setCardRate(22);
    ASSERT_TRUE(resampler->passThrough());
    const std::vector<float> rest = take(kInputSamples);
    // First the rest of the resampled stream (drained, up to the input it had taken), then the
    // input sample by sample from where that stream stopped.
    size_t join = rest.size();
    for (size_t k = 0; k + 1 < rest.size(); ++k)
        if (rest[k + 1] == ramp(indexOf(rest[k]) + 1.0) &&
            rest[k] == ramp(std::round(indexOf(rest[k])))) {
            join = k;
            break;
        }
    ASSERT_LT(join, rest.size());
    const double joinIndex = std::round(indexOf(rest[join]));
    for (size_t k = join; k < rest.size(); ++k)
        ASSERT_EQ(rest[k], ramp(joinIndex + static_cast<double>(k - join))) << "sample " << k;
    EXPECT_EQ(joinIndex + static_cast<double>(rest.size() - join), double{kInputSamples});
    // The drained samples and the resampled stretch before them cover the input from 45454
    // to the join at the resampled rate, to within a sample.
    const double resampledCount = static_cast<double>(second.size() + join);
    EXPECT_NEAR(resampledCount, (joinIndex - 45454.0) / step, 1.0);
    for (size_t k = 0; k + 1000 < join; ++k)
        ASSERT_NEAR(indexOf(rest[k]), 45454.0 + static_cast<double>(second.size() + k) * step, 1.0)
            << "drained sample " << k;
}

TEST_F(RateChange, TheSameRateAgainChangesNothingAndBadDivisorsAreRefused)
{
    resampler->setCardRate(45);
    const std::vector<float> first = take(1000);
    resampler->setCardRate(45);
    const std::vector<float> more = take(1000);
    // Still the one stream: the second piece goes on from the first.
    EXPECT_NEAR(indexOf(more[0]) - indexOf(first[999]), 45454.0 / (1000000.0 / 45), 0.5);
    EXPECT_THROW(resampler->setCardRate(0), host::InputError);
    EXPECT_THROW(resampler->setCardRate(257), host::InputError);
}

} // namespace
