#pragma once
// The CW filter: a low-pass on the complex baseband, so a band of widthHz centred on the tone
// (at 0 Hz) passes. Fourth-order Butterworth in two biquad sections per part (in-phase and
// quadrature), made by the bilinear transform: flat in the band, 24 dB per octave outside, so a
// station three widths away is about 60 dB down. A width of 0 passes everything.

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

    // The filter's gain (as a factor) at an offset from the tone, from its coefficients.
    double responseAt(double offsetHz) const;

private:
    struct Section {
        double b0, b1, b2, a1, a2;
    };
    struct State {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    double rateHz_;
    double widthHz_ = 0.0;
    std::array<Section, 2> sections_{};
    std::array<State, 4> state_{}; // section 0 and 1 of the in-phase part, then of quadrature
};

} // namespace radio
