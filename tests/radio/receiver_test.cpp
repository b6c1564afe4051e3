#include "radio/receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "signals.h"

namespace {

using radio::Receiver;
using radio::ReceiverSettings;
using radio::TuneMode;
using namespace radiotest;

constexpr double kInputRateHz = 8000.0;
constexpr double kBlockSeconds = 0.02; // what the host pushes at a time

ReceiverSettings tuned(TuneMode mode, double toneHz = 0.0)
{
    ReceiverSettings settings;
    settings.tune = mode;
    settings.toneHz = toneHz;
    return settings;
}

// The card's samples for x, pushed a block at a time and taken as they become available;
// then end() and what it releases, when ending.
std::vector<uint8_t> receive(Receiver& receiver, const std::vector<float>& x, bool ending)
{
    receiver.setCardRateHz(kCardRateHz);
    receiver.setTargetHz(kCardTargetHz);
    std::vector<uint8_t> out;
    const auto take = [&] {
        std::vector<uint8_t> part(receiver.available());
        part.resize(receiver.produce(part.data(), part.size()));
        out.insert(out.end(), part.begin(), part.end());
    };
    const auto block = static_cast<size_t>(kBlockSeconds * kInputRateHz);
    for (size_t at = 0; at < x.size(); at += block) {
        receiver.push(x.data() + at, std::min(block, x.size() - at));
        take();
    }
    if (ending) {
        receiver.end();
        take();
    }
    return out;
}

// The longest run of card samples whose 5 ms peak stays above half the loudest: the longest
// key-down stretch.
std::pair<size_t, size_t> longestMark(const std::vector<uint8_t>& bytes)
{
    const auto window = static_cast<size_t>(0.005 * kCardRateHz);
    std::vector<int> peak(bytes.size() / window);
    for (size_t w = 0; w < peak.size(); ++w)
        for (size_t n = w * window; n < (w + 1) * window; ++n)
            peak[w] = std::max(peak[w], std::abs(static_cast<int>(bytes[n]) - 128));
    const int loudest = *std::max_element(peak.begin(), peak.end());
    size_t bestFrom = 0, bestLength = 0;
    for (size_t w = 0; w < peak.size();) {
        size_t end = w;
        while (end < peak.size() && 2 * peak[end] > loudest)
            ++end;
        if (end - w > bestLength) {
            bestLength = end - w;
            bestFrom = w;
        }
        w = end + 1;
    }
    return {bestFrom * window, (bestFrom + bestLength) * window};
}

// A 700 Hz keyed tone at 8000 Hz in a little noise reaches the card on the signal rows'
// centre at the card's rate, at about the level the receiver holds: found by the finder, fixed
// by the operator, or (tuning off) left where it already is.
TEST(Receiver, PutsTheToneOnTheSignalRows)
{
    struct Case {
        const char* name;
        ReceiverSettings settings;
        double inputHz;
    };
    const Case cases[] = {
        {"tuned automatically", tuned(TuneMode::Auto), 700.0},
        {"tuned by hand", tuned(TuneMode::Fixed, 700.0), 700.0},
        {"not tuned, already on the rows", tuned(TuneMode::Off), kCardTargetHz},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double seconds = 10.0;
        std::vector<float> x(static_cast<size_t>(seconds * kInputRateHz));
        Noise noise(3);
        addNoise(x, 0.01, noise);
        addTone(
            x, kInputRateHz, c.inputHz, 0.3,
            envelope(morseMarks("CQ DE TEST K ", 15.0, 0.5, seconds - 0.5), kInputRateHz, seconds));
        Receiver receiver(kInputRateHz, c.settings);
        const std::vector<uint8_t> bytes = receive(receiver, x, true);
        EXPECT_FALSE(receiver.status().squelched);

        // The middle of the longest mark in the second half, where the receiver has settled.
        const std::vector<uint8_t> late(
            bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), bytes.end());
        const auto [from, to] = longestMark(late);
        ASSERT_GT(to - from, static_cast<size_t>(0.15 * kCardRateHz)) << "a dash is 240 ms";
        std::vector<float> mark;
        for (size_t n = from + (to - from) / 6; n < to - (to - from) / 6; ++n)
            mark.push_back((static_cast<float>(late[n]) - 128.0f) / 128.0f);
        const double strongest = strongestHz(mark, kCardRateHz, 300.0, 2400.0);
        EXPECT_NEAR(strongest, kCardTargetHz, 2.0);
        const double amplitude =
            2.0 * std::abs(dftAt(mark.data(), mark.size(), strongest, kCardRateHz));
        EXPECT_NEAR(amplitude, Receiver::kTargetLevel, 0.1 * Receiver::kTargetLevel);
    }
}

// Tuned by hand beside a station 20 dB stronger 60 Hz away, hard-keyed at 28 WPM: the filter
// learns of it from the finder and keeps within a third of its distance, and the card hears the
// wanted station's slow keying alone (half-second marks every two seconds), not the other's
// key edges splashed over the band as dots.
TEST(Receiver, TunedBesideAStrongerStationHearsOnlyTheWantedOne)
{
    const double seconds = 14.0;
    std::vector<float> x(static_cast<size_t>(seconds * kInputRateHz));
    Noise noise(5);
    addNoise(x, 0.001, noise);
    const std::vector<Mark> wanted = regularMarks(0.5, 1.5, 0.5, seconds - 0.5);
    addTone(x, kInputRateHz, 700.0, 0.03, envelope(wanted, kInputRateHz, seconds));
    addTone(x, kInputRateHz, 760.0, 0.3,
            envelope(morseMarks("CQ DE PARIS 5NN TEST ", 28.0, 0.3, seconds - 0.3), kInputRateHz,
                     seconds, 0.0005));
    Receiver receiver(kInputRateHz, tuned(TuneMode::Fixed, 700.0));
    const std::vector<uint8_t> bytes = receive(receiver, x, true);
    const double filterHz = receiver.status().filterHz;
    EXPECT_GT(filterHz, 0.0);
    EXPECT_LE(filterHz, 60.0 / 3.0);

    // The marks (5 ms peaks over half the loudest, runs of them; gaps under 50 ms do not part
    // them) in the last eight seconds: the wanted station's four.
    const auto window = static_cast<size_t>(0.005 * kCardRateHz);
    const size_t from = bytes.size() - static_cast<size_t>(8.0 * kCardRateHz);
    std::vector<int> peak;
    for (size_t n = from; n + window <= bytes.size(); n += window) {
        int p = 0;
        for (size_t k = n; k < n + window; ++k)
            p = std::max(p, std::abs(static_cast<int>(bytes[k]) - 128));
        peak.push_back(p);
    }
    const int loudest = *std::max_element(peak.begin(), peak.end());
    size_t marks = 0;
    size_t quiet = 10;
    for (const int p : peak) {
        if (2 * p > loudest) {
            marks += quiet >= 10 ? 1u : 0u;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    EXPECT_EQ(marks, 4u);
}

// Noise alone, at any level, never opens the squelch: the card hears exact silence.
TEST(Receiver, SquelchGivesSilenceForNoise)
{
    for (double rms : {0.001, 0.05, 0.3}) {
        SCOPED_TRACE("noise of RMS " + std::to_string(rms));
        std::vector<float> x(static_cast<size_t>(20.0 * kInputRateHz));
        Noise noise(21);
        addNoise(x, rms, noise);
        Receiver receiver(kInputRateHz, tuned(TuneMode::Auto));
        const std::vector<uint8_t> bytes = receive(receiver, x, true);
        ASSERT_GT(bytes.size(), static_cast<size_t>(19.0 * kCardRateHz));
        const auto loud =
            std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 128; });
        EXPECT_EQ(loud, bytes.end()) << "card sample " << (loud - bytes.begin()) << " is "
                                     << (loud == bytes.end() ? 128 : *loud);
        EXPECT_TRUE(receiver.status().squelched);
    }
}

// The card hears as long as the input lasts: while it comes, less by the look-ahead; after
// end(), all of it and the silence that brings out what the level control and the filter
// hold, within a block.
TEST(Receiver, EndReleasesWhatIsHeldBack)
{
    const double seconds = 3.3;
    std::vector<float> x(static_cast<size_t>(seconds * kInputRateHz));
    Noise noise(2);
    addNoise(x, 0.01, noise);
    addTone(x, kInputRateHz, 700.0, 0.3,
            envelope(morseMarks("TEST ", 20.0, 0.3, seconds), kInputRateHz, seconds));
    const double block = kBlockSeconds * kCardRateHz;
    for (TuneMode mode : {TuneMode::Auto, TuneMode::Fixed}) {
        SCOPED_TRACE(mode == TuneMode::Auto ? "tuned automatically" : "tuned by hand");
        Receiver streaming(kInputRateHz, tuned(mode, 700.0));
        const double running = static_cast<double>(receive(streaming, x, false).size());
        EXPECT_NEAR(running, (seconds - streaming.lookAheadSeconds()) * kCardRateHz, block);

        Receiver ended(kInputRateHz, tuned(mode, 700.0));
        const double all = static_cast<double>(receive(ended, x, true).size());
        EXPECT_NEAR(all, (seconds + ended.endSilenceSeconds()) * kCardRateHz, block);
    }
}

// A transmission that ends just before the input does is heard to its last mark once end()
// has released what the receiver holds back.
TEST(Receiver, EndReleasesTheLastMark)
{
    const double seconds = 4.0;
    std::vector<float> x(static_cast<size_t>(seconds * kInputRateHz));
    Noise noise(2);
    addNoise(x, 0.01, noise);
    const std::vector<Mark> marks = morseMarks("TEST ", 20.0, 0.3, seconds - 0.1);
    addTone(x, kInputRateHz, 700.0, 0.3, envelope(marks, kInputRateHz, seconds));
    for (TuneMode mode : {TuneMode::Auto, TuneMode::Fixed}) {
        SCOPED_TRACE(mode == TuneMode::Auto ? "tuned automatically" : "tuned by hand");
        Receiver receiver(kInputRateHz, tuned(mode, 700.0));
        const std::vector<uint8_t> bytes = receive(receiver, x, true);
        // The last mark's middle, as far into the card's samples as into the input and the
        // level control's look-ahead.
        const Mark& last = marks.back();
        const double delay = radio::LevelControl::kLookAheadSeconds;
        const auto from = static_cast<size_t>((last.start + delay + 0.01) * kCardRateHz);
        const auto to =
            std::min(bytes.size(), static_cast<size_t>((last.end + delay - 0.01) * kCardRateHz));
        ASSERT_LT(from, to);
        int loudest = 0;
        for (size_t n = from; n < to; ++n)
            loudest = std::max(loudest, std::abs(static_cast<int>(bytes[n]) - 128));
        EXPECT_GT(loudest, 64) << "the last mark, " << last.start << " to " << last.end << " s";
    }
}

// After a station's last mark a receiver's AGC lifts the noise in its IF filter near the
// carrier's level, which the card would read as dots: from a few tenths of a second after the
// mark the card hears exact silence. A pause longer than the look-ahead is silent too, and the
// marks after it are heard at the level held before it.
TEST(Receiver, PausesAfterTheLastMark)
{
    const double seconds = 12.0;
    const double stopSeconds = 5.0;   // the first part's marks end before this
    const double resumeSeconds = 8.5; // the second part starts here
    const double kPauseAfterSeconds = 0.3;
    // Noise through a 250 Hz filter at the tone, as strong as the carrier in key-up after the
    // first part (a two-pole band-pass, Q 2.8).
    const double w = kTwoPi * 700.0 / kInputRateHz;
    const double alpha = std::sin(w) / (2.0 * 2.8);
    const double a0 = 1.0 + alpha;
    for (double liftedRms : {0.0, 0.2}) {
        SCOPED_TRACE("IF noise of RMS " + std::to_string(liftedRms) + " after the marks");
        std::vector<float> x(static_cast<size_t>(seconds * kInputRateHz));
        Noise noise(5);
        addNoise(x, 0.01, noise);
        std::vector<Mark> marks = morseMarks("PARIS ", 20.0, 0.3, stopSeconds);
        const double lastEnd = marks.back().end;
        const std::vector<Mark> later = morseMarks("TEST", 20.0, resumeSeconds, seconds - 1.0);
        const double nextStart = later.front().start;
        std::vector<float> band(x.size());
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (float& v : band) {
            const double in = noise.next();
            const double y =
                (alpha * in - alpha * x2 + 2.0 * std::cos(w) * y1 - (1.0 - alpha) * y2) / a0;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = y;
            v = static_cast<float>(y);
        }
        double power = 0.0;
        for (float v : band)
            power += static_cast<double>(v) * v;
        const double scale = liftedRms / std::sqrt(power / static_cast<double>(band.size()));
        for (size_t n = 0; n < x.size(); ++n) {
            const double t = static_cast<double>(n) / kInputRateHz;
            if (t > lastEnd + 0.05 && t < nextStart - 0.05)
                x[n] += static_cast<float>(scale * band[n]);
        }
        marks.insert(marks.end(), later.begin(), later.end());
        addTone(x, kInputRateHz, 700.0, 0.3, envelope(marks, kInputRateHz, seconds));
        Receiver receiver(kInputRateHz, tuned(TuneMode::Auto));
        const std::vector<uint8_t> bytes = receive(receiver, x, true);
        const double delay = receiver.pathDelaySeconds();
        const double ahead = receiver.lookAheadSeconds();
        const auto from =
            static_cast<size_t>((lastEnd + delay + kPauseAfterSeconds + 0.1) * kCardRateHz);
        const auto to = static_cast<size_t>((nextStart + delay - ahead - 0.1) * kCardRateHz);
        ASSERT_LT(to, bytes.size());
        const auto loud = std::find_if(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(to),
                                       [](uint8_t b) { return b != 128; });
        EXPECT_EQ(loud, bytes.begin() + static_cast<std::ptrdiff_t>(to))
            << "card sample at " << static_cast<double>(loud - bytes.begin()) / kCardRateHz
            << " s is " << static_cast<int>(*loud);
        // The last mark before the pause and the first after it, at full level.
        for (const Mark& m : {marks[marks.size() - later.size() - 1], later.front()}) {
            const auto a = static_cast<size_t>((m.start + delay + 0.01) * kCardRateHz);
            const auto b = static_cast<size_t>((m.end + delay - 0.01) * kCardRateHz);
            int loudest = 0;
            for (size_t n = a; n < b; ++n)
                loudest = std::max(loudest, std::abs(static_cast<int>(bytes[n]) - 128));
            EXPECT_GT(loudest, 64) << "the mark from " << m.start << " to " << m.end << " s";
        }
    }
}

} // namespace
