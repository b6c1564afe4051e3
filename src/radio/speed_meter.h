#pragma once
// The sender's speed from the filtered, levelled envelope: the marks' lengths (above half the
// set level, until below 0.3 of it), the shortest cluster of the recent ones taken as the dots,
// and the speed 1.2 / dot seconds words per minute.

#include <array>
#include <cstddef>
#include <cstdint>

#include "radio/iq.h"

namespace radio {

class SpeedMeter {
public:
    // level: the key-down amplitude the level control holds.
    SpeedMeter(double rateHz, double level);

    void process(const Iq* samples, size_t count);
    void reset();

    // 0 until enough marks have been seen.
    double wpm() const { return wpm_; }

private:
    void addMark(double seconds);

    double rateHz_;
    double onPower_, offPower_; // squared thresholds
    bool down_ = false;
    uint64_t length_ = 0; // samples of the current mark
    static constexpr size_t kMarks = 24;
    std::array<double, kMarks> marks_{};
    size_t markCount_ = 0;
    double wpm_ = 0.0;
};

} // namespace radio
