#include "radio/level_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "signals.h"

namespace {

using radio::Iq;
using radio::LevelControl;
using radio::LevelSetting;
using namespace radiotest;

constexpr double kRateHz = 4000.0; // the baseband at 8000 Hz input
constexpr double kTarget = 0.75;

double fromDb(double decibels)
{
    return std::pow(10.0, decibels / 20.0);
}

// A carrier of amplitude `amplitude` (1 is full scale), keyed by marks, at a slowly turning
// phase (5 Hz off the tone), in complex noise of RMS noiseRms.
std::vector<Iq> keyedCarrier(const std::vector<Mark>& marks, double seconds, double amplitude,
                             double noiseRms, Noise& noise)
{
    const std::vector<float> key = envelope(marks, kRateHz, seconds);
    std::vector<Iq> x(key.size());
    const double perPart = noiseRms / std::sqrt(2.0);
    for (size_t n = 0; n < x.size(); ++n) {
        const double phase = kTwoPi * 5.0 * static_cast<double>(n) / kRateHz;
        const double a = amplitude * key[n];
        x[n] = {static_cast<float>(a * std::cos(phase) + perPart * noise.next()),
                static_cast<float>(a * std::sin(phase) + perPart * noise.next())};
    }
    return x;
}

// The output's mean magnitude over the middle of a mark of the input (10 ms in from each
// edge), the output running delaySamples behind.
double markLevel(const std::vector<Iq>& out, const Mark& m, size_t delaySamples)
{
    const auto from = static_cast<size_t>((m.start + 0.01) * kRateHz) + delaySamples;
    const auto to = static_cast<size_t>((m.end - 0.01) * kRateHz) + delaySamples;
    double sum = 0.0;
    for (size_t n = from; n < to; ++n)
        sum += std::sqrt(radio::power(out[n]));
    return sum / static_cast<double>(to - from);
}

size_t lookAheadSamples()
{
    return static_cast<size_t>(std::lround(LevelControl::kLookAheadSeconds * kRateHz));
}

// Morse at 20 WPM after half a second of noise, at levels from faint to near full scale, at 40
// dB over the noise: every mark comes out at the set level, the first ones too (the control
// has measured them before they leave).
TEST(LevelControl, HoldsTheKeyDownLevelAtTheTarget)
{
    const double levelsDb[] = {-40.0, -20.0, -6.0};
    const double seconds = 8.0;
    const std::vector<Mark> marks = morseMarks("CQ CQ DE TEST TEST ", 20.0, 0.5, seconds - 0.5);
    for (double levelDb : levelsDb) {
        SCOPED_TRACE(std::to_string(levelDb) + " dBFS");
        Noise noise(11);
        const double amplitude = fromDb(levelDb);
        LevelControl level(kRateHz, LevelSetting{}, kTarget);
        std::vector<Iq> x = keyedCarrier(marks, seconds, amplitude, amplitude / 100.0, noise);
        level.process(x.data(), x.size());

        for (size_t k = 0; k < marks.size(); ++k) {
            const double l = markLevel(x, marks[k], lookAheadSamples());
            // The first marks are measured on their own few samples; later ones over several.
            const double tolerance = marks[k].start < 2.0 ? 0.1 : 0.04;
            EXPECT_NEAR(l / kTarget, 1.0, tolerance)
                << "mark " << k << " at " << marks[k].start << " s";
        }
    }
}

// A fade is not a key-up: through a 1 Hz fade of 10 dB, 35 dB and 25 dB over the noise at the
// fade's top, every mark still leaves near the set level, those at the bottom of the fade too
// (a control that holds the last marks' level gives them a third of it, one that takes the
// mean over some tens of milliseconds mixes a mark with the stronger one before it), and so
// through fades of 20 dB at 1 Hz and 15 dB at 0.3 Hz once the signal has been held for some
// seconds. Beside a strong station the lift stops 6 dB over the last seconds' strongest marks:
// the bottom of the 20 dB fade stays well below the set level.
TEST(LevelControl, FollowsAFadeThroughTheMarks)
{
    struct Case {
        double fadeHz;
        double depthDb;
        double overNoiseDb;
        bool neighbour;
        double least; // of the marks' level over the set level
        double most;
    };
    const Case cases[] = {
        {1.0, 10.0, 35.0, false, 0.8, 1.2}, {1.0, 10.0, 25.0, false, 0.8, 1.2},
        {1.0, 20.0, 35.0, false, 0.7, 1.2}, {0.3, 15.0, 35.0, false, 0.8, 1.2},
        {1.0, 20.0, 35.0, true, 0.0, 1.2},
    };
    const double seconds = 14.0;
    const std::vector<Mark> marks =
        morseMarks("CQ CQ DE TEST TEST PARIS PARIS PARIS ", 20.0, 0.5, seconds - 0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fadeHz) + " Hz, " + std::to_string(c.depthDb) + " dB, " +
                     std::to_string(c.overNoiseDb) + " dB over the noise" +
                     (c.neighbour ? ", a neighbour near" : ""));
        Noise noise(21);
        const double amplitude = fromDb(-20.0);
        std::vector<Iq> x = keyedCarrier(marks, seconds, amplitude, 0.0, noise);
        const double perPart = amplitude / fromDb(c.overNoiseDb) / std::sqrt(2.0);
        for (size_t n = 0; n < x.size(); ++n) {
            const double t = static_cast<double>(n) / kRateHz;
            const double db = -0.5 * c.depthDb * (1.0 - std::cos(kTwoPi * c.fadeHz * t));
            const auto f = static_cast<float>(fromDb(db));
            x[n] = {x[n].i * f + static_cast<float>(perPart * noise.next()),
                    x[n].q * f + static_cast<float>(perPart * noise.next())};
        }
        LevelControl level(kRateHz, LevelSetting{}, kTarget);
        level.setNeighbourNear(c.neighbour);
        level.process(x.data(), x.size());
        double weakest = 1.0;
        for (size_t k = 0; k < marks.size(); ++k) {
            if (marks[k].start < 5.0)
                continue;
            const double l = markLevel(x, marks[k], lookAheadSamples());
            weakest = std::min(weakest, l / kTarget);
            EXPECT_GE(l / kTarget, c.least) << "mark " << k << " at " << marks[k].start << " s";
            EXPECT_LE(l / kTarget, c.most) << "mark " << k << " at " << marks[k].start << " s";
        }
        if (c.neighbour) {
            EXPECT_LT(weakest, 0.6);
        }
    }
}

// Without a signal the control gives silence for silence, and lifts noise neither by more than
// its maximum gain nor to more than a fraction of the set level.
TEST(LevelControl, LiftsNoNoiseToTheSetLevel)
{
    const double noiseDbs[] = {-400.0, -100.0, -60.0, -30.0, -10.0}; // -400: zeros
    for (double noiseDb : noiseDbs) {
        SCOPED_TRACE(std::to_string(noiseDb) + " dBFS of noise");
        Noise noise(5);
        const double rms = noiseDb < -300.0 ? 0.0 : fromDb(noiseDb);
        std::vector<Iq> x = keyedCarrier({}, 20.0, 0.0, rms, noise);
        LevelControl level(kRateHz, LevelSetting{}, kTarget);
        level.process(x.data(), x.size());
        EXPECT_LE(level.gainDb(), LevelControl::kMaxGainDb + 1e-9);
        double sum = 0.0;
        double peak = 0.0;
        for (size_t n = x.size() / 4; n < x.size(); ++n) {
            sum += radio::power(x[n]);
            peak = std::max(peak, static_cast<double>(radio::power(x[n])));
        }
        const double outRms = std::sqrt(sum / static_cast<double>(x.size() - x.size() / 4));
        if (rms == 0.0) {
            EXPECT_EQ(peak, 0.0);
            continue;
        }
        EXPECT_LE(outRms, kTarget / 2.0);
        EXPECT_LE(outRms, rms * fromDb(LevelControl::kMaxGainDb) * 1.05);
    }
}

// A signal that begins with the input, without noise before it, and one that comes after a
// forgotten station 34 dB stronger, are each measured afresh from their own marks and reach
// the set level within their first characters: neither the new signal's own marks nor the old
// station's key edges may count as noise while the gate is shut.
TEST(LevelControl, MeasuresEachNewSignalAfresh)
{
    const double seconds = 6.0;
    struct Case {
        const char* name;
        double leadSeconds;
        double earlierStationDb; // 0: none
    };
    const Case cases[] = {
        {"keyed from the first sample", 0.0, 0.0},
        {"after a forgotten -6 dBFS station", 0.5, -6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Noise noise(12);
        const double amplitude = fromDb(-40.0);
        const std::vector<Mark> marks =
            morseMarks("CQ CQ DE TEST TEST ", 20.0, c.leadSeconds, seconds - 0.5);
        LevelControl level(kRateHz, LevelSetting{}, kTarget);
        if (c.earlierStationDb < 0.0) {
            std::vector<Iq> earlier =
                keyedCarrier(morseMarks("TEST DE ABC ", 20.0, 0.5, 3.9), 4.0,
                             fromDb(c.earlierStationDb), amplitude / 100.0, noise);
            level.process(earlier.data(), earlier.size());
            level.forgetSignal();
        }
        std::vector<Iq> x = keyedCarrier(marks, seconds, amplitude, amplitude / 100.0, noise);
        level.process(x.data(), x.size());
        // What is still in the look-ahead came before this signal.
        const size_t delay = lookAheadSamples();
        for (size_t k = 0; k < marks.size(); ++k) {
            if (marks[k].start < 1.0 || marks[k].end * kRateHz + static_cast<double>(delay) >=
                                            static_cast<double>(x.size()))
                continue;
            EXPECT_NEAR(markLevel(x, marks[k], delay) / kTarget, 1.0, 0.1)
                << "mark " << k << " at " << marks[k].start << " s";
        }
    }
}

// A fixed gain multiplies each sample as it comes, without a delay.
TEST(LevelControl, FixedGainMultipliesWithoutDelay)
{
    Noise noise(2);
    std::vector<Iq> original(3000);
    for (Iq& s : original)
        s = {static_cast<float>(0.1 * noise.next()), static_cast<float>(0.1 * noise.next())};
    for (double decibels : {-20.0, 0.0, 6.0, 40.0}) {
        SCOPED_TRACE(std::to_string(decibels) + " dB");
        LevelControl level(kRateHz, LevelSetting{false, decibels}, kTarget);
        EXPECT_NEAR(level.gainDb(), decibels, 1e-9);
        std::vector<Iq> x = original;
        level.process(x.data(), 1000);
        level.process(x.data() + 1000, x.size() - 1000);
        const double g = fromDb(decibels);
        for (size_t n = 0; n < x.size(); ++n) {
            ASSERT_NEAR(x[n].i, original[n].i * g, 1e-6 * g) << "sample " << n;
            ASSERT_NEAR(x[n].q, original[n].q * g, 1e-6 * g) << "sample " << n;
        }
    }
}

// A carrier that starts after silence leaves the automatic control kLookAheadSeconds later,
// to the sample: nothing before, and the carrier from then on.
TEST(LevelControl, LooksAheadByItsStatedDelay)
{
    for (double rateHz : {4000.0, 3150.0, 3001.0}) {
        SCOPED_TRACE(std::to_string(rateHz) + " Hz");
        const auto start = static_cast<size_t>(0.5 * rateHz);
        std::vector<Iq> x(static_cast<size_t>(2.0 * rateHz));
        std::fill(x.begin() + static_cast<std::ptrdiff_t>(start), x.end(), Iq{0.1f, 0.0f});
        LevelControl level(rateHz, LevelSetting{}, kTarget);
        for (size_t at = 0; at < x.size(); at += 97)
            level.process(x.data() + at, std::min<size_t>(97, x.size() - at));
        const auto first =
            std::find_if(x.begin(), x.end(), [](Iq s) { return radio::power(s) > 0.0f; });
        ASSERT_NE(first, x.end());
        const auto delay = static_cast<double>(first - x.begin()) - static_cast<double>(start);
        EXPECT_NEAR(delay, LevelControl::kLookAheadSeconds * rateHz, 1.0);
    }
}

} // namespace
