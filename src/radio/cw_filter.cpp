#include "radio/cw_filter.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace radio {

namespace {
// The two sections of a fourth-order Butterworth low-pass: 1 / (2 cos(pi/8)) and
// 1 / (2 cos(3 pi/8)).
constexpr std::array<double, 2> kSectionQ = {0.54119610014619701, 1.3065629648763766};

inline double step(double x, const auto& s, auto& st)
{
    const double y = s.b0 * x + s.b1 * st.x1 + s.b2 * st.x2 - s.a1 * st.y1 - s.a2 * st.y2;
    st.x2 = st.x1;
    st.x1 = x;
    st.y2 = st.y1;
    st.y1 = y;
    return y;
}
} // namespace

CwFilter::CwFilter(double rateHz, double widthHz) : rateHz_(rateHz)
{
    setWidthHz(widthHz);
}

void CwFilter::setWidthHz(double widthHz)
{
    widthHz_ = widthHz;
    if (passesAll())
        return;
    // The corner is half the width: the band runs from -width/2 to +width/2 around the tone.
    const double w = 2.0 * std::numbers::pi * (widthHz / 2.0) / rateHz_;
    const double c = std::cos(w);
    for (size_t k = 0; k < sections_.size(); ++k) {
        const double alpha = std::sin(w) / (2.0 * kSectionQ[k]);
        const double a0 = 1.0 + alpha;
        Section& s = sections_[k];
        s.b0 = (1.0 - c) / 2.0 / a0;
        s.b1 = (1.0 - c) / a0;
        s.b2 = s.b0;
        s.a1 = -2.0 * c / a0;
        s.a2 = (1.0 - alpha) / a0;
    }
}

void CwFilter::reset()
{
    state_ = {};
}

void CwFilter::process(Iq* samples, size_t count)
{
    if (passesAll())
        return;
    for (size_t n = 0; n < count; ++n) {
        double i = step(step(samples[n].i, sections_[0], state_[0]), sections_[1], state_[1]);
        double q = step(step(samples[n].q, sections_[0], state_[2]), sections_[1], state_[3]);
        samples[n] = {static_cast<float>(i), static_cast<float>(q)};
    }
}

double CwFilter::responseAt(double offsetHz) const
{
    if (passesAll())
        return 1.0;
    const std::complex<double> z =
        std::polar(1.0, 2.0 * std::numbers::pi * std::abs(offsetHz) / rateHz_);
    std::complex<double> h = 1.0;
    for (const Section& s : sections_) {
        const std::complex<double> zi = 1.0 / z;
        h *= (s.b0 + s.b1 * zi + s.b2 * zi * zi) / (1.0 + s.a1 * zi + s.a2 * zi * zi);
    }
    return std::abs(h);
}

} // namespace radio
