#include "radio/real_fft.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "radio/lanes.h"

namespace radio {

namespace {
// Four floats (radio/lanes.h); eight for the longer stages, which AVX2 does in one step and any
// other machine as two of four.
using lanes::Lanes;
using lanes::load;
using lanes::store;
using WideLanes = float __attribute__((vector_size(32)));

// The lanes in reverse order (one shuffle; written in lanes, as clang has no __builtin_shuffle).
Lanes reversed(Lanes v)
{
    return Lanes{v[3], v[2], v[1], v[0]};
}
} // namespace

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
    // The twiddles of each stage side by side: for the stage of length L, e^(-2 pi j k / L)
    // for k < L / 2, starting at L / 2 - 1 (lengths 2, 4, 8, ...: offsets 0, 1, 3, ...).
    turnRe_.resize(half_ > 1 ? half_ - 1 : 0);
    turnIm_.resize(turnRe_.size());
    for (size_t length = 2; length <= half_; length *= 2)
        for (size_t k = 0; k < length / 2; ++k) {
            const double a =
                -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length);
            turnRe_[length / 2 - 1 + k] = static_cast<float>(std::cos(a));
            turnIm_[length / 2 - 1 + k] = static_cast<float>(std::sin(a));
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

// Made twice, for AVX2 and for any x86-64, the loader picking one by the processor; the same
// operations lane by lane, so the same result to the bit (no fused multiply-add, which AVX2
// does not bring). clang 14 leaves a member function made so undefined at link time: built by
// clang (the fuzz targets) it is made once. Elsewhere (the browser build) once too.
#if defined(__x86_64__) && !defined(__clang__)
#define MORSECARD_FFT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MORSECARD_FFT_CLONES
#endif
MORSECARD_FFT_CLONES void RealFft::forward(const float* in, float* re, float* im)
{
    float* zr = workRe_.data();
    float* zi = workIm_.data();
    // z[t] = x[2t] + j x[2t + 1], in bit-reversed order: place p holds z[reversed[p]] (the
    // reversal is its own inverse). With four or more, the first two stages (twiddles 1 and -j,
    // no products) are done on the way in, four places at a time.
    size_t first = 2;
    if (half_ >= 4) {
        first = 8;
        for (size_t p = 0; p < half_; p += 4) {
            const float* a = in + 2 * reversed_[p];
            const float* b = in + 2 * reversed_[p + 1];
            const float* c = in + 2 * reversed_[p + 2];
            const float* d = in + 2 * reversed_[p + 3];
            const float sr = a[0] + b[0], si = a[1] + b[1]; // the pairs' sums and differences
            const float dr = a[0] - b[0], di = a[1] - b[1];
            const float tr = c[0] + d[0], ti = c[1] + d[1];
            const float er = c[0] - d[0], ei = c[1] - d[1];
            zr[p] = sr + tr;
            zi[p] = si + ti;
            zr[p + 2] = sr - tr;
            zi[p + 2] = si - ti;
            // -j (er + j ei) = ei - j er
            zr[p + 1] = dr + ei;
            zi[p + 1] = di - er;
            zr[p + 3] = dr - ei;
            zi[p + 3] = di + er;
        }
    } else {
        for (size_t t = 0; t < half_; ++t) {
            zr[reversed_[t]] = in[2 * t];
            zi[reversed_[t]] = in[2 * t + 1];
        }
    }
    for (size_t length = first; length <= half_; length *= 2) {
        const size_t span = length / 2;
        const float* __restrict wr = turnRe_.data() + span - 1;
        const float* __restrict wi = turnIm_.data() + span - 1;
        for (size_t start = 0; start < half_; start += length) {
            float* __restrict ar = zr + start;
            float* __restrict ai = zi + start;
            float* __restrict br = zr + start + span;
            float* __restrict bi = zi + start + span;
            size_t j = 0;
            // Eight at a time, where the stage is long enough (loaded and stored in place: a
            // function returning eight floats would change its calling convention by machine).
            for (; j + 8 <= span; j += 8) {
                WideLanes wr8, wi8, br8, bi8, ar8, ai8;
                std::memcpy(&wr8, wr + j, sizeof wr8);
                std::memcpy(&wi8, wi + j, sizeof wi8);
                std::memcpy(&br8, br + j, sizeof br8);
                std::memcpy(&bi8, bi + j, sizeof bi8);
                std::memcpy(&ar8, ar + j, sizeof ar8);
                std::memcpy(&ai8, ai + j, sizeof ai8);
                const WideLanes tr = wr8 * br8 - wi8 * bi8;
                const WideLanes ti = wr8 * bi8 + wi8 * br8;
                const WideLanes lowR = ar8 - tr, lowI = ai8 - ti;
                const WideLanes highR = ar8 + tr, highI = ai8 + ti;
                std::memcpy(br + j, &lowR, sizeof lowR);
                std::memcpy(bi + j, &lowI, sizeof lowI);
                std::memcpy(ar + j, &highR, sizeof highR);
                std::memcpy(ai + j, &highI, sizeof highI);
            }
            // Four butterflies at a time (the compiler cannot see that a and b never overlap):
            // each lane computes what the loop below does, in the same order.
            for (; j + 4 <= span; j += 4) {
                const Lanes wr4 = load(wr + j), wi4 = load(wi + j);
                const Lanes br4 = load(br + j), bi4 = load(bi + j);
                const Lanes ar4 = load(ar + j), ai4 = load(ai + j);
                const Lanes tr = wr4 * br4 - wi4 * bi4;
                const Lanes ti = wr4 * bi4 + wi4 * br4;
                store(br + j, ar4 - tr);
                store(bi + j, ai4 - ti);
                store(ar + j, ar4 + tr);
                store(ai + j, ai4 + ti);
            }
            for (; j < span; ++j) {
                const float tr = wr[j] * br[j] - wi[j] * bi[j];
                const float ti = wr[j] * bi[j] + wi[j] * br[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] += tr;
                ai[j] += ti;
            }
        }
    }
    // X[k] = E[k] + e^(-2 pi j k / n) O[k], with E[k] = (Z[k] + conj Z[half - k]) / 2 and
    // O[k] = (Z[k] - conj Z[half - k]) / 2j, Z[half] being Z[0].
    // Four k at a time from 1 on (Z[half - k] read backwards), each lane as the loop below.
    size_t k = 1;
    for (; k + 4 <= half_; k += 4) {
        const Lanes ar = load(zr + k), ai = load(zi + k);
        const Lanes br = reversed(load(zr + half_ - k - 3)),
                    bi = reversed(load(zi + half_ - k - 3));
        const Lanes er = 0.5f * (ar + br);
        const Lanes ei = 0.5f * (ai - bi);
        const Lanes orr = 0.5f * (ai + bi);
        const Lanes oi = -0.5f * (ar - br);
        const Lanes wr = load(splitRe_.data() + k), wi = load(splitIm_.data() + k);
        store(re + k, er + wr * orr - wi * oi);
        store(im + k, ei + wr * oi + wi * orr);
    }
    // Then k = 0 and those the lanes left, up to half.
    for (size_t j = 0; j <= half_; j = j == 0 ? k : j + 1) {
        const size_t a = j == half_ ? 0 : j;
        const size_t b = j == 0 ? 0 : half_ - j;
        const float er = 0.5f * (zr[a] + zr[b]);
        const float ei = 0.5f * (zi[a] - zi[b]);
        const float orr = 0.5f * (zi[a] + zi[b]);
        const float oi = -0.5f * (zr[a] - zr[b]);
        re[j] = er + splitRe_[j] * orr - splitIm_[j] * oi;
        im[j] = ei + splitRe_[j] * oi + splitIm_[j] * orr;
    }
}

} // namespace radio
