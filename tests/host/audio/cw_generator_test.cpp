// The CW generator: ITU element and gap lengths, word gaps, key edges, noise level and its
// determinism, fractional sample rates, drift and looping.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/audio/cw_generator.h"

namespace {

using host::CwGenerator;
using host::CwSignal;

// The base from which the tests below start, each changing only the fields it is about. At 20 WPM
// and 48000 Hz a dot is exactly 2880 samples, so element boundaries fall on whole samples. The
// expected values rely on the fields left at their defaults adding no noise.
CwSignal quietSignal(const std::string& text)
{
    CwSignal signal;
    signal.text = text;
    signal.wpm = 20.0; // a dot is 60 ms
    signal.toneHz = 789.0;
    signal.amplitude = 0.5;
    signal.rateHz = 48000.0;
    return signal;
}

// Sums in double so that many small squares are not lost to float rounding. An empty vector gives
// 0 / 0, a NaN, which fails the comparisons that use it.
double rms(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (const float x : samples)
        sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(CwGenerator, MarksFollowItuTimingInDotUnits)
{
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::pair<int, int>> marks; // start and end, in dots
        // Equals the end of the last mark, since no gap is counted after the final character.
        int lengthDots;
    };
    const Case cases[] = {
        // P .--.  A .-  R .-.  I ..  S ...: gaps of 1 inside, 3 between characters.
        {"PARIS",
         "PARIS",
         {{0, 1},
          {2, 5},
          {6, 9},
          {10, 11},
          {14, 15},
          {16, 19},
          {22, 23},
          {24, 27},
          {28, 29},
          {32, 33},
          {34, 35},
          {38, 39},
          {40, 41},
          {42, 43}},
         43},
        {"word gap of seven", "E T", {{0, 1}, {8, 11}}, 11},
        {"spaces collapse, ends ignored", "  e   t ", {{0, 1}, {8, 11}}, 11},
        {"lower case and a prosign", "=", {{0, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 13}}, 13},
    };
    for (const Case& c : cases) {
        const CwGenerator generator(quietSignal(c.text));
        // Stops the test on a wrong count, because the loop below indexes the generator's marks by
        // the expected list.
        ASSERT_EQ(generator.marks().size(), c.marks.size()) << c.name;
        for (size_t i = 0; i < c.marks.size(); ++i) {
            EXPECT_NEAR(generator.marks()[i].startSeconds, c.marks[i].first * 0.06, 1e-12)
                << c.name << " mark " << i;
            EXPECT_NEAR(generator.marks()[i].endSeconds, c.marks[i].second * 0.06, 1e-12)
                << c.name << " mark " << i;
        }
        // With no lead or tail set, a pass ends with its last mark: PARIS is 43 dots, 123840
        // samples.
        EXPECT_EQ(generator.cycleSamples(), static_cast<uint64_t>(c.lengthDots) * 2880) // 60 ms
            << c.name;
    }
}

TEST(CwGenerator, WaveformIsSilentBetweenMarksAndHalfWayAtEdgeCentres)
{
    CwSignal signal = quietSignal("E E");
    signal.leadSeconds = 0.1;
    signal.tailSeconds = 0.1;
    signal.edgeMs = 4.0;
    const std::vector<float> samples = host::generateCw(signal);
    ASSERT_EQ(samples.size(), static_cast<size_t>((0.2 + 9 * 0.06) * 48000));
    // The key rises from 0.100 s over 4 ms and falls from 0.160 s over 4 ms; the second E
    // starts 8 dots after the first.
    auto expected = [&](double t) {
        // A raised cosine from 0 to 1, with u clamped so that it stays flat outside the edge. A
        // quarter of the way up, at 0.101 s, it gives 0.146; at 0.102 s it gives one half.
        auto envelope = [](double u) {
            return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(u, 0.0, 1.0));
        };
        double level = 0.0;
        for (const double start : {0.1, 0.1 + 8 * 0.06}) {
            // The fall begins here and lasts 4 ms more. The half-way points, 0.102 s and 0.162 s,
            // are thus still one dot apart.
            const double end = start + 0.06;
            if (t >= start && t < end + 0.004)
                level =
                    std::min(envelope((t - start) / 0.004), envelope((end + 0.004 - t) / 0.004));
        }
        // The phase counts from the first sample, not from the start of a mark, so the second E
        // does not begin at a zero of the sine.
        return 0.5 * level * std::sin(2.0 * std::numbers::pi * 789.0 * t);
    };
    for (size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n) / 48000.0;
        ASSERT_NEAR(samples[n], expected(t), 1e-6) << "sample " << n;
    }
}

TEST(CwGenerator, FractionalRateKeepsDurationAndTone)
{
    CwSignal signal = quietSignal("T");
    signal.wpm = 1.0; // a dash of 3.6 s
    signal.edgeMs = 0.0;
    // A rate that is not an integer, about 45454.55 Hz. Cutting it to 45454 would shift the
    // measured pitch by 12 parts per million, just outside the tolerance at the end.
    signal.rateHz = 1000000.0 / 22.0;
    const std::vector<float> samples = host::generateCw(signal);
    EXPECT_EQ(samples.size(), 163636u); // 3.6 s * 45454.54... = 163636.36
    // Upward zero crossings, interpolated between samples.
    std::vector<double> crossings;
    // The fraction added to n - 1 is where the straight line between the two samples meets zero:
    // -0.01 followed by 0.03 gives 0.25. The condition keeps the divisor from being zero.
    for (size_t n = 1; n < samples.size(); ++n)
        if (samples[n - 1] < 0.0f && samples[n] >= 0.0f)
            crossings.push_back(static_cast<double>(n - 1) +
                                samples[n - 1] / (samples[n - 1] - samples[n]));
    ASSERT_GT(crossings.size(), 2000u);
    // N crossings enclose N - 1 whole periods.
    const double periods = static_cast<double>(crossings.size() - 1);
    const double frequency = periods * signal.rateHz / (crossings.back() - crossings.front());
    EXPECT_NEAR(frequency, 789.0, 789.0 * 1e-5);
}

// The pitch from upward zero crossings between two instants, in Hz.
double pitchBetween(const std::vector<float>& samples, double rateHz, double from, double to)
{
    // The result is the mean over the window, which under a linear drift is close to the pitch at
    // its middle. The window must hold at least two upward crossings, as the division below needs
    // a first and a different last one.
    std::vector<double> crossings;
    const auto first = static_cast<size_t>(from * rateHz);
    const auto last = std::min(samples.size(), static_cast<size_t>(to * rateHz));
    for (size_t n = first + 1; n < last; ++n)
        if (samples[n - 1] < 0.0f && samples[n] >= 0.0f)
            crossings.push_back(static_cast<double>(n - 1) +
                                samples[n - 1] / (samples[n - 1] - samples[n]));
    return static_cast<double>(crossings.size() - 1) * rateHz /
           (crossings.back() - crossings.front());
}

TEST(CwGenerator, DriftMovesThePitchLinearlyWithoutPhaseSteps)
{
    CwSignal signal = quietSignal("T");
    signal.wpm = 1.0; // a dash of 3.6 s
    signal.edgeMs = 0.0;
    signal.toneHz = 600.0;
    signal.driftHzPerSecond = 50.0; // 780 Hz at the end
    const std::vector<float> samples = host::generateCw(signal);
    // The middle of each window gives the expected pitch: 600 + 50 * 0.1 = 605, 600 + 50 * 1.8 =
    // 690 and 600 + 50 * 3.5 = 775 Hz.
    EXPECT_NEAR(pitchBetween(samples, 48000.0, 0.0, 0.2), 605.0, 0.5);
    EXPECT_NEAR(pitchBetween(samples, 48000.0, 1.7, 1.9), 690.0, 0.5);
    EXPECT_NEAR(pitchBetween(samples, 48000.0, 3.4, 3.6), 775.0, 0.5);
    // A continuous phase: no step larger than the steepest slope of the highest pitch allows.
    const double maxStep = 0.5 * 2.0 * std::numbers::pi * 780.0 / 48000.0;
    // The limit is about 0.051 per sample, while a jump in phase could move the signal by up to
    // 1.0. The factor 1.001 leaves room for float rounding.
    for (size_t n = 1; n < samples.size(); ++n)
        ASSERT_LE(std::abs(samples[n] - samples[n - 1]), maxStep * 1.001) << "sample " << n;

    // The dash lasts 3.6 s, so the pitch would pass through zero before its end, and the
    // constructor refuses the signal.
    signal.driftHzPerSecond = -200.0; // 0 Hz after 3 s
    EXPECT_THROW(CwGenerator{signal}, std::invalid_argument);
    // This drift alone would end at 603.6 Hz, well above zero; it is the combination with looping
    // that is refused.
    signal.driftHzPerSecond = 1.0;
    EXPECT_THROW(CwGenerator(signal, true), std::invalid_argument);
}

TEST(CwGenerator, NoiseHasItsLevelAndDependsOnlyOnTheSeed)
{
    // Without text there are no marks, so the lead is 96000 samples of noise alone. That many keep
    // the random error of the RMS near 0.0002, far inside the tolerance of 0.002.
    CwSignal signal = quietSignal("");
    signal.leadSeconds = 2.0;
    signal.noiseRms = 0.1;
    const std::vector<float> a = host::generateCw(signal);
    const std::vector<float> b = host::generateCw(signal);
    // Must differ from the default seed used for the first two runs, or the inequality below would
    // fail.
    signal.seed = 2;
    const std::vector<float> c = host::generateCw(signal);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NEAR(rms(a), 0.1, 0.002);
    // Gaussian: about 68.3 % of the samples lie within one RMS of zero.
    size_t inside = 0;
    for (const float x : a)
        inside += std::abs(x) < 0.1f ? 1u : 0u;
    EXPECT_NEAR(static_cast<double>(inside) / static_cast<double>(a.size()), 0.6827, 0.01);
}

TEST(CwGenerator, SnrSetsTheNoiseIn2500Hz)
{
    // A tone of peak 0.5 has power 0.125; 10 dB below is 0.0125 in 2500 Hz, so 0.12 in the
    // 24000 Hz of a 48000 Hz signal: RMS 0.3464.
    EXPECT_NEAR(host::noiseRmsForSnr(0.5, 10.0, 48000.0), std::sqrt(0.12), 1e-12);
    // No mark is sent, but the amplitude of 0.5 still sets the tone level that the SNR refers to.
    CwSignal signal = quietSignal("");
    signal.leadSeconds = 2.0;
    signal.snrDb = 10.0;
    signal.noiseRms = 0.9; // replaced by the SNR
    EXPECT_NEAR(rms(host::generateCw(signal)), std::sqrt(0.12), 0.006);
}

TEST(CwGenerator, LoopRepeatsThePassWithoutEnd)
{
    CwSignal signal = quietSignal("E");
    signal.leadSeconds = 0.05;
    signal.tailSeconds = 0.05;
    signal.edgeMs = 0.0;
    CwGenerator generator(signal, true);
    const auto cycle = static_cast<size_t>(generator.cycleSamples());
    // A pass is 0.16 s, or 7680 samples. The 17 extra samples make the request end inside a fourth
    // pass instead of on a boundary.
    std::vector<float> samples(cycle * 3 + 17u);
    ASSERT_EQ(generator.generate(samples.data(), samples.size()), samples.size());
    for (size_t n = 0; n < samples.size(); ++n) {
        // The keying restarts with each pass, so its time is taken modulo the pass: the key is
        // down for samples 2400 to 5279 of each.
        const double t = static_cast<double>(n % cycle) / 48000.0;
        const bool keyDown = t >= 0.05 && t < 0.11;
        // The tone's phase runs on across the passes.
        const double phase = 2.0 * std::numbers::pi * 789.0 * static_cast<double>(n) / 48000.0;
        // A pass holds 126.24 periods of the tone, so a phase restarted at each pass would be off
        // by about a quarter period in the second one.
        const double expected = keyDown ? 0.5 * std::sin(phase) : 0.0;
        ASSERT_NEAR(samples[n], expected, 1e-6) << "sample " << n;
    }
}

TEST(CwGenerator, EveryCharacterHasItsOwnCodeAndOthersAreRefused)
{
    const std::string characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,?/=-:;'";
    std::set<std::string> codes;
    for (const char c : characters) {
        const std::string code = host::morseCode(c);
        EXPECT_FALSE(code.empty()) << c;
        EXPECT_EQ(code.find_first_not_of(".-"), std::string::npos) << c;
        codes.insert(code);
    }
    // The set drops duplicates, so equal sizes mean that no two characters share a code.
    EXPECT_EQ(codes.size(), characters.size());
    // In the first text a valid letter comes before the refused character, so one bad character is
    // enough to refuse the whole text.
    for (const char* text : {"A%", "\"", "@"})
        EXPECT_THROW(CwGenerator(quietSignal(text)), std::invalid_argument) << text;
    CwSignal bad = quietSignal("E");
    // A dot lasts 1.2 / WPM seconds, which has no finite value at zero.
    bad.wpm = 0.0;
    EXPECT_THROW(CwGenerator{bad}, std::invalid_argument);
}

} // namespace
