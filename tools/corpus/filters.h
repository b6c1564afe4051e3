#pragma once
// The filters the corpus's audio models share: second-order sections from the audio-filter
// cookbook, the white families' 300..2800 Hz noise band and a formant resonator. Each is a
// plain recursion in doubles, so a recording is the same on every machine.

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "corpus/scenarios.h"

namespace corpus {

// A second-order section, direct form I.
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double step(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    // The cookbook's low- and high-pass of this Q.
    static Biquad pass(double cornerHz, double q, double rateHz, bool high)
    {
        const double w = 2.0 * std::numbers::pi * cornerHz / rateHz;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad f;
        f.b0 = (high ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        f.b1 = (high ? -(1.0 + c) : (1.0 - c)) / a0;
        f.b2 = f.b0;
        f.a1 = -2.0 * c / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    }
    std::complex<double> response(double hz, double rateHz) const
    {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rateHz);
        return (b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
    }
};

// The white families' noise band, kNoiseLowHz..kNoiseHighHz: two Butterworth-Q high-pass and
// two low-pass sections (the Q is sqrt 2 / 2 so that 2 Q is sqrt 2 exactly).
class BandLimit {
public:
    explicit BandLimit(double rateHz)
        : sections_{Biquad::pass(kNoiseLowHz, std::numbers::sqrt2 / 2.0, rateHz, true),
                    Biquad::pass(kNoiseLowHz, std::numbers::sqrt2 / 2.0, rateHz, true),
                    Biquad::pass(kNoiseHighHz, std::numbers::sqrt2 / 2.0, rateHz, false),
                    Biquad::pass(kNoiseHighHz, std::numbers::sqrt2 / 2.0, rateHz, false)}
    {
    }
    double step(double x)
    {
        for (Biquad& f : sections_)
            x = f.step(x);
        return x;
    }

private:
    std::array<Biquad, 4> sections_;
};

// A two-pole resonator with unity gain at 0 Hz (a formant of a voice); set() may move it.
class Resonator {
public:
    Resonator() = default;
    Resonator(double centreHz, double bandwidthHz, double rateHz)
    {
        set(centreHz, bandwidthHz, rateHz);
    }
    void set(double centreHz, double bandwidthHz, double rateHz)
    {
        const double r = std::exp(-std::numbers::pi * bandwidthHz / rateHz);
        a1_ = 2.0 * r * std::cos(2.0 * std::numbers::pi * centreHz / rateHz);
        a2_ = -r * r;
        gain_ = 1.0 - a1_ - a2_;
    }
    double step(double x)
    {
        const double y = gain_ * x + a1_ * y1_ + a2_ * y2_;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    double a1_ = 0.0, a2_ = 0.0, gain_ = 1.0;
    double y1_ = 0.0, y2_ = 0.0;
};

} // namespace corpus
