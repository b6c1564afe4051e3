#include "radio/cw_filter.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace radio {

CwFilter::CwFilter(double rateHz, double widthHz) : rateHz_(rateHz)
{
    setWidthHz(widthHz);
}

void CwFilter::setWidthHz(double widthHz)
{
    widthHz_ = widthHz;
    if (passesAll())
        return;
    // n equal sections with corner c are 3 dB down at c sqrt(2^(1/n) - 1); the band's edge,
    // width / 2 from the tone, is put there.
    cornerHz_ = (widthHz / 2.0) / std::sqrt(std::pow(2.0, 1.0 / kSections) - 1.0);
    weight_ = 1.0 - std::exp(-2.0 * std::numbers::pi * cornerHz_ / rateHz_);
}

void CwFilter::reset()
{
    state_ = {};
}

void CwFilter::process(Iq* samples, size_t count)
{
    if (passesAll())
        return;
    const double a = weight_;
    for (size_t n = 0; n < count; ++n) {
        double i = samples[n].i;
        double q = samples[n].q;
        for (auto& s : state_) {
            s[0] += (i - s[0]) * a;
            s[1] += (q - s[1]) * a;
            i = s[0];
            q = s[1];
        }
        samples[n] = {static_cast<float>(i), static_cast<float>(q)};
    }
}

double CwFilter::responseAt(double offsetHz) const
{
    if (passesAll())
        return 1.0;
    // One section: a / (1 - (1 - a) z^-1).
    const std::complex<double> zi = std::polar(1.0, -2.0 * std::numbers::pi * offsetHz / rateHz_);
    const double section = std::abs(weight_ / (1.0 - (1.0 - weight_) * zi));
    return std::pow(section, static_cast<double>(kSections));
}

} // namespace radio
