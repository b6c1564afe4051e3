#include "radio/speed_meter.h"

#include <algorithm>
#include <cmath>

namespace radio {

namespace {
constexpr double kOnFraction = 0.55;
constexpr double kOffFraction = 0.45;
// Shorter marks are noise; longer ones are a tuning carrier, not keying.
constexpr double kShortestMarkSeconds = 0.02;
constexpr double kLongestMarkSeconds = 1.0;
// Marks needed before a speed is given: with fewer a slow sender is read sooner, and the first
// characters at 12 WPM begin to suffer (6: 0.1 % of them, 5: 0.8 %).
constexpr size_t kMarksForSpeed = 6;
constexpr double kWpmDotSeconds = 1.2;
} // namespace

SpeedMeter::SpeedMeter(double rateHz, double level)
    : rateHz_(rateHz), onPower_(kOnFraction * kOnFraction * level * level),
      offPower_(kOffFraction * kOffFraction * level * level)
{
}

void SpeedMeter::reset()
{
    down_ = false;
    length_ = 0;
    markCount_ = 0;
    wpm_ = 0.0;
}

void SpeedMeter::process(const Iq* samples, size_t count)
{
    for (size_t n = 0; n < count; ++n) {
        const float p = power(samples[n]);
        if (down_) {
            ++length_;
            if (p < offPower_) {
                down_ = false;
                addMark(static_cast<double>(length_) / rateHz_);
            }
        } else if (p > onPower_) {
            down_ = true;
            length_ = 0;
        }
    }
}

void SpeedMeter::addMark(double seconds)
{
    if (seconds < kShortestMarkSeconds || seconds > kLongestMarkSeconds)
        return;
    marks_[markCount_ % kMarks] = seconds;
    ++markCount_;
    if (markCount_ < kMarksForSpeed)
        return;
    // Two clusters, dots and dashes: split at the midpoint of the two means until it settles.
    std::array<double, kMarks> sorted = marks_;
    const size_t n = std::min(markCount_, kMarks);
    std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
    double shortMean = sorted[0];
    double longMean = sorted[n - 1];
    for (int round = 0; round < 8; ++round) {
        const double split = (shortMean + longMean) / 2.0;
        double s = 0.0, l = 0.0;
        size_t ns = 0, nl = 0;
        for (size_t k = 0; k < n; ++k) {
            if (sorted[k] < split) {
                s += sorted[k];
                ++ns;
            } else {
                l += sorted[k];
                ++nl;
            }
        }
        if (ns == 0 || nl == 0)
            break;
        shortMean = s / static_cast<double>(ns);
        longMean = l / static_cast<double>(nl);
    }
    // Marks all of one kind: dots if they are short for any speed, else dashes.
    double dot = shortMean;
    if (longMean < 2.0 * shortMean)
        dot = wpm_ > 0.0 && std::abs(kWpmDotSeconds / wpm_ - dot / 3.0) <
                                std::abs(kWpmDotSeconds / wpm_ - dot)
                  ? dot / 3.0
                  : dot;
    wpm_ = kWpmDotSeconds / dot;
}

} // namespace radio
