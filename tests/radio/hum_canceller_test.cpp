#include "radio/hum_canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "signals.h"

namespace {

using radio::HumCanceller;
using radiotest::kTwoPi;

// A mains comb up to 3 kHz (as far as the canceller goes): harmonic k at amplitude / k (hum) or /
// sqrt(k) with the even ones 12 dB down (a rectifier's buzz), each at its own phase, the
// fundamental hz(t) in hertz at t seconds (a drift), and harmonics left out where `skip` says.
template <typename Fundamental>
std::vector<float> comb(double rateHz, double seconds, bool buzz, double amplitude, Fundamental hz,
                        int skip = 0)
{
    std::vector<float> x(static_cast<size_t>(seconds * rateHz), 0.0f);
    radiotest::Noise phases(7);
    std::vector<double> phase(61);
    for (double& p : phase)
        p = phases.uniform();
    double cycles = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
        double v = 0.0;
        for (int k = 1; k * hz(0.0) <= 2950.0; ++k) {
            if (k == skip)
                continue;
            const double a = buzz ? (k % 2 == 0 ? 0.25 : 1.0) / std::sqrt(k) : 1.0 / k;
            v += a * std::cos(kTwoPi * (k * cycles + phase[static_cast<size_t>(k)]));
        }
        x[n] = static_cast<float>(amplitude * v);
        cycles += hz(static_cast<double>(n) / rateHz) / rateHz;
    }
    return x;
}

double power(const float* x, size_t count)
{
    double sum = 0.0;
    for (size_t n = 0; n < count; ++n)
        sum += static_cast<double>(x[n]) * x[n];
    return sum / static_cast<double>(count);
}

std::vector<float> run(HumCanceller& canceller, std::vector<float> x)
{
    // In pieces of an awkward length, as a source hands them.
    for (size_t at = 0; at < x.size(); at += 997) {
        const size_t piece = std::min<size_t>(997, x.size() - at);
        const float* out = canceller.process(x.data() + at, piece);
        std::copy_n(out, piece, x.data() + at);
    }
    return x;
}

// What is left of the comb over the last seconds, in dB under it: the output less the noise
// and carrier that went in beside the comb.
double combLeftDb(const std::vector<float>& out, const std::vector<float>& rest,
                  const std::vector<float>& hum, double rateHz, double lastSeconds)
{
    const auto from = out.size() - static_cast<size_t>(lastSeconds * rateHz);
    std::vector<float> left(out.size() - from);
    for (size_t n = from; n < out.size(); ++n)
        left[n - from] = out[n] - rest[n];
    return 10.0 * std::log10(power(left.data(), left.size()) / power(&hum[from], left.size()));
}

TEST(HumCanceller, TakesOffMainsCombsAtTheirFundamental)
{
    struct Case {
        std::string name;
        double rateHz;
        bool buzz;
        double hz;
        double driftShare; // of the fundamental, peak, over a minute
    };
    const std::vector<Case> cases = {
        {"hum 50 Hz at 8 kHz", 8000.0, false, 50.0, 0.0},
        {"buzz 60 Hz at 8 kHz", 8000.0, true, 60.0, 0.0},
        {"hum 49.6 Hz at 12 kHz", 12000.0, false, 49.6, 0.0},
        {"buzz 60.5 Hz at 48 kHz", 48000.0, true, 60.5, 0.0},
        {"hum 44.1 kHz drifting 0.3 %", 44100.0, false, 50.0, 0.003},
        {"buzz 8 kHz drifting 0.3 %", 8000.0, true, 60.0, 0.003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double seconds = 16.0; // found within 7 s off the nominal, then taken off over 1.5 s
        const auto hz = [&](double t) {
            return c.hz * (1.0 + c.driftShare * std::sin(kTwoPi * t / 60.0));
        };
        const std::vector<float> hum = comb(c.rateHz, seconds, c.buzz, 0.1, hz);
        // Band noise 40 dB under the comb.
        std::vector<float> rest(hum.size(), 0.0f);
        radiotest::Noise noise(3);
        radiotest::addNoise(rest, 0.001, noise);
        std::vector<float> in(hum.size());
        for (size_t n = 0; n < in.size(); ++n)
            in[n] = hum[n] + rest[n];
        HumCanceller canceller(c.rateHz);
        const std::vector<float> out = run(canceller, in);
        ASSERT_TRUE(canceller.active());
        EXPECT_NEAR(canceller.fundamentalHz(), hz(seconds), 0.01 * c.hz / 50.0);
        EXPECT_LT(combLeftDb(out, rest, hum, c.rateHz, 4.0), c.driftShare > 0.0 ? -20.0 : -30.0);
    }
}

// Without a comb the samples come out as they went in, bit for bit: noise, a keyed carrier,
// a steady one (a single line is no comb), and lines at multiples of a fundamental far from
// the mains.
TEST(HumCanceller, LeavesAudioWithoutACombAsItIs)
{
    const double rateHz = 8000.0;
    const double seconds = 10.0;
    const auto keying = radiotest::envelope(
        radiotest::morseMarks("CQ CQ DE TEST TEST", 20.0, 0.5, seconds), rateHz, seconds);
    struct Case {
        std::string name;
        std::vector<float> x;
    };
    std::vector<Case> cases = {
        {"noise", {}}, {"keyed carrier", {}}, {"steady carrier", {}}, {"a 71 Hz comb", {}}};
    for (size_t n = 0; n < cases.size(); ++n) {
        std::vector<float>& x = cases[n].x;
        x.assign(static_cast<size_t>(seconds * rateHz), 0.0f);
        radiotest::Noise noise(static_cast<uint32_t>(11 + n));
        radiotest::addNoise(x, 0.01, noise);
        if (n == 1)
            radiotest::addTone(x, rateHz, 650.0, 0.3, keying);
        if (n == 2)
            radiotest::addTone(x, rateHz, 650.0, 0.3);
        if (n == 3) {
            const std::vector<float> other =
                comb(rateHz, seconds, false, 0.1, [](double) { return 71.0; });
            for (size_t i = 0; i < x.size(); ++i)
                x[i] += other[i];
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HumCanceller canceller(rateHz);
        EXPECT_EQ(run(canceller, c.x), c.x);
        EXPECT_FALSE(canceller.active());
    }
}

// A keyed carrier keeps its keying: between two harmonics, beside one and on one (where the
// comb has no line of its own: all there is near it is the carrier, which the blocks of a
// harmonic 3 Hz away take in nearly whole). The carrier's level at its
// frequency through the key-down and the key-up stretches of the last seconds, in the output
// against the input.
TEST(HumCanceller, LeavesAKeyedCarrierOnOrNearAHarmonicAlone)
{
    const double rateHz = 8000.0;
    const double seconds = 14.0;
    struct Case {
        std::string name;
        double hz;
        int skip; // the harmonic the comb leaves out
    };
    const std::vector<Case> cases = {
        {"between harmonics", 675.0, 0},
        {"3 Hz beside one", 703.0, 14},
        {"on one", 700.0, 14},
    };
    const auto marks = radiotest::morseMarks("PARIS 73 DE TEST", 20.0, 0.3, seconds);
    const auto keying = radiotest::envelope(marks, rateHz, seconds);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x = comb(
            rateHz, seconds, true, 0.2, [](double) { return 50.0; }, c.skip);
        radiotest::addTone(x, rateHz, c.hz, 0.1, keying);
        radiotest::Noise noise(5);
        radiotest::addNoise(x, 0.003, noise);
        HumCanceller canceller(rateHz);
        const std::vector<float> out = run(canceller, x);
        ASSERT_TRUE(canceller.active());
        // Through each mark and each gap of 40 ms or more after the first 6 s, away from the
        // edges: the carrier's amplitude (a real tone of amplitude A reads A / 2).
        double downIn = 0.0, downOut = 0.0, upOut = 0.0;
        size_t downs = 0, ups = 0;
        const auto level = [&](const std::vector<float>& s, double from, double to) {
            const auto a = static_cast<size_t>((from + 0.01) * rateHz);
            const auto b = static_cast<size_t>((to - 0.01) * rateHz);
            return 2.0 * std::abs(radiotest::dftAt(&s[a], b - a, c.hz, rateHz));
        };
        for (size_t m = 0; m + 1 < marks.size(); ++m) {
            if (marks[m].start < 6.0)
                continue;
            downIn += level(x, marks[m].start, marks[m].end);
            downOut += level(out, marks[m].start, marks[m].end);
            ++downs;
            if (marks[m + 1].start - marks[m].end >= 0.06) {
                upOut += level(out, marks[m].end, marks[m + 1].start);
                ++ups;
            }
        }
        ASSERT_GT(ups, 5u);
        EXPECT_NEAR(downOut / downIn, 1.0, 0.1);
        // A carrier taken for a line would leave its average, a third or so of the key-down
        // level, in every gap.
        EXPECT_LT(upOut / static_cast<double>(ups), 0.1 * 0.1);
    }
}

} // namespace
