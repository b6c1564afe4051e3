#include "radio/cw_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "signals.h"

namespace {

using radio::CwFilter;
using radio::Iq;
using namespace radiotest;

std::vector<Iq> complexTone(double rateHz, double hz, double seconds)
{
    std::vector<Iq> x(static_cast<size_t>(seconds * rateHz));
    for (size_t n = 0; n < x.size(); ++n) {
        const double phase = kTwoPi * hz * static_cast<double>(n) / rateHz;
        x[n] = {static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase))};
    }
    return x;
}

// The RMS magnitude of samples [from, end): a complex tone's amplitude.
double rmsFrom(const std::vector<Iq>& x, size_t from)
{
    double sum = 0.0;
    for (size_t n = from; n < x.size(); ++n)
        sum += radio::power(x[n]);
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

double decibels(double gain)
{
    return 20.0 * std::log10(gain);
}

// A complex tone through process(), at the baseband rates the receiver runs at, and what
// responseAt() tells for it.
void expectGainAt(double rateHz, double widthHz, double offsetHz, double lowDb, double highDb)
{
    SCOPED_TRACE(std::to_string(rateHz) + " Hz, width " + hz(widthHz) + ", tone at " +
                 hz(offsetHz));
    CwFilter filter(rateHz, widthHz);
    std::vector<Iq> x = complexTone(rateHz, offsetHz, 3.0);
    filter.process(x.data(), x.size());
    // A second for the filter to settle (its sections' time constant is under 25 ms).
    const double measuredDb = decibels(rmsFrom(x, static_cast<size_t>(rateHz)));
    EXPECT_GE(measuredDb, lowDb);
    EXPECT_LE(measuredDb, highDb);
    EXPECT_NEAR(decibels(filter.responseAt(offsetHz)), measuredDb,
                std::abs(measuredDb) < 10.0 ? 0.05 : 1.0);
}

// Unity gain on the tone and half power at half the width either side, from the narrowest
// automatic width to the widest; and a 30 Hz filter keeps a station 150 Hz away some 50 dB
// down, one 300 Hz away some 75 dB.
TEST(CwFilter, PassesTheBandAndRejectsStationsBeside)
{
    for (double rateHz : {3000.0, 3150.0, 4000.0}) {
        for (double widthHz : {20.0, 30.0, 50.0, 100.0, 200.0}) {
            expectGainAt(rateHz, widthHz, 0.0, -0.05, 0.05);
            expectGainAt(rateHz, widthHz, widthHz / 2.0, -3.5, -2.5);
            expectGainAt(rateHz, widthHz, -widthHz / 2.0, -3.5, -2.5);
        }
        expectGainAt(rateHz, 30.0, 150.0, -400.0, -50.0);
        expectGainAt(rateHz, 30.0, -150.0, -400.0, -50.0);
        expectGainAt(rateHz, 30.0, 300.0, -400.0, -73.0);
        expectGainAt(rateHz, 30.0, -300.0, -400.0, -73.0);
    }
}

// At the widths the receiver uses for most speeds, 35 to 50 Hz, a station 150 Hz away is at
// least 34 dB down: four sections give about 47 dB at 35 Hz and 36 dB at 50 Hz. Deeper
// rejection is not the plain filter's: the receiver keeps its width within a third of the
// distance to the nearest other carrier, and beside a stronger one it turns Gaussian.
TEST(CwFilter, RejectsAStation150HzAwayAtUsualWidths)
{
    const struct {
        double widthHz;
        double atMostDb;
    } cases[] = {{35.0, -45.0}, {40.0, -41.0}, {50.0, -34.0}};
    for (const auto& c : cases) {
        expectGainAt(4000.0, c.widthHz, 150.0, -400.0, c.atMostDb);
        expectGainAt(4000.0, c.widthHz, -150.0, -400.0, c.atMostDb);
    }
}

// A hard-keyed carrier comes out without overshoot or ringing: from each key-down edge the
// magnitude rises to one peak and then only falls until the next mark, so the marks keep their
// length and nothing spills into the spaces.
TEST(CwFilter, KeyedCarrierDoesNotRing)
{
    const double rateHz = 4000.0;
    for (double widthHz : {20.0, 50.0, 200.0}) {
        SCOPED_TRACE("width " + hz(widthHz));
        const std::vector<float> key =
            envelope(regularMarks(0.06, 0.06, 0.1, 1.0), rateHz, 1.0, 0.0);
        std::vector<Iq> x(key.size());
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = {0.6f * key[n], -0.8f * key[n]};
        CwFilter filter(rateHz, widthHz);
        filter.process(x.data(), x.size());
        // From a key-down edge: the last mark's tail may still fall, then the magnitude
        // rises, then it falls until the next edge.
        enum class Phase { Tail, Rising, Falling } phase = Phase::Tail;
        for (size_t n = 1; n < x.size(); ++n) {
            const double m = std::sqrt(radio::power(x[n]));
            const double previous = std::sqrt(radio::power(x[n - 1]));
            ASSERT_LE(m, 1.0 + 1e-6) << "sample " << n;
            const bool rises = m > previous + 1e-7;
            const bool falls = m < previous - 1e-7;
            if (key[n] > 0.0f && key[n - 1] == 0.0f) {
                phase = Phase::Tail;
            } else if (phase == Phase::Tail && rises) {
                phase = Phase::Rising;
            } else if (phase == Phase::Rising && falls) {
                phase = Phase::Falling;
            } else if (phase == Phase::Falling) {
                ASSERT_FALSE(rises) << "rises again at sample " << n;
            }
        }
    }
}

// Beside a neighbour the Gaussian: unity on the tone, half power at half the width, and a
// station a third of its distance further out far down (a 20 dB stronger station 60 Hz away
// from a 20 Hz filter at least 30 dB under the wanted one), at the receiver's baseband rates.
TEST(CwFilter, BesideANeighbourTheSkirtIsSteep)
{
    for (double rateHz : {1500.0, 1600.0}) {
        for (double widthHz : {15.0, 20.0, 35.0, 50.0}) {
            SCOPED_TRACE(hz(rateHz) + ", width " + hz(widthHz));
            const double neighbourHz = 3.0 * widthHz;
            for (double offsetHz :
                 {0.0, widthHz / 2.0, -widthHz / 2.0, neighbourHz, -neighbourHz}) {
                CwFilter filter(rateHz, widthHz, radio::FilterShape::SharpNearNeighbour);
                filter.setNeighbourHz(neighbourHz);
                std::vector<Iq> x = complexTone(rateHz, offsetHz, 3.0);
                filter.process(x.data(), x.size());
                const double measuredDb = decibels(rmsFrom(x, static_cast<size_t>(rateHz)));
                const double expectedDb = offsetHz == 0.0                ? 0.0
                                          : std::abs(offsetHz) < widthHz ? -3.0
                                                                         : -70.0;
                if (expectedDb > -10.0)
                    EXPECT_NEAR(measuredDb, expectedDb, 0.15) << "tone at " << hz(offsetHz);
                else
                    EXPECT_LE(measuredDb, -60.0) << "tone at " << hz(offsetHz);
                if (offsetHz != neighbourHz) { // the neighbour's own tone is also taken off
                    EXPECT_NEAR(decibels(filter.responseAt(offsetHz)), measuredDb, 1.0)
                        << "tone at " << hz(offsetHz);
                }
            }
        }
    }
}

// A station 20 dB stronger 60 Hz away, hard-keyed (0.5 ms edges) at 28 WPM, nothing at the
// tone: its edges' splash through the 20 Hz filter is under -30 dB of the wanted key-down level
// (1) everywhere; through the poles, or with the neighbour unknown, it is read as dots.
TEST(CwFilter, ANeighboursKeyEdgesDoNotSplashOverTheBand)
{
    const double rateHz = 1500.0;
    const double seconds = 6.0;
    for (double offsetHz : {60.0, -60.0, 100.0, -150.0}) {
        SCOPED_TRACE("neighbour at " + hz(offsetHz));
        const std::vector<float> key =
            envelope(morseMarks("PARIS CQ TEST 5NN", 28.0, 0.3, seconds), rateHz, seconds, 0.0005);
        std::vector<Iq> tone = complexTone(rateHz, offsetHz, seconds);
        for (size_t n = 0; n < tone.size(); ++n)
            tone[n] = tone[n] * (10.0f * key[n]);
        const auto peakOf = [&](CwFilter& filter, bool told) {
            if (told)
                filter.setNeighbourHz(offsetHz);
            std::vector<Iq> x = tone;
            filter.process(x.data(), x.size());
            double peak = 0.0;
            for (size_t n = static_cast<size_t>(0.5 * rateHz); n < x.size(); ++n)
                peak = std::max(peak, std::sqrt(static_cast<double>(radio::power(x[n]))));
            return peak;
        };
        CwFilter sharp(rateHz, 20.0, radio::FilterShape::SharpNearNeighbour);
        EXPECT_LE(decibels(peakOf(sharp, true)), -30.0);
        CwFilter unknown(rateHz, 20.0, radio::FilterShape::SharpNearNeighbour);
        CwFilter poles(rateHz, 20.0);
        if (std::abs(offsetHz) < 100.0) {
            EXPECT_GE(decibels(peakOf(unknown, false)), -10.0);
            EXPECT_GE(decibels(peakOf(poles, true)), -10.0);
        }
    }
}

// Beside a neighbour a keyed carrier at the tone still keeps its marks: each mark is its length
// long at half its amplitude, the filter's delay later (the Gaussian is symmetric), with no
// overshoot, and little of it lingers halfway through the spaces.
TEST(CwFilter, BesideANeighbourMarksKeepTheirLengths)
{
    const double rateHz = 1500.0;
    for (double widthHz : {20.0, 40.0}) {
        SCOPED_TRACE("width " + hz(widthHz));
        const std::vector<radiotest::Mark> marks = regularMarks(0.06, 0.06, 0.3, 2.0);
        const std::vector<float> key = envelope(marks, rateHz, 2.5, 0.0);
        std::vector<Iq> x(key.size());
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = {0.6f * key[n], -0.8f * key[n]};
        CwFilter filter(rateHz, widthHz, radio::FilterShape::SharpNearNeighbour);
        filter.setNeighbourHz(3.0 * widthHz);
        filter.process(x.data(), x.size());
        const double delay = filter.delaySeconds();
        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_LE(radio::power(x[n]), 1.0 + 1e-4) << "sample " << n;
        for (const radiotest::Mark& m : marks) {
            // Where the magnitude crosses one half on the way up and down.
            const auto at = [&](double t) {
                return std::sqrt(radio::power(x[static_cast<size_t>((t + delay) * rateHz)]));
            };
            EXPECT_NEAR(at(m.start), 0.5, 0.05) << "mark at " << m.start;
            EXPECT_NEAR(at(m.end), 0.5, 0.05) << "mark at " << m.start;
            EXPECT_LE(at(m.end + 0.03), 0.05) << "mark at " << m.start;
        }
    }
}

// Width 0 leaves every sample as it is, whatever comes.
TEST(CwFilter, WidthZeroPassesEverything)
{
    Noise noise(3);
    std::vector<Iq> x(5000);
    for (Iq& s : x)
        s = {static_cast<float>(noise.next()), static_cast<float>(noise.next())};
    const std::vector<Iq> original = x;
    CwFilter filter(4000.0, 0.0);
    EXPECT_TRUE(filter.passesAll());
    filter.process(x.data(), x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        ASSERT_EQ(x[n].i, original[n].i) << "sample " << n;
        ASSERT_EQ(x[n].q, original[n].q) << "sample " << n;
    }
    EXPECT_EQ(filter.responseAt(150.0), 1.0);

    // Switched off mid-stream, the same.
    CwFilter narrowed(4000.0, 50.0);
    std::vector<Iq> y = original;
    narrowed.process(y.data(), 2000);
    narrowed.setWidthHz(0.0);
    narrowed.process(y.data() + 2000, y.size() - 2000);
    for (size_t n = 2000; n < y.size(); ++n)
        ASSERT_EQ(y[n].i, original[n].i) << "sample " << n;
}

// New widths every 50 ms on a full-scale tone 20 Hz off, from narrow to none and back:
// the output stays finite and bounded, and after the last change settles to the new width's
// gain.
TEST(CwFilter, WidthChangesMidStreamKeepTheSignalGoing)
{
    const double rateHz = 4000.0;
    std::vector<Iq> x = complexTone(rateHz, 20.0, 4.0);
    CwFilter filter(rateHz, 200.0);
    const double widths[] = {30.0, 200.0, 35.0, 0.0, 50.0, 30.0, 100.0, 45.0, 0.0, 40.0};
    const size_t step = static_cast<size_t>(0.05 * rateHz);
    size_t at = 0;
    for (double w : widths) {
        filter.process(x.data() + at, step);
        at += step;
        filter.setWidthHz(w);
    }
    filter.process(x.data() + at, x.size() - at);
    for (size_t n = 0; n < x.size(); ++n) {
        ASSERT_TRUE(std::isfinite(x[n].i) && std::isfinite(x[n].q)) << "sample " << n;
        ASSERT_LT(radio::power(x[n]), 4.0) << "sample " << n;
    }
    // 40 Hz wide: the tone at 20 Hz is on the band's edge.
    EXPECT_NEAR(decibels(rmsFrom(x, x.size() - static_cast<size_t>(rateHz))), -3.0, 0.2);
}

} // namespace
