#pragma once
// The CW filter: a low-pass on the complex baseband, so a band of widthHz centred on the tone
// (at 0 Hz) passes. Four equal one-pole sections in cascade: no overshoot and no ringing, so a
// keyed carrier's marks and spaces keep their lengths through it, and the skirts fall at 80 dB
// per decade: a station 150 Hz away from a 30 Hz filter is about 50 dB down, one 300 Hz away
// about 75 dB. A width of 0 passes everything.

#include <array>
#include <cstddef>

#include "radio/iq.h"

namespace radio {

class CwFilter {
public:
    CwFilter(double rateHz, double widthHz);

    // A new width keeps the filter's state, so the signal goes on without a gap.
    void setWidthHz(double widthHz);
    double widthHz() const { return widthHz_; }
    bool passesAll() const { return widthHz_ <= 0.0; }

    void process(Iq* samples, size_t count);
    void reset();

    // The filter's gain (as a factor) at an offset from the tone, from its coefficient.
    double responseAt(double offsetHz) const;

    static constexpr size_t kSections = 4;

private:
    double rateHz_;
    double widthHz_ = 0.0;
    double weight_ = 1.0;   // of the input in each section, per sample
    double cornerHz_ = 0.0; // of each section
    std::array<std::array<double, 2>, kSections> state_{}; // in-phase, quadrature
};

} // namespace radio
