#include "radio/tone_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "signals.h"

namespace {

using radio::ToneFinder;
using namespace radiotest;

constexpr double kLowHz = 200.0;
constexpr double kHighHz = 3000.0;
constexpr double kNoiseRms = 0.1;

struct Station {
    double hz;
    double amplitude;
    std::vector<Mark> marks; // empty: a steady carrier
};

// Stations in white noise of RMS kNoiseRms over seconds, at rateHz.
std::vector<float> band(double rateHz, double seconds, const std::vector<Station>& stations,
                        uint32_t seed)
{
    std::vector<float> x(static_cast<size_t>(seconds * rateHz));
    Noise noise(seed);
    addNoise(x, kNoiseRms, noise);
    for (const Station& s : stations)
        addTone(x, rateHz, s.hz, s.amplitude,
                s.marks.empty() ? std::vector<float>{} : envelope(s.marks, rateHz, seconds));
    return x;
}

// Feeds x in blocks of 10 ms and calls after(seconds so far) after each.
void feed(ToneFinder& finder, const std::vector<float>& x, double rateHz,
          const std::function<void(double)>& after)
{
    const auto block = static_cast<size_t>(0.01 * rateHz);
    for (size_t at = 0; at < x.size(); at += block) {
        const size_t n = std::min(block, x.size() - at);
        finder.process(x.data() + at, n);
        after(static_cast<double>(at + n) / rateHz);
    }
}

// Morse at 20 WPM (60 ms dots) from 1 s on, 10 dB over the noise in a 1 kHz band: taken within
// about two seconds of its first mark, at its pitch, with its keying dated from that mark.
TEST(ToneFinder, FindsAKeyedCarrier)
{
    const double startSeconds = 1.0;
    const std::vector<Mark> marks = morseMarks("CQ CQ DE TEST TEST K ", 20.0, startSeconds, 6.0);
    for (double rateHz : {8000.0, 22050.0, 48000.0}) {
        for (double toneHz : {300.0, 700.0, 1500.0, 2000.0}) {
            SCOPED_TRACE(hz(toneHz) + " at " + std::to_string(rateHz) + " Hz");
            // The noise in 1 kHz is kNoiseRms^2 * 1000 / (rate / 2); the tone 10 dB above it.
            const double amplitude =
                std::sqrt(2.0 * 10.0 * kNoiseRms * kNoiseRms * 1000.0 / (rateHz / 2.0));
            const std::vector<float> x =
                band(rateHz, 6.0, {{toneHz, amplitude, marks}}, static_cast<uint32_t>(toneHz));
            ToneFinder finder(rateHz, kLowHz, kHighHz);
            double takenAt = -1.0;
            feed(finder, x, rateHz, [&](double seconds) {
                if (takenAt < 0.0 && finder.locked()) {
                    takenAt = seconds;
                    EXPECT_NEAR(finder.toneHz(), toneHz, 10.0) << "first taken at " << seconds;
                }
            });
            ASSERT_TRUE(finder.locked());
            EXPECT_GE(takenAt, startSeconds);
            EXPECT_LE(takenAt, startSeconds + 2.5);
            EXPECT_NEAR(finder.toneHz(), toneHz, 3.0);
            EXPECT_NEAR(static_cast<double>(finder.keyedSince()) / rateHz, startSeconds, 0.1);
        }
    }
}

// How the input is cut into pieces changes nothing: pieces shorter than the decimation filter,
// of one sample, of a block, and longer than a frame give the same findings, to the bit.
TEST(ToneFinder, PiecesOfAnyLengthGiveTheSameFindings)
{
    const double rateHz = 48000.0;
    const std::vector<float> x =
        band(rateHz, 4.0, {{700.0, 0.05, morseMarks("CQ CQ DE TEST ", 20.0, 0.5, 4.0)}}, 3);
    const auto findings = [&](const std::vector<size_t>& pieces) {
        ToneFinder finder(rateHz, kLowHz, kHighHz);
        size_t at = 0;
        for (size_t k = 0; at < x.size(); ++k) {
            const size_t n = std::min(pieces[k % pieces.size()], x.size() - at);
            finder.process(x.data() + at, n);
            at += n;
        }
        EXPECT_TRUE(finder.locked());
        return std::vector<double>{finder.toneHz(), finder.snrDb(),
                                   static_cast<double>(finder.keyedSince())};
    };
    const std::vector<double> whole = findings({x.size()});
    const std::pair<const char*, std::vector<size_t>> cases[] = {
        {"one sample", {1}},
        {"shorter than the filter", {5, 3, 10}},
        {"a block", {800}},
        {"mixed", {1, 2047, 11, 12, 4096, 7}},
    };
    for (const auto& [name, pieces] : cases)
        EXPECT_EQ(findings(pieces), whole) << name;
}

// Noise alone, and a steady carrier far above it, are not keyed carriers.
TEST(ToneFinder, TakesNeitherNoiseNorASteadyCarrier)
{
    struct Case {
        const char* name;
        double rateHz;
        std::vector<Station> stations;
    };
    const Case cases[] = {
        {"noise at 8000 Hz", 8000.0, {}},
        {"noise at 48000 Hz", 48000.0, {}},
        {"steady carrier", 8000.0, {{1000.0, 0.1, {}}}},
        {"two steady carriers", 22050.0, {{600.0, 0.3, {}}, {1800.0, 0.01, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = band(c.rateHz, 20.0, c.stations, 77);
        ToneFinder finder(c.rateHz, kLowHz, kHighHz);
        feed(finder, x, c.rateHz, [&](double seconds) {
            ASSERT_FALSE(finder.locked()) << "at " << seconds << " s, " << hz(finder.toneHz());
        });
    }
}

// Two stations keying alike from the first sample, one 10 dB below the other, so that both are
// candidates when the finder first may take one: the stronger is taken; jump() moves to the
// weaker above it and back, and the finder stays where it is put.
TEST(ToneFinder, TakesTheStrongerAndJumpsBetweenStations)
{
    const double rateHz = 8000.0;
    const std::vector<float> x = band(rateHz, 10.0,
                                      {{700.0, 0.4, morseMarks("CQ DE TEST ", 20.0, 0.0, 10.0)},
                                       {1300.0, 0.126, morseMarks("CQ DE TEST ", 20.0, 0.0, 10.0)}},
                                      5);
    ToneFinder finder(rateHz, kLowHz, kHighHz);
    const auto half = x.size() / 2;
    finder.process(x.data(), half);
    ASSERT_TRUE(finder.locked());
    EXPECT_NEAR(finder.toneHz(), 700.0, 5.0);
    EXPECT_EQ(finder.carriers().size(), 2u);

    EXPECT_FALSE(finder.jump(-1)) << "nothing keys below 700 Hz";
    EXPECT_NEAR(finder.toneHz(), 700.0, 5.0);
    // Right after a jump the pitch is the one read over the whole history, a coarser
    // estimate than the held carrier's key-down frames give once they are followed.
    ASSERT_TRUE(finder.jump(+1));
    EXPECT_NEAR(finder.toneHz(), 1300.0, 10.0);
    EXPECT_FALSE(finder.jump(+1)) << "nothing keys above 1300 Hz";
    finder.process(x.data() + half, x.size() / 4);
    EXPECT_TRUE(finder.locked());
    EXPECT_NEAR(finder.toneHz(), 1300.0, 3.0) << "stays on the weaker station";
    ASSERT_TRUE(finder.jump(-1));
    EXPECT_NEAR(finder.toneHz(), 700.0, 10.0);
}

// A station that stops keying, by going silent or by holding its key down, is let go within
// kGoneSeconds of its last mark, and the band left is not taken again.
TEST(ToneFinder, LetsGoOfAStationThatStopsKeying)
{
    const double rateHz = 8000.0;
    const std::vector<Mark> keying = regularMarks(0.06, 0.06, 1.0, 5.0);
    const double lastMark = keying.back().end;
    std::vector<Mark> heldDown = keying;
    heldDown.push_back({lastMark + 0.06, 15.0});
    const std::pair<const char*, std::vector<Mark>> cases[] = {{"goes silent", keying},
                                                               {"holds its key down", heldDown}};
    for (const auto& [name, marks] : cases) {
        SCOPED_TRACE(name);
        const std::vector<float> x = band(rateHz, 15.0, {{900.0, 0.1, marks}}, 8);
        ToneFinder finder(rateHz, kLowHz, kHighHz);
        feed(finder, x, rateHz, [&](double seconds) {
            if (seconds > 3.5 && seconds < lastMark) {
                ASSERT_TRUE(finder.locked()) << "at " << seconds << " s";
                ASSERT_NEAR(finder.toneHz(), 900.0, 5.0) << "at " << seconds << " s";
            }
            if (seconds > lastMark + ToneFinder::kGoneSeconds + 0.3) {
                ASSERT_FALSE(finder.locked()) << "at " << seconds << " s";
            }
        });
    }
}

// A station that pauses is held for kGoneSeconds after its last mark, so that it is still
// there when it comes back after a few seconds.
TEST(ToneFinder, HoldsASilentStationForGoneSeconds)
{
    const double rateHz = 8000.0;
    const std::vector<Mark> marks = regularMarks(0.06, 0.06, 1.0, 5.0);
    const double lastMark = marks.back().end;
    const std::vector<float> x =
        band(rateHz, lastMark + ToneFinder::kGoneSeconds, {{900.0, 0.1, marks}}, 8);
    ToneFinder finder(rateHz, kLowHz, kHighHz);
    feed(finder, x, rateHz, [&](double seconds) {
        if (seconds > 3.5 && seconds < lastMark + ToneFinder::kGoneSeconds - 0.3) {
            ASSERT_TRUE(finder.locked())
                << "let go at " << seconds << " s, last mark at " << lastMark << " s";
        }
    });
}

} // namespace
