#include "radio/real_fft.h"

#include <cmath>
#include <numbers>

namespace radio {

RealFft::RealFft(size_t n) : n_(n), half_(n / 2)
{
    size_t bits = 0;
    while ((size_t{1} << bits) < half_)
        ++bits;
    reversed_.resize(half_);
    for (size_t i = 0; i < half_; ++i) {
        size_t r = 0;
        for (size_t b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        reversed_[i] = r;
    }
    turnRe_.resize(half_ / 2);
    turnIm_.resize(half_ / 2);
    for (size_t k = 0; k < half_ / 2; ++k) {
        const double a =
            -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(half_);
        turnRe_[k] = static_cast<float>(std::cos(a));
        turnIm_[k] = static_cast<float>(std::sin(a));
    }
    splitRe_.resize(half_ + 1);
    splitIm_.resize(half_ + 1);
    for (size_t k = 0; k <= half_; ++k) {
        const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n_);
        splitRe_[k] = static_cast<float>(std::cos(a));
        splitIm_[k] = static_cast<float>(std::sin(a));
    }
    workRe_.resize(half_);
    workIm_.resize(half_);
}

void RealFft::forward(const float* in, float* re, float* im)
{
    float* zr = workRe_.data();
    float* zi = workIm_.data();
    // z[t] = x[2t] + j x[2t + 1], in bit-reversed order.
    for (size_t t = 0; t < half_; ++t) {
        zr[reversed_[t]] = in[2 * t];
        zi[reversed_[t]] = in[2 * t + 1];
    }
    for (size_t length = 2; length <= half_; length *= 2) {
        const size_t step = half_ / length;
        const size_t span = length / 2;
        for (size_t start = 0; start < half_; start += length) {
            for (size_t j = 0; j < span; ++j) {
                const float wr = turnRe_[j * step];
                const float wi = turnIm_[j * step];
                const size_t a = start + j;
                const size_t b = a + span;
                const float tr = wr * zr[b] - wi * zi[b];
                const float ti = wr * zi[b] + wi * zr[b];
                zr[b] = zr[a] - tr;
                zi[b] = zi[a] - ti;
                zr[a] += tr;
                zi[a] += ti;
            }
        }
    }
    // X[k] = E[k] + e^(-2 pi j k / n) O[k], with E[k] = (Z[k] + conj Z[half - k]) / 2 and
    // O[k] = (Z[k] - conj Z[half - k]) / 2j, Z[half] being Z[0].
    for (size_t k = 0; k <= half_; ++k) {
        const size_t a = k == half_ ? 0 : k;
        const size_t b = k == 0 ? 0 : half_ - k;
        const float er = 0.5f * (zr[a] + zr[b]);
        const float ei = 0.5f * (zi[a] - zi[b]);
        const float orr = 0.5f * (zi[a] + zi[b]);
        const float oi = -0.5f * (zr[a] - zr[b]);
        re[k] = er + splitRe_[k] * orr - splitIm_[k] * oi;
        im[k] = ei + splitRe_[k] * oi + splitIm_[k] * orr;
    }
}

} // namespace radio
