#include "radio/speed_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "signals.h"

namespace {

using radio::Iq;
using radio::SpeedMeter;
using namespace radiotest;

constexpr double kRateHz = 4000.0;
constexpr double kLevel = 0.75;

// The levelled envelope of marks: key down at kLevel, a little noise on both parts.
std::vector<Iq> levelled(const std::vector<Mark>& marks, double seconds, Noise& noise)
{
    const std::vector<float> key = envelope(marks, kRateHz, seconds);
    std::vector<Iq> x(key.size());
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = {static_cast<float>(kLevel * key[n] + 0.02 * noise.next()),
                static_cast<float>(0.02 * noise.next())};
    return x;
}

// Plain text at 12 to 40 WPM: the speed within 15 %; and none from the first character, whose
// marks cannot tell dots from dashes.
TEST(SpeedMeter, MeasuresTheSpeedOfPlainText)
{
    for (double wpm : {12.0, 20.0, 30.0, 40.0}) {
        SCOPED_TRACE(std::to_string(wpm) + " WPM");
        Noise noise(static_cast<uint32_t>(wpm));
        const std::vector<Mark> marks = morseMarks("CQ CQ DE PARIS 73 TEST ", wpm, 0.2, 30.0);
        const std::vector<Iq> x = levelled(marks, 30.0, noise);
        SpeedMeter meter(kRateHz, kLevel);
        // "C": the first four marks, and the gap after them.
        const auto firstCharacter = static_cast<size_t>((marks[3].end + 0.05) * kRateHz);
        meter.process(x.data(), firstCharacter);
        EXPECT_EQ(meter.wpm(), 0.0);
        meter.process(x.data() + firstCharacter, x.size() - firstCharacter);
        EXPECT_NEAR(meter.wpm(), wpm, 0.15 * wpm);
    }
}

// The sender speeds up from 15 to 35 WPM: the recent marks give the new speed.
TEST(SpeedMeter, FollowsAChangeOfSpeed)
{
    Noise noise(1);
    SpeedMeter meter(kRateHz, kLevel);
    std::vector<Iq> slow = levelled(morseMarks("CQ DE TEST ", 15.0, 0.2, 20.0), 20.0, noise);
    meter.process(slow.data(), slow.size());
    EXPECT_NEAR(meter.wpm(), 15.0, 0.15 * 15.0);
    std::vector<Iq> fast = levelled(morseMarks("CQ DE TEST ", 35.0, 0.2, 15.0), 15.0, noise);
    meter.process(fast.data(), fast.size());
    EXPECT_NEAR(meter.wpm(), 35.0, 0.15 * 35.0);
}

// How a sender keys, in dots: the gaps between letters and words (Farnsworth stretches them),
// weight added to every mark and taken from the gap after it, and a jitter of every element
// and gap; and what the envelope adds to every mark and takes from every space (the filter's
// and the noise's share).
struct Fist {
    double wpm = 20.0;
    double letterDots = 3.0;
    double wordDots = 7.0;
    double weightDots = 0.0;
    double jitterDots = 0.0;
    double lengthenDots = 0.0;
};

std::vector<Mark> keyed(std::string_view text, const Fist& fist, double untilSeconds, uint32_t seed)
{
    Noise noise(seed);
    const double dot = 1.2 / fist.wpm;
    const auto hand = [&](double dots) {
        return std::max(0.3, dots + fist.jitterDots * noise.next()) * dot;
    };
    const std::vector<Mark> itu = morseMarks(text, fist.wpm, 0.0, 2.0 * untilSeconds);
    std::vector<Mark> marks;
    double t = 0.2;
    for (size_t k = 0; k < itu.size() && t < untilSeconds; ++k) {
        if (k > 0) {
            // The ITU gap tells which kind it is: 1, 3 or 7 dots.
            const double ituGap = (itu[k].start - itu[k - 1].end) / dot;
            const double nominal = ituGap < 2.0   ? 1.0
                                   : ituGap < 5.0 ? fist.letterDots
                                                  : fist.wordDots;
            t += hand(nominal - fist.weightDots) - fist.lengthenDots * dot;
        }
        const double nominal = (itu[k].end - itu[k].start) / dot;
        const double length = hand(nominal + fist.weightDots) + fist.lengthenDots * dot;
        marks.push_back({t, t + length});
        t += length;
    }
    return marks;
}

SpeedMeter measured(const Fist& fist, double seconds, uint32_t seed)
{
    Noise noise(seed + 100);
    const std::vector<Mark> marks = keyed("CQ CQ DE PARIS 73 TEST QRZ ", fist, seconds, seed);
    const std::vector<Iq> x = levelled(marks, seconds + 0.5, noise);
    SpeedMeter meter(kRateHz, kLevel);
    meter.process(x.data(), x.size());
    return meter;
}

// The speed is PARIS's, from the dot: within 3 % from 10 to 50 WPM, also when the envelope
// lengthens every mark by a quarter of a dot and shortens every space by as much (the marks
// alone would read 20 % slow), and for a heavy or a light fist (up to 35 WPM: at 50 a light
// fist's dots, 17 ms, are shorter than any mark taken).
TEST(SpeedMeter, TakesTheSpeedFromTheDotsPeriod)
{
    struct Case {
        double lengthen, weight, fastestWpm;
    };
    for (const Case c :
         {Case{0.0, 0.0, 50.0}, Case{0.25, 0.0, 50.0}, Case{0.0, 0.3, 50.0}, Case{0.0, -0.3, 35.0}})
        for (const double wpm : {10.0, 20.0, 35.0, 50.0}) {
            if (wpm > c.fastestWpm)
                continue;
            SCOPED_TRACE(std::to_string(wpm) + " WPM, lengthened " + std::to_string(c.lengthen) +
                         ", weight " + std::to_string(c.weight));
            Fist fist;
            fist.wpm = wpm;
            fist.lengthenDots = c.lengthen;
            fist.weightDots = c.weight;
            EXPECT_NEAR(measured(fist, 30.0, 1).wpm(), wpm, 0.03 * wpm);
        }
}

// A crash that joins two dashes and the gap between them into one mark (2.3 dashes long) is
// one outlier among the recent marks: the dashes stay dashes and the speed holds while it is
// among them (parted from the extremes, it took the dashes in with the dots: 9 WPM for 27).
TEST(SpeedMeter, HoldsTheSpeedBesideAMarkJoinedByACrash)
{
    const double wpm = 27.0;
    const double dot = 1.2 / wpm;
    Noise noise(5);
    std::vector<Mark> marks = morseMarks("CQ CQ DE PARIS 73 TEST ", wpm, 0.2, 30.0);
    // The first two dashes in a row after the first 10 s: those of a Q.
    size_t joined = 0;
    for (size_t k = 0; k + 1 < marks.size() && joined == 0; ++k)
        if (marks[k].start > 10.0 && marks[k].end - marks[k].start > 2.0 * dot &&
            marks[k + 1].end - marks[k + 1].start > 2.0 * dot &&
            marks[k + 1].start - marks[k].end < 1.5 * dot)
            joined = k;
    ASSERT_GT(joined, 0u);
    const double at = marks[joined].start;
    marks[joined].end = marks[joined + 1].end;
    marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(joined + 1));
    const std::vector<Iq> x = levelled(marks, 30.0, noise);
    SpeedMeter meter(kRateHz, kLevel);
    const auto piece = static_cast<size_t>(0.1 * kRateHz);
    double least = 1e9, most = 0.0;
    for (size_t from = 0; from < x.size(); from += piece) {
        meter.process(x.data() + from, std::min(piece, x.size() - from));
        if (static_cast<double>(from) / kRateHz > at) {
            least = std::min(least, meter.wpm());
            most = std::max(most, meter.wpm());
        }
    }
    EXPECT_GT(least, 0.85 * wpm);
    EXPECT_LT(most, 1.15 * wpm);
}

// The spaces in their kinds, in dots of the characters' speed: 1, 3 and 7 for ITU timing;
// Farnsworth's letter and word gaps as stretched (characters at 25 WPM, spacing at 12: 11.5
// and 26.9 dots); the gaps inside characters also beside the noise's dropouts inside dashes.
TEST(SpeedMeter, PartsTheSpacesAsTheSenderSpacesThem)
{
    struct Case {
        const char* name;
        Fist fist;
        double element, letter, word; // dots
        double speedShare;            // how near the speed: 24 marks of a hand give it to about 5 %
    };
    Fist farnsworth;
    farnsworth.wpm = 25.0;
    farnsworth.letterDots = 3.0 * 0.18484 / 0.048;
    farnsworth.wordDots = 7.0 * 0.18484 / 0.048;
    Fist jittered;
    jittered.jitterDots = 0.2;
    const Case cases[] = {
        {"ITU", Fist{}, 1.0, 3.0, 7.0, 0.03},
        {"Farnsworth 25/12", farnsworth, 1.0, 11.55, 26.95, 0.03},
        {"jitter 0.2 dot", jittered, 1.0, 3.0, 7.0, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpeedMeter meter = measured(c.fist, 60.0, 2);
        const radio::SenderTiming& t = meter.timing();
        const double dot = 1.2 / c.fist.wpm;
        EXPECT_NEAR(t.wpm, c.fist.wpm, c.speedShare * c.fist.wpm);
        EXPECT_NEAR(t.elementGaps.seconds / dot, c.element, 0.1 * c.element);
        EXPECT_NEAR(t.letterGaps.seconds / dot, c.letter, 0.1 * c.letter);
        EXPECT_NEAR(t.wordGaps.seconds / dot, c.word, 0.1 * c.word);
        EXPECT_GT(t.elementGaps.count, t.letterGaps.count);
        EXPECT_GT(t.letterGaps.count, t.wordGaps.count);
        EXPECT_GT(t.wordGaps.count, 0u);
    }
}

// A machine's short dots are its dots; a hand's with a jitter of 0.2 dot some 0.4 dot shorter.
TEST(SpeedMeter, MeasuresAHandsShortDots)
{
    const SpeedMeter machine = measured(Fist{}, 30.0, 4);
    EXPECT_NEAR(machine.timing().shortDotSeconds, 1.2 / 20.0, 0.01 * 1.2 / 20.0);
    Fist hand;
    hand.jitterDots = 0.2;
    const SpeedMeter jittered = measured(hand, 30.0, 4);
    EXPECT_GT(jittered.timing().shortDotSeconds, 0.4 * 1.2 / 20.0);
    EXPECT_LT(jittered.timing().shortDotSeconds, 0.8 * 1.2 / 20.0);
}

} // namespace
