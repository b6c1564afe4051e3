#include "radio/tone_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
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

// Noise with a flat spectrum from lowHz to highHz only (a receiver's IF filter), of the given
// RMS: many tones of random phases, 2 Hz apart.
std::vector<float> filteredNoise(double rateHz, double seconds, double lowHz, double highHz,
                                 double rms, uint32_t seed)
{
    std::vector<float> x(static_cast<size_t>(seconds * rateHz));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    const auto tones = static_cast<size_t>((highHz - lowHz) / 2.0);
    const double amplitude = rms * std::sqrt(2.0 / static_cast<double>(tones));
    for (size_t k = 0; k < tones; ++k) {
        const double w = 2.0 * std::numbers::pi * (lowHz + 2.0 * static_cast<double>(k)) / rateHz;
        const double p = phase(random);
        for (size_t n = 0; n < x.size(); ++n)
            x[n] += static_cast<float>(amplitude * std::cos(w * static_cast<double>(n) + p));
    }
    return x;
}

// The power of a key-down carrier of this amplitude.
double carrierPower(double amplitude)
{
    return amplitude * amplitude / 2.0;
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

// The key-down power of a carrier this many dB over the noise in 2500 Hz.
double amplitudeAt(double snrDb, double rateHz)
{
    return std::sqrt(2.0 * std::pow(10.0, snrDb / 10.0) * kNoiseRms * kNoiseRms * 2500.0 /
                     (rateHz / 2.0));
}

// A carrier too weak for two seconds of frames (-10 dB in 2500 Hz: its key-down frames average
// about 9 times the floor) is taken from the longer statistics within some seconds of its first
// mark and held through the rest of the text, word gaps too.
TEST(ToneFinder, TakesAndHoldsAWeakCarrier)
{
    const double startSeconds = 1.0;
    for (const auto& [rateHz, wpm] : {std::pair{8000.0, 18.0}, std::pair{48000.0, 25.0}}) {
        SCOPED_TRACE(std::to_string(wpm) + " WPM at " + std::to_string(rateHz) + " Hz");
        const std::vector<Mark> marks =
            morseMarks("CQ CQ DE TEST TEST K TNX FER CALL UR RST 599 599 QTH HERE NAME OP HW? K ",
                       wpm, startSeconds, 40.0);
        const std::vector<float> x =
            band(rateHz, 40.0, {{700.0, amplitudeAt(-10.0, rateHz), marks}}, 5);
        ToneFinder finder(rateHz, kLowHz, kHighHz);
        double takenAt = -1.0;
        size_t heldBlocks = 0;
        size_t blocks = 0;
        feed(finder, x, rateHz, [&](double seconds) {
            if (takenAt < 0.0 && finder.locked())
                takenAt = seconds;
            if (takenAt >= 0.0) {
                ++blocks;
                heldBlocks += finder.locked() && std::abs(finder.toneHz() - 700.0) < 10.0;
            }
        });
        ASSERT_GE(takenAt, startSeconds);
        EXPECT_LE(takenAt, startSeconds + 8.0);
        EXPECT_EQ(heldBlocks, blocks) << "taken at " << takenAt << " s";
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
        {"weak steady carrier", 8000.0, {{1000.0, amplitudeAt(-10.0, 8000.0), {}}}},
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

// Two stations starting together: the one that comes out best first need not be the stronger
// (here the weaker, 8 dB down, keys its first long element first); the stronger is held within
// a second of the first take, and then kept. Equal ones are not swapped.
TEST(ToneFinder, StationsStartingTogetherGiveTheStrongerOne)
{
    const double rateHz = 8000.0;
    for (const auto& [weakHz, weakAmplitude, heldHz] :
         {std::tuple{2200.0, 0.16, 700.0}, std::tuple{1600.0, 0.16, 700.0},
          std::tuple{2200.0, 0.4, 0.0}}) {
        const std::vector<float> x =
            band(rateHz, 6.0,
                 {{700.0, 0.4, morseMarks("CQ CQ DE W1AW W1AW K", 20.0, 0.0, 6.0)},
                  {weakHz, weakAmplitude, morseMarks("QRZ DE K1ABC K1ABC", 22.0, 0.0, 6.0)}},
                 3);
        ToneFinder finder(rateHz, kLowHz, kHighHz);
        double firstHz = 0.0;
        bool moved = false;
        feed(finder, x, rateHz, [&](double seconds) {
            if (!finder.locked())
                return;
            if (firstHz == 0.0)
                firstHz = finder.toneHz();
            moved = moved || (seconds > 3.0 && std::abs(finder.toneHz() - firstHz) > 50.0 &&
                              std::abs(finder.toneHz() - heldHz) > 50.0);
        });
        ASSERT_TRUE(finder.locked());
        if (heldHz > 0.0)
            EXPECT_NEAR(finder.toneHz(), heldHz, 5.0) << weakHz;
        else
            EXPECT_NEAR(finder.toneHz(), firstHz, 5.0) << "an equal station took the place";
        EXPECT_FALSE(moved) << weakHz;
    }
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

// A receiver's IF filter: noise only inside it, the rest of the band near digital silence. The
// carrier (20 dB over the noise in the filter) is taken at its pitch and held; the filter's
// noise alone is never taken.
TEST(ToneFinder, JudgesACarrierAgainstTheNoiseInsideAnIfFilter)
{
    const double rateHz = 8000.0;
    const double seconds = 16.0;
    const double amplitude = 0.1;
    const std::vector<Mark> marks = morseMarks("CQ CQ DE TEST TEST K ", 20.0, 1.0, seconds);
    for (const auto& [lowHz, highHz] : {std::pair{575.0, 825.0}, std::pair{450.0, 950.0}}) {
        for (const bool carrier : {true, false}) {
            SCOPED_TRACE(hz(lowHz) + " to " + hz(highHz) + (carrier ? ", carrier" : ", noise"));
            std::vector<float> x = filteredNoise(rateHz, seconds, lowHz, highHz,
                                                 std::sqrt(carrierPower(amplitude) / 100.0), 21);
            Noise quantisation(4);
            addNoise(x, 1e-5, quantisation);
            if (carrier)
                addTone(x, rateHz, 700.0, amplitude, envelope(marks, rateHz, seconds));
            ToneFinder finder(rateHz, kLowHz, kHighHz);
            feed(finder, x, rateHz, [&](double at) {
                if (!carrier) {
                    ASSERT_FALSE(finder.locked()) << "at " << at << " s, " << hz(finder.toneHz());
                } else if (at > 4.0 && at < marks.back().end) {
                    ASSERT_TRUE(finder.locked()) << "at " << at << " s";
                    ASSERT_NEAR(finder.toneHz(), 700.0, 5.0) << "at " << at << " s";
                }
            });
        }
    }
}

// A noiseless carrier (key up is digital silence) is keyed, not steady, at any speed: held from
// its first seconds to its last mark.
TEST(ToneFinder, HoldsANoiselessCarrierAtAnySpeed)
{
    const double rateHz = 8000.0;
    for (const double wpm : {18.0, 45.0}) {
        SCOPED_TRACE(std::to_string(wpm) + " WPM");
        const double seconds = 20.0;
        const std::vector<Mark> marks =
            morseMarks("CQ CQ DE TEST TEST 5NN 73 0TH09 K ", wpm, 0.5, seconds);
        std::vector<float> x(static_cast<size_t>(seconds * rateHz), 0.0f);
        addTone(x, rateHz, 700.0, 0.1, envelope(marks, rateHz, seconds));
        ToneFinder finder(rateHz, kLowHz, kHighHz);
        feed(finder, x, rateHz, [&](double at) {
            if (at > 3.0 && at < marks.back().end) {
                ASSERT_TRUE(finder.locked()) << "let go at " << at << " s";
                ASSERT_NEAR(finder.toneHz(), 700.0, 5.0) << "at " << at << " s";
            }
        });
    }
}

// Mains hum: harmonics of 50 Hz falling as 1/k up to 1 kHz, 10 dB over the carrier in all, the
// carrier between two of them, in noise 10 dB below it in 2500 Hz. The lines are steady and
// stronger than the carrier's neighbours: the carrier is still taken, and the comb alone is not.
TEST(ToneFinder, FindsACarrierBesideAHumComb)
{
    const double rateHz = 8000.0;
    const double seconds = 14.0;
    const double amplitude = 0.1;
    const std::vector<Mark> marks = morseMarks("CQ CQ DE TEST TEST K ", 20.0, 1.0, seconds);
    for (const bool carrier : {true, false}) {
        SCOPED_TRACE(carrier ? "carrier" : "hum alone");
        std::vector<float> x(static_cast<size_t>(seconds * rateHz), 0.0f);
        Noise noise(9);
        addNoise(x, std::sqrt(carrierPower(amplitude) / 10.0 * (rateHz / 2.0) / 2500.0), noise);
        double sum = 0.0;
        for (int k = 1; k <= 20; ++k)
            sum += 1.0 / (k * k);
        const double fundamental = std::sqrt(10.0 * amplitude * amplitude / sum);
        for (int k = 1; k <= 20; ++k) {
            std::vector<float> line(x.size(), 0.0f);
            addTone(line, rateHz, 50.0 * k, fundamental / k);
            for (size_t n = 0; n < x.size(); ++n)
                x[n] += line[(n + static_cast<size_t>(k) * 37) % x.size()];
        }
        if (carrier)
            addTone(x, rateHz, 725.0, amplitude, envelope(marks, rateHz, seconds));
        ToneFinder finder(rateHz, kLowHz, kHighHz);
        feed(finder, x, rateHz, [&](double at) {
            if (!carrier) {
                ASSERT_FALSE(finder.locked()) << "at " << at << " s, " << hz(finder.toneHz());
            } else if (at > 4.0 && at < marks.back().end) {
                ASSERT_TRUE(finder.locked()) << "at " << at << " s";
                ASSERT_NEAR(finder.toneHz(), 725.0, 5.0) << "at " << at << " s";
            }
        });
    }
}

// Static crashes, ten a second and 10 to 30 dB over the noise, on a carrier at about 0 dB in
// 2500 Hz: the carrier is held throughout,
// and its SNR reads as it does without them.
TEST(ToneFinder, CrashesNeitherLoseTheCarrierNorRaiseItsSnr)
{
    const double rateHz = 8000.0;
    const double seconds = 14.0;
    const std::vector<Mark> marks = morseMarks("CQ CQ DE TEST TEST K ", 20.0, 1.0, seconds);
    const auto snrDb = [&](bool crashes) {
        std::vector<float> x = band(rateHz, seconds, {{700.0, 0.1, marks}}, 12);
        if (crashes) {
            std::mt19937 random(5);
            std::exponential_distribution<double> gap(10.0);
            std::uniform_real_distribution<double> overDb(10.0, 30.0);
            Noise burst(6);
            for (double t = gap(random); t < seconds; t += gap(random)) {
                const double peak = kNoiseRms * std::pow(10.0, overDb(random) / 20.0);
                const auto from = static_cast<size_t>(t * rateHz);
                for (size_t n = from; n < std::min(x.size(), from + 120); ++n)
                    x[n] += static_cast<float>(
                        peak * std::exp(-static_cast<double>(n - from) / 40.0) * burst.next());
            }
        }
        ToneFinder finder(rateHz, kLowHz, kHighHz);
        feed(finder, x, rateHz, [&](double at) {
            if (at > 4.0 && at < marks.back().end) {
                ASSERT_TRUE(finder.locked()) << "at " << at << " s";
            }
        });
        return finder.snrDb();
    };
    const double clean = snrDb(false);
    EXPECT_NEAR(snrDb(true), clean, 4.0);
}

} // namespace
