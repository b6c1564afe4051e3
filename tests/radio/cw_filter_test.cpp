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

// A complex tone through process(), at the baseband rates the receiver runs at: unity gain on
// the tone, half power at half the width either side, and the stations 150 Hz away at least
// 50 dB down. responseAt() tells the same.
TEST(CwFilter, PassesTheBandAndRejectsStationsBeside)
{
    for (double rateHz : {3000.0, 3150.0, 4000.0}) {
        for (double widthHz : {35.0, 40.0, 50.0}) {
            struct Point {
                const char* name;
                double offsetHz;
                double lowDb, highDb;
            };
            const Point points[] = {
                {"the tone", 0.0, -0.05, 0.05},
                {"upper edge", widthHz / 2.0, -3.5, -2.5},
                {"lower edge", -widthHz / 2.0, -3.5, -2.5},
                {"150 Hz above", 150.0, -400.0, -50.0},
                {"150 Hz below", -150.0, -400.0, -50.0},
            };
            for (const Point& p : points) {
                SCOPED_TRACE(std::to_string(rateHz) + " Hz, width " + hz(widthHz) + ", " + p.name);
                CwFilter filter(rateHz, widthHz);
                std::vector<Iq> x = complexTone(rateHz, p.offsetHz, 3.0);
                filter.process(x.data(), x.size());
                // A second for the filter to settle (its slowest pole lasts some 50 ms).
                const double measuredDb = decibels(rmsFrom(x, static_cast<size_t>(rateHz)));
                EXPECT_GE(measuredDb, p.lowDb);
                EXPECT_LE(measuredDb, p.highDb);
                const double responseDb = decibels(filter.responseAt(p.offsetHz));
                EXPECT_NEAR(responseDb, measuredDb, std::abs(measuredDb) < 10.0 ? 0.05 : 1.0);
            }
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

// New widths every 50 ms on a full-scale tone 20 Hz off, from the narrowest to none and back:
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
