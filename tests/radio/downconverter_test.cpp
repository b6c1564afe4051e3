#include "radio/downconverter.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "signals.h"

namespace {

using radio::Downconverter;
using radio::Iq;
using namespace radiotest;

std::vector<Iq> downconvertAll(Downconverter& down, const std::vector<float>& x)
{
    std::vector<Iq> out(x.size() / down.factor() + 1);
    out.resize(down.process(x.data(), x.size(), out.data()));
    return out;
}

std::vector<float> randomInput(size_t count, Noise& noise)
{
    std::vector<float> x(count);
    for (float& v : x)
        v = static_cast<float>(2.0 * noise.uniform() - 1.0);
    return x;
}

// A real tone at tone + offset comes out as a complex tone at +offset with the input's
// amplitude: positive offsets turn forward, negative ones backward, and nothing is left at the
// mirrored offset.
TEST(Downconverter, ToneComesOutAtItsOffsetWithItsAmplitude)
{
    struct Case {
        const char* name;
        double rateHz;
        uint32_t factor;
        double toneHz;
        double offsetHz;
        double amplitude;
    };
    const Case cases[] = {
        {"8000 / 2, above", 8000.0, 2, 700.0, 20.0, 0.5},
        {"8000 / 2, below", 8000.0, 2, 700.0, -20.0, 0.5},
        {"22050 / 7", 22050.0, 7, 1500.0, 12.5, 0.25},
        {"48000 / 16, full scale", 48000.0, 16, 2000.0, -35.0, 1.0},
        {"no decimation", 3000.0, 1, 600.0, 5.0, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Downconverter down(c.rateHz, c.factor);
        down.setToneHz(c.toneHz);
        ASSERT_DOUBLE_EQ(down.outputRateHz(), c.rateHz / c.factor);
        std::vector<float> x(static_cast<size_t>(2.0 * c.rateHz));
        addTone(x, c.rateHz, c.toneHz + c.offsetHz, c.amplitude);
        const std::vector<Iq> out = downconvertAll(down, x);
        const double rate = down.outputRateHz();

        EXPECT_NEAR(std::abs(dftAt(out.data(), out.size(), c.offsetHz, rate)), c.amplitude,
                    0.01 * c.amplitude);
        EXPECT_LT(std::abs(dftAt(out.data(), out.size(), -c.offsetHz, rate)), 0.01 * c.amplitude);
        // The phase turns by 2 pi offset / rate per output sample: the correlation peaks there.
        double peakHz = 0.0;
        double peak = 0.0;
        for (double f = c.offsetHz - 2.0; f <= c.offsetHz + 2.0; f += 0.01) {
            const double m = std::abs(dftAt(out.data(), out.size(), f, rate));
            if (m > peak) {
                peak = m;
                peakHz = f;
            }
        }
        EXPECT_NEAR(peakHz, c.offsetHz, 0.05);
    }
}

// However the input is split into calls (empty ones, calls shorter than a run, many runs at
// once), each call writes (held + count) / factor samples and the whole output is the same as
// from one call.
TEST(Downconverter, SplitsDoNotChangeTheOutput)
{
    for (uint32_t factor : {1u, 2u, 7u, 16u}) {
        SCOPED_TRACE("factor " + std::to_string(factor));
        Noise noise(factor);
        const std::vector<float> x = randomInput(20011, noise);
        Downconverter whole(22050.0, factor);
        whole.setToneHz(1234.5);
        const std::vector<Iq> expected = downconvertAll(whole, x);
        ASSERT_EQ(expected.size(), x.size() / factor);

        Downconverter split(22050.0, factor);
        split.setToneHz(1234.5);
        std::vector<Iq> out;
        size_t taken = 0;
        while (taken < x.size()) {
            const size_t count = std::min<size_t>(noise.below(3 * factor + 1), x.size() - taken);
            const size_t held = taken % factor;
            Iq buffer[64];
            const size_t written = split.process(x.data() + taken, count, buffer);
            ASSERT_EQ(written, (held + count) / factor) << "at input " << taken;
            out.insert(out.end(), buffer, buffer + written);
            taken += count;
        }
        ASSERT_EQ(out.size(), expected.size());
        for (size_t n = 0; n < out.size(); ++n) {
            ASSERT_EQ(out[n].i, expected[n].i) << "output " << n;
            ASSERT_EQ(out[n].q, expected[n].q) << "output " << n;
        }
    }
}

// The fast path against the defining sum over random input, with retunes between calls:
// output r is (2 / factor) sum_k x[r factor + k] e^(-j theta(r factor + k)), where the
// oscillator's phase theta turns by 2 pi tone / rate per input sample and the tone of a run is
// the one set before the call that completes it.
TEST(Downconverter, MatchesTheDefiningSum)
{
    const double rateHz = 22050.0;
    const uint32_t factor = 7;
    Noise noise(7);
    const std::vector<float> x = randomInput(200000, noise);
    std::vector<double> toneOfSample(x.size());

    Downconverter down(rateHz, factor);
    std::vector<Iq> out(x.size() / factor);
    size_t written = 0;
    double tone = 700.0;
    for (size_t taken = 0; taken < x.size();) {
        if (noise.below(4) == 0)
            tone = 200.0 + 2800.0 * noise.uniform();
        down.setToneHz(tone);
        const size_t count = std::min<size_t>(1 + noise.below(500), x.size() - taken);
        std::fill_n(toneOfSample.begin() + static_cast<std::ptrdiff_t>(taken), count, tone);
        written += down.process(x.data() + taken, count, out.data() + written);
        taken += count;
    }
    ASSERT_EQ(written, out.size());

    double theta = 0.0;
    double worst = 0.0;
    for (size_t r = 0; r < out.size(); ++r) {
        const double w = kTwoPi * toneOfSample[(r + 1) * factor - 1] / rateHz;
        std::complex<double> sum = 0.0;
        for (uint32_t k = 0; k < factor; ++k)
            sum += static_cast<double>(x[r * factor + k]) * std::polar(1.0, -(theta + w * k));
        sum *= 2.0 / factor;
        theta = std::fmod(theta + w * factor, kTwoPi);
        worst = std::max(worst, std::abs(sum - std::complex<double>(out[r].i, out[r].q)));
    }
    EXPECT_LT(worst, 1e-5);
}

// A retune neither restarts the oscillator nor jumps its phase: a tone 10 Hz above the tuning
// turns by a = 2 pi 10 / rate per output sample, and once the tuning moves onto it the output
// stands still at the phase the turning had reached, within one turn a (the run in which the
// tone changes is mixed at the new tone throughout).
TEST(Downconverter, RetuneKeepsThePhase)
{
    const double rateHz = 8000.0;
    const uint32_t factor = 3;
    const double toneHz = 1234.5;
    Downconverter down(rateHz, factor);
    const double outRate = down.outputRateHz();
    const double turn = kTwoPi * 10.0 / outRate;
    std::vector<float> x(static_cast<size_t>(2.0 * rateHz));
    addTone(x, rateHz, toneHz, 0.8);

    for (size_t retuneRun : {2074u, 2345u, 3001u}) {
        SCOPED_TRACE("retune at output " + std::to_string(retuneRun));
        down.reset();
        down.setToneHz(toneHz - 10.0);
        std::vector<Iq> out(x.size() / factor);
        size_t written = down.process(x.data(), retuneRun * factor, out.data());
        down.setToneHz(toneHz);
        written += down.process(x.data() + retuneRun * factor, x.size() - retuneRun * factor,
                                out.data() + written);
        ASSERT_EQ(written, out.size());

        // The phase before the retune, with the turning taken out, extrapolated to the retune;
        // and the phase after it. Averages over a thousand outputs leave the mirrored tone out.
        std::complex<double> before = 0.0;
        for (size_t n = retuneRun - 1000; n < retuneRun; ++n)
            before += std::complex<double>(out[n].i, out[n].q) *
                      std::polar(1.0, -turn * static_cast<double>(n));
        std::complex<double> after = 0.0;
        for (size_t n = retuneRun; n < retuneRun + 1000; ++n)
            after += std::complex<double>(out[n].i, out[n].q);
        const double reached = std::arg(before) + turn * static_cast<double>(retuneRun);
        const double jump = std::remainder(std::arg(after) - reached, kTwoPi);
        EXPECT_LE(std::abs(jump), turn + 0.01);
    }
}

} // namespace
