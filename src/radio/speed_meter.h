#pragma once
// The sender's timing from the filtered, levelled envelope: the marks' and the spaces' lengths
// (key down above 0.55 of the set level, up below 0.45 of it), the recent marks parted into
// dots and dashes and the recent spaces into the gaps inside characters, between letters and
// between words, and the speed from the dot as PARIS has it: 1.2 / dot seconds words per
// minute.
//
// The dot is the mean of a dot and the gap after it, half of a dot's period: what the
// thresholds, the filter and the noise add to a mark they take from the space beside it, so
// the period keeps its length where either alone does not (a dot read from the marks alone
// is 10 to 15 % long at 0 dB), and a sender's weight leaves it alone too.

#include <array>
#include <cstddef>
#include <cstdint>

#include "radio/iq.h"

namespace radio {

// One kind of interval: its typical length (the median), its spread (a standard deviation
// from the middle half, so a few outliers do not widen it) and how many of the recent
// intervals are of the kind; count 0: none seen.
struct TimingCluster {
    double seconds = 0.0;
    double spreadSeconds = 0.0;
    uint32_t count = 0;
    friend bool operator==(const TimingCluster&, const TimingCluster&) = default;
};

struct SenderTiming {
    double wpm = 0.0; // 0 until enough marks have been seen
    // A hand's short dots: about one in fifty is shorter (a machine's: the dot, 1.2 / wpm).
    double shortDotSeconds = 0.0;
    TimingCluster dots, dashes;
    // Letter gaps as this sender sends them: about three dots, stretched by Farnsworth
    // spacing; word gaps about seven dots, or as stretched.
    TimingCluster elementGaps, letterGaps, wordGaps;
    friend bool operator==(const SenderTiming&, const SenderTiming&) = default;
};

class SpeedMeter {
public:
    // level: the key-down amplitude the level control holds.
    SpeedMeter(double rateHz, double level);

    void process(const Iq* samples, size_t count);
    void reset();

    // 0 until enough marks have been seen.
    double wpm() const { return timing_.wpm; }
    const SenderTiming& timing() const { return timing_; }

    static constexpr size_t kMarks = 24;
    // Spaces outnumber marks only a little, but word gaps are one in about fifteen of them:
    // 64 hold four or so.
    static constexpr size_t kSpaces = 64;

private:
    void addMark(double seconds);
    void addSpace(double seconds);
    void measureMarks();
    void measureSpaces();
    void updateSpeed();
    double dotMarkSeconds() const;

    double rateHz_;
    double onPower_, offPower_; // squared thresholds
    bool down_ = false;
    uint64_t length_ = 0; // samples of the current mark or space
    std::array<double, kMarks> marks_{};
    size_t markCount_ = 0;
    std::array<double, kMarks> sortedMarks_{}; // the same, in order
    std::array<double, kSpaces> spaces_{};     // their logarithms
    std::array<double, kSpaces> sortedSpaces_{};
    size_t spaceCount_ = 0;
    SenderTiming timing_;
};

} // namespace radio
