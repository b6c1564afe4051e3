#include "radio/decimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "signals.h"

namespace {

using radio::Decimator;
using radio::Iq;
using namespace radiotest;

struct Case {
    const char* name;
    double inputHz;
    double spanHz;
};

// An RTL-SDR's usual rates, a rate with no half-band stage, one with no resampler, a rate
// whose ratio needs the nearest table, and one that passes through.
const Case kCases[] = {
    {"2.4 MHz to 192 kHz", 2400000.0, 192000.0},    {"2.048 MHz to 192 kHz", 2048000.0, 192000.0},
    {"3.2 MHz to 96 kHz", 3200000.0, 96000.0},      {"250 kHz to 192 kHz", 250000.0, 192000.0},
    {"384 kHz to 192 kHz", 384000.0, 192000.0},     {"1000003 Hz to 48 kHz", 1000003.0, 48000.0},
    {"192 kHz passes through", 192000.0, 192000.0},
};

// The mean power of the output for a complex tone at hz of unit amplitude, once the filters'
// history has filled.
double tonePowerDb(const Case& c, double hz)
{
    Decimator d(c.inputHz, c.spanHz);
    const size_t count = static_cast<size_t>(c.inputHz / c.spanHz * 3000.0);
    std::vector<Iq> in(count);
    for (size_t n = 0; n < count; ++n) {
        const double phase = kTwoPi * std::fmod(hz * static_cast<double>(n) / c.inputHz, 1.0);
        in[n] = {static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase))};
    }
    std::vector<Iq> out(d.maxOutput(count));
    out.resize(d.process(in.data(), count, out.data()));
    double sum = 0.0;
    size_t used = 0;
    for (size_t n = 1000; n < out.size(); ++n, ++used)
        sum += radio::power(out[n]);
    return 10.0 * std::log10(sum / static_cast<double>(used) + 1e-30);
}

// Within +-0.45 of the span a tone keeps its level (ripple under 0.05 dB), and every tone that
// would fold into that band from outside +-0.55 of it comes out at least 60 dB down.
TEST(Decimator, KeepsThePassbandAndRejectsWhatWouldFoldIntoIt)
{
    for (const Case& c : kCases) {
        Decimator d(c.inputHz, c.spanHz);
        EXPECT_NEAR(d.outputRateHz(), c.spanHz, 2.0) << c.name;
        for (const double share : {0.0, 0.1, -0.2, 0.3, -0.4, 0.45, -0.45})
            EXPECT_NEAR(tonePowerDb(c, share * c.spanHz), 0.0, 0.05)
                << c.name << ", tone at " << share << " of the span";
        // Where a tone comes out: folded at each stage's rate in turn.
        const double middle = c.inputHz / std::pow(2.0, static_cast<double>(d.halfBandStages()));
        const auto folded = [](double hz, double rate) {
            return hz - std::round(hz / rate) * rate;
        };
        const double out = d.outputRateHz();
        double worst = -200.0;
        for (int k = 1; k < 320; ++k) {
            const double hz = (k % 2 ? 1.0 : -1.0) *
                              (0.55 * out + (c.inputHz / 2.0 - 0.55 * out) * (k / 2) / 160.0);
            double fold = hz;
            for (double rate = c.inputHz / 2.0; rate >= middle; rate /= 2.0)
                fold = folded(fold, rate);
            fold = folded(fold, out);
            if (std::fabs(fold) <= Decimator::kPassShare * out)
                worst = std::max(worst, tonePowerDb(c, hz));
        }
        if (c.inputHz != c.spanHz) {
            EXPECT_LT(worst, -60.0) << c.name;
        }
    }
}

// The output does not depend on how the input is cut into pieces (the stages' history and
// phase carry over), and the count is the rates' ratio.
TEST(Decimator, PiecesGiveTheSameOutputAsOneCall)
{
    for (const Case& c : kCases) {
        Noise noise(7);
        std::vector<Iq> in(100003);
        for (Iq& x : in)
            x = {static_cast<float>(noise.next()), static_cast<float>(noise.next())};
        Decimator whole(c.inputHz, c.spanHz);
        std::vector<Iq> expected(whole.maxOutput(in.size()));
        expected.resize(whole.process(in.data(), in.size(), expected.data()));
        EXPECT_NEAR(static_cast<double>(expected.size()),
                    static_cast<double>(in.size()) * whole.outputRateHz() / c.inputHz, 2.0)
            << c.name;

        Decimator pieces(c.inputHz, c.spanHz);
        std::vector<Iq> got;
        size_t at = 0;
        for (size_t piece = 1; at < in.size(); piece = piece * 7 % 9001 + 1) {
            const size_t n = std::min(piece, in.size() - at);
            std::vector<Iq> out(pieces.maxOutput(n));
            out.resize(pieces.process(in.data() + at, n, out.data()));
            got.insert(got.end(), out.begin(), out.end());
            at += n;
        }
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        for (size_t n = 0; n < got.size(); ++n)
            ASSERT_TRUE(got[n].i == expected[n].i && got[n].q == expected[n].q)
                << c.name << ", sample " << n;
    }
}

} // namespace
