#include "radio/span_tuner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "radio/signals.h"

namespace {

using radio::SpanTuner;
using radiotest::kTwoPi;

constexpr double kSpanHz = 48000.0;

// A complex tone at hz, keyed by key (or steady), added to x.
void addCarrier(std::vector<radio::Iq>& x, double hz, double amplitude,
                const std::vector<float>* key = nullptr)
{
    for (size_t t = 0; t < x.size(); ++t) {
        const double phase = kTwoPi * hz * static_cast<double>(t) / kSpanHz;
        const double a = amplitude * (key != nullptr ? (*key)[t] : 1.0f);
        x[t].i += static_cast<float>(a * std::cos(phase));
        x[t].q += static_cast<float>(a * std::sin(phase));
    }
}

std::vector<float> run(SpanTuner& tuner, const std::vector<radio::Iq>& span)
{
    std::vector<float> audio(tuner.maxAudio(span.size()) + tuner.maxAudio(0) + 16);
    size_t made = 0;
    for (size_t at = 0; at < span.size(); at += 10000) {
        const size_t n = std::min<size_t>(10000, span.size() - at);
        audio.resize(made + tuner.maxAudio(n));
        made += tuner.process(span.data() + at, n, audio.data() + made);
    }
    audio.resize(made + tuner.maxAudio(0));
    made += tuner.finish(audio.data() + made);
    audio.resize(made);
    return audio;
}

double level(const std::vector<float>& audio, double hz, double rateHz)
{
    return std::abs(radiotest::dftAt(audio.data(), audio.size(), hz, rateHz));
}

// Two keyed stations 10 dB apart in noise: the stronger is taken and moved onto the audio's
// carrier pitch from its first mark on; a steady line below it, where its mirror image would
// fall onto the audio, stays off it.
TEST(SpanTuner, TakesTheStrongestKeyedCarrierAndFoldsNothing)
{
    const double seconds = 10.0;
    std::vector<radio::Iq> span(static_cast<size_t>(seconds * kSpanHz));
    const std::vector<float> key =
        radiotest::envelope(radiotest::morseMarks("CQ CQ DE K1ABC K1ABC K ", 22.0, 1.0, seconds),
                            kSpanHz, seconds, 0.005);
    addCarrier(span, 9000.0, 0.02, &key);
    addCarrier(span, -15000.0, 0.063, &key);
    // 2250 Hz below the taken carrier: -500 Hz of the audio, whose mirror would be at 500.
    addCarrier(span, -17250.0, 0.05);
    radiotest::Noise noise(7);
    for (radio::Iq& v : span) {
        v.i += static_cast<float>(0.01 * noise.next());
        v.q += static_cast<float>(0.01 * noise.next());
    }
    SpanTuner tuner(kSpanHz, true, 0.0, SpanTuner::kRecordingLookSeconds);
    const std::vector<float> audio = run(tuner, span);
    const double rate = tuner.audioRateHz();
    ASSERT_NEAR(static_cast<double>(audio.size()), seconds * rate, 0.01 * seconds * rate);
    EXPECT_NEAR(tuner.offsetHz(), -15000.0, 15.0);
    EXPECT_NEAR(tuner.spanOffsetHz(SpanTuner::kCarrierAudioHz + 300.0), -14700.0, 15.0);
    // The taken carrier's keying from its first mark (1 s) on, where the recording's first look
    // put the span.
    const auto second = static_cast<std::ptrdiff_t>(rate);
    const std::vector<float> start(audio.begin() + second, audio.begin() + 2 * second);
    EXPECT_NEAR(radiotest::strongestHz(start, rate, 200.0, 3000.0), SpanTuner::kCarrierAudioHz,
                20.0);
    // Its carrier's exact pitch, against what stands at the line's mirror image.
    const double carrier =
        level(audio, SpanTuner::kCarrierAudioHz - 15000.0 - tuner.offsetHz(), rate);
    EXPECT_LT(20.0 * std::log10(level(audio, 500.0, rate) / carrier), -50.0);
}

// An offset given: no search and no delay; a steady carrier there is the audio's, at its level.
TEST(SpanTuner, HoldsAGivenOffset)
{
    std::vector<radio::Iq> span(static_cast<size_t>(2.0 * kSpanHz));
    addCarrier(span, 5000.0, 0.1);
    addCarrier(span, -5000.0, 0.1);
    SpanTuner tuner(kSpanHz, false, 5000.0);
    EXPECT_EQ(tuner.delayed(), 0u);
    const std::vector<float> audio = run(tuner, span);
    const double rate = tuner.audioRateHz();
    const std::vector<float> settled(audio.begin() + static_cast<std::ptrdiff_t>(rate / 4),
                                     audio.end());
    EXPECT_NEAR(radiotest::strongestHz(settled, rate, 200.0, 5500.0), SpanTuner::kCarrierAudioHz,
                1.0);
    EXPECT_NEAR(2.0 * level(settled, SpanTuner::kCarrierAudioHz, rate), 0.1, 0.002);
    EXPECT_DOUBLE_EQ(tuner.spanOffsetHz(SpanTuner::kCarrierAudioHz), 5000.0);
}

} // namespace
