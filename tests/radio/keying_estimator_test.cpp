#include "radio/keying_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "radio/cw_filter.h"
#include "signals.h"

namespace {

using radio::Iq;
using radio::KeyingEstimator;
using radio::RegenMode;
using radiotest::Mark;

constexpr double kRateHz = 1600.0; // the baseband at 8 kHz
constexpr double kLevel = 0.95;

// Random five-character groups of letters and digits, as the corpus sends.
std::string groups(int count, uint32_t seed)
{
    radiotest::Noise pick(seed);
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text;
    for (int g = 0; g < count; ++g) {
        if (g > 0)
            text += ' ';
        for (int c = 0; c < 5; ++c)
            text += kAlphabet[pick.below(sizeof kAlphabet - 1)];
    }
    return text;
}

// The run lengths of a keying (mark, gap, mark, ...) in dots, rounded to 1, 3 or 7, from its
// first mark; a tally of how many differ from another's (their edit distance over runs).
std::vector<int> runs(const std::vector<bool>& keyed, double dotSamples)
{
    std::vector<int> r;
    size_t n = 0;
    while (n < keyed.size() && !keyed[n])
        ++n;
    while (n < keyed.size()) {
        const bool value = keyed[n];
        size_t length = 0;
        while (n < keyed.size() && keyed[n] == value) {
            ++length;
            ++n;
        }
        if (n == keyed.size() && !value)
            break; // the last gap has no end
        const double dots = static_cast<double>(length) / dotSamples;
        const int kind = dots < 2.0 ? 1 : (!value || dots < 5.0) && dots < 5.0 ? 3 : 7;
        r.push_back(value ? kind : -kind);
    }
    return r;
}

size_t editDistance(const std::vector<int>& a, const std::vector<int>& b)
{
    std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    return previous[b.size()];
}

struct Outcome {
    double elementErrors; // share of the sent runs read wrong
    double dotSnrDb;
};

// Text keyed at wpm on a carrier at 0 Hz, in complex white noise whose power in 2500 Hz is
// snrDb below the carrier's, the carrier offsetHz off 0 Hz, through a filter of four hertz per
// word per minute for the evidence; the estimator told the speed, regenerating throughout.
// The regenerated keying against the sent one, run for run.
Outcome readAt(double snrDb, double wpm, double offsetHz, uint32_t seed, double seconds = 40.0)
{
    const std::vector<Mark> marks =
        radiotest::morseMarks(groups(60, seed), wpm, 1.0, seconds - 2.0);
    const std::vector<float> key = radiotest::envelope(marks, kRateHz, seconds);
    radiotest::Noise noise(seed * 7919u + 1u);
    // Complex noise of this power per sample has snrDb in 2500 Hz against a carrier of 1.
    const double noisePower = kRateHz / 2500.0 / std::pow(10.0, snrDb / 10.0);
    const double rms = std::sqrt(noisePower / 2.0);
    const double widthHz = 4.0 * wpm;
    std::vector<Iq> x(key.size());
    for (size_t n = 0; n < x.size(); ++n) {
        const double phase = radiotest::kTwoPi * offsetHz * static_cast<double>(n) / kRateHz;
        x[n] = {static_cast<float>(key[n] * std::cos(phase) + rms * noise.next()),
                static_cast<float>(key[n] * std::sin(phase) + rms * noise.next())};
    }
    std::vector<Iq> evidence = x;
    radio::CwFilter filter(kRateHz, widthHz);
    filter.process(evidence.data(), evidence.size());

    KeyingEstimator estimator(kRateHz, kLevel, RegenMode::Always);
    radio::SenderTiming timing;
    timing.wpm = wpm;
    estimator.setTiming(timing);
    estimator.setNoiseBandwidthHz(widthHz);
    estimator.setStartLevels(1.0, noisePower * widthHz / kRateHz);
    std::vector<Iq> out = x;
    constexpr size_t kPiece = 160;
    for (size_t n = 0; n < out.size(); n += kPiece) {
        const size_t count = std::min(kPiece, out.size() - n);
        // The squelch holds the first half second, before the keying.
        estimator.process(evidence.data() + n, out.data() + n, count,
                          static_cast<double>(n) < kRateHz / 2.0);
    }
    std::vector<bool> sent(key.size()), read(key.size());
    for (size_t n = 0; n < key.size(); ++n)
        sent[n] = key[n] > 0.5f;
    // The estimator's output runs delaySamples() behind (and the filter a little).
    const size_t delay = estimator.delaySamples();
    EXPECT_EQ(delay, estimator.lagSamples());
    for (size_t n = 0; n + delay < out.size(); ++n)
        read[n] = out[n + delay].i > 0.5f * static_cast<float>(kLevel);
    const double dot = 1.2 / wpm * kRateHz;
    const std::vector<int> a = runs(sent, dot);
    const std::vector<int> b = runs(read, dot);
    return {static_cast<double>(editDistance(a, b)) / static_cast<double>(a.size()),
            estimator.dotSnrDb()};
}

// The estimator's error rate against the SNR in 2500 Hz at two speeds (a run is a mark or a
// gap; a lost dot costs three): measured none wrong at 0 dB and at -8 dB 18 WPM (none with the
// carrier 3 Hz off either), 2.2 % at -8 dB 25 WPM, 5.7 / 7.7 % at -10 dB (18 / 25 WPM), 15 /
// 27 % at -12 dB.
TEST(KeyingEstimator, ReadsWeakKeyingRunForRun)
{
    struct Case {
        double snrDb;
        double wpm;
        double offsetHz;
        double mostErrors;
    };
    const Case cases[] = {
        {0.0, 18.0, 0.0, 0.01},   {-8.0, 18.0, 0.0, 0.02}, {-8.0, 25.0, 0.0, 0.045},
        {-8.0, 18.0, 3.0, 0.03},  {-10.0, 18.0, 0.0, 0.1}, {-10.0, 25.0, 0.0, 0.13},
        {-12.0, 18.0, 0.0, 0.25}, {-12.0, 25.0, 0.0, 0.4},
    };
    for (const Case& c : cases) {
        const Outcome o = readAt(c.snrDb, c.wpm, c.offsetHz, 3);
        EXPECT_LE(o.elementErrors, c.mostErrors)
            << c.snrDb << " dB, " << c.wpm << " WPM, " << c.offsetHz << " Hz off: dot "
            << o.dotSnrDb << " dB";
    }
}

// With no carrier the estimator does not key: band noise alone, or the squelch's silence,
// with the search started as for a carrier at -8 dB.
TEST(KeyingEstimator, NeverKeysNoiseOrSilence)
{
    for (const bool silent : {false, true}) {
        constexpr double kSeconds = 60.0;
        radiotest::Noise noise(11);
        const double rms = std::sqrt(kRateHz / 2500.0 / std::pow(10.0, -0.8) / 2.0);
        std::vector<Iq> x(static_cast<size_t>(kSeconds * kRateHz));
        for (Iq& v : x)
            v = {static_cast<float>(rms * noise.next()), static_cast<float>(rms * noise.next())};
        std::vector<Iq> evidence = x;
        radio::CwFilter filter(kRateHz, 72.0);
        filter.process(evidence.data(), evidence.size());
        KeyingEstimator estimator(kRateHz, kLevel, RegenMode::Always);
        radio::SenderTiming timing;
        timing.wpm = 18.0;
        estimator.setTiming(timing);
        estimator.setNoiseBandwidthHz(72.0);
        estimator.setStartLevels(1.0, rms * rms * 2.0 * 72.0 / kRateHz);
        size_t marks = 0;
        bool was = false;
        for (size_t n = 0; n < x.size(); n += 160) {
            const size_t count = std::min<size_t>(160, x.size() - n);
            // The squelch holds the first half second (the chain gives zeros), or throughout.
            const bool held = silent || static_cast<double>(n) < kRateHz / 2.0;
            if (held)
                std::fill_n(x.begin() + static_cast<std::ptrdiff_t>(n), count, Iq{});
            estimator.process(evidence.data() + n, x.data() + n, count, held);
            for (size_t m = n; m < n + count; ++m) {
                const bool keyed = x[m].i > 0.5f * static_cast<float>(kLevel);
                marks += keyed && !was ? 1 : 0;
                was = keyed;
            }
        }
        // A character is some three marks: at most a character or so a minute.
        EXPECT_LE(marks, 3u) << (silent ? "silence" : "noise");
    }
}

// A strong carrier (as the level control measures it) passes through untouched, with no
// delay; once the signal is weak enough to search, it is delayed, the card hearing silence
// for what that skips.
TEST(KeyingEstimator, PassesAStrongSignalThroughAndDelaysAWeakOne)
{
    KeyingEstimator estimator(kRateHz, kLevel, RegenMode::Auto);
    radio::SenderTiming timing;
    timing.wpm = 20.0;
    estimator.setTiming(timing);
    estimator.setCarrierSnrDb(30.0);
    radiotest::Noise noise(5);
    std::vector<Iq> x(8000);
    for (Iq& v : x)
        v = {static_cast<float>(noise.next()), static_cast<float>(noise.next())};
    std::vector<Iq> out = x;
    estimator.process(x.data(), out.data(), 4000, false);
    EXPECT_EQ(estimator.delaySamples(), 0u);
    for (size_t n = 0; n < 4000; ++n)
        ASSERT_TRUE(out[n].i == x[n].i && out[n].q == x[n].q) << n;
    // Weak: the search starts, and from the next gap as long as a word's (the squelch's
    // silence here, which the chain gives as zeros) the input comes through lagSamples()
    // later.
    estimator.setCarrierSnrDb(12.0);
    std::fill(x.begin() + 4000, x.begin() + 5000, Iq{});
    std::fill(out.begin() + 4000, out.begin() + 5000, Iq{});
    estimator.process(x.data() + 4000, out.data() + 4000, 1000, true);
    estimator.process(x.data() + 5000, out.data() + 5000, 3000, false);
    const size_t delay = estimator.delaySamples();
    ASSERT_EQ(delay, estimator.lagSamples());
    ASSERT_LT(delay, 4000u);
    for (size_t n = 4000; n < 4000 + delay; ++n)
        ASSERT_TRUE(out[n].i == 0.0f && out[n].q == 0.0f) << n;
    // Until the first decisions, the input, delayed.
    for (size_t n = 4000 + delay; n < 8000; ++n)
        ASSERT_TRUE(out[n].i == x[n - delay].i && out[n].q == x[n - delay].q) << n;
}

} // namespace
