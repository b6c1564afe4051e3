#include "radio/triangle_decimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace radio {
namespace {
// Four lanes of four floats (the vector width every x86-64 has) in independent sums, added
// pairwise at the end, then the last few one by one: always in this order, so the result does
// not depend on the machine.
using Lanes = float __attribute__((vector_size(16)));

// Always inlined, so that the AVX2 code below gets them in its own encoding: a call from there
// to code built for any x86-64 with the vectors' upper halves in use made its last few outputs
// cost more than its eight-wide ones saved (17 against 13 us a second in the host's pieces).
#define MORSECARD_INLINE inline __attribute__((always_inline))

MORSECARD_INLINE Lanes load(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

MORSECARD_INLINE float dotProduct(const float* a, const float* b, size_t n)
{
    Lanes sum{};
    size_t k = 0;
    for (; k + 4 <= n; k += 4)
        sum += load(a + k) * load(b + k);
    float y = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    for (; k < n; ++k)
        y += a[k] * b[k];
    return y;
}

// The same for a length known when compiling, unrolled, for the filters of the usual rates;
// over outputs step input samples apart, four at a time. Each output's lanes are summed as
// above, and then the four outputs' sums are transposed, so that the pairwise sums and the
// last few products of all four are made in one vector each: the same operations in the same
// order for each output.
template <size_t N>
MORSECARD_INLINE void filterOutputsBody(const float* h, const float* x, size_t step, size_t count,
                                        float* y)
{
    size_t o = 0;
    for (; o + 4 <= count; o += 4, x += 4 * step) {
        Lanes s[4] = {};
        for (size_t j = 0; j < 4; ++j)
            for (size_t k = 0; k + 4 <= N; k += 4)
                s[j] += load(x + j * step + k) * load(h + k);
        const Lanes low01 = __builtin_shufflevector(s[0], s[1], 0, 4, 1, 5);
        const Lanes low23 = __builtin_shufflevector(s[2], s[3], 0, 4, 1, 5);
        const Lanes high01 = __builtin_shufflevector(s[0], s[1], 2, 6, 3, 7);
        const Lanes high23 = __builtin_shufflevector(s[2], s[3], 2, 6, 3, 7);
        const Lanes lane0 = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
        const Lanes lane1 = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
        const Lanes lane2 = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
        const Lanes lane3 = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
        Lanes sum = (lane0 + lane1) + (lane2 + lane3);
        constexpr size_t kWhole = N / 4 * 4;
        if (N - kWhole == 3 && o + 4 < count) {
            // The last three taps of each output from one load of four (the fourth lies within
            // the next output's taps), transposed: the same products as below.
            const Lanes r0 = load(x + kWhole);
            const Lanes r1 = load(x + step + kWhole);
            const Lanes r2 = load(x + 2 * step + kWhole);
            const Lanes r3 = load(x + 3 * step + kWhole);
            const Lanes first01 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
            const Lanes first23 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
            const Lanes last01 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
            const Lanes last23 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
            sum += __builtin_shufflevector(first01, first23, 0, 1, 4, 5) * h[kWhole];
            sum += __builtin_shufflevector(first01, first23, 2, 3, 6, 7) * h[kWhole + 1];
            sum += __builtin_shufflevector(last01, last23, 0, 1, 4, 5) * h[kWhole + 2];
        } else {
            for (size_t k = kWhole; k < N; ++k) {
                const Lanes taps = {x[k], x[step + k], x[2 * step + k], x[3 * step + k]};
                sum += taps * h[k];
            }
        }
        std::memcpy(y + o, &sum, sizeof sum);
    }
    for (; o < count; ++o, x += step)
        y[o] = dotProduct(h, x, N);
}

// The filters have odd lengths (2 factor - 1); none for the shortest (a factor of 2 or less),
// which have no whole lane.
template <size_t N>
void filterOutputsOf(const float* h, const float* x, size_t step, size_t count, float* y)
{
    filterOutputsBody<N>(h, x, step, count, y);
}

#if defined(__x86_64__)
// filterOutputsOf<N> for eight outputs at a time with AVX2: outputs o..o+3 in the low half of
// each vector of eight and o+4..o+7 in the high half, every operation acting within its half
// (the shuffles too), so each output gets the same products and sums in the same order as
// there: no fused multiply-add, which AVX2 does not bring. About 1.4 times as fast at 48 kHz.
using Lanes8 = float __attribute__((vector_size(32)));

__attribute__((target("avx2"))) inline Lanes8 pair(const float* low, const float* high)
{
    return Lanes8(
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1));
}

template <size_t N>
__attribute__((target("avx2"))) void filterOutputsAvx2(const float* h, const float* x, size_t step,
                                                       size_t count, float* y)
{
    size_t o = 0;
    for (; o + 8 <= count; o += 8, x += 8 * step) {
        Lanes8 s[4] = {};
        for (size_t j = 0; j < 4; ++j)
            for (size_t k = 0; k + 4 <= N; k += 4)
                s[j] += pair(x + j * step + k, x + (j + 4) * step + k) * pair(h + k, h + k);
        const Lanes8 low01 = __builtin_shufflevector(s[0], s[1], 0, 8, 1, 9, 4, 12, 5, 13);
        const Lanes8 low23 = __builtin_shufflevector(s[2], s[3], 0, 8, 1, 9, 4, 12, 5, 13);
        const Lanes8 high01 = __builtin_shufflevector(s[0], s[1], 2, 10, 3, 11, 6, 14, 7, 15);
        const Lanes8 high23 = __builtin_shufflevector(s[2], s[3], 2, 10, 3, 11, 6, 14, 7, 15);
        const Lanes8 lane0 = __builtin_shufflevector(low01, low23, 0, 1, 8, 9, 4, 5, 12, 13);
        const Lanes8 lane1 = __builtin_shufflevector(low01, low23, 2, 3, 10, 11, 6, 7, 14, 15);
        const Lanes8 lane2 = __builtin_shufflevector(high01, high23, 0, 1, 8, 9, 4, 5, 12, 13);
        const Lanes8 lane3 = __builtin_shufflevector(high01, high23, 2, 3, 10, 11, 6, 7, 14, 15);
        Lanes8 sum = (lane0 + lane1) + (lane2 + lane3);
        constexpr size_t kWhole = N / 4 * 4;
        if (N - kWhole == 3 && o + 8 < count) {
            const Lanes8 r0 = pair(x + kWhole, x + 4 * step + kWhole);
            const Lanes8 r1 = pair(x + step + kWhole, x + 5 * step + kWhole);
            const Lanes8 r2 = pair(x + 2 * step + kWhole, x + 6 * step + kWhole);
            const Lanes8 r3 = pair(x + 3 * step + kWhole, x + 7 * step + kWhole);
            const Lanes8 first01 = __builtin_shufflevector(r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
            const Lanes8 first23 = __builtin_shufflevector(r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
            const Lanes8 last01 = __builtin_shufflevector(r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
            const Lanes8 last23 = __builtin_shufflevector(r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
            sum += __builtin_shufflevector(first01, first23, 0, 1, 8, 9, 4, 5, 12, 13) * h[kWhole];
            sum += __builtin_shufflevector(first01, first23, 2, 3, 10, 11, 6, 7, 14, 15) *
                   h[kWhole + 1];
            sum +=
                __builtin_shufflevector(last01, last23, 0, 1, 8, 9, 4, 5, 12, 13) * h[kWhole + 2];
        } else {
            for (size_t k = kWhole; k < N; ++k) {
                const Lanes8 taps = {x[k],
                                     x[step + k],
                                     x[2 * step + k],
                                     x[3 * step + k],
                                     x[4 * step + k],
                                     x[5 * step + k],
                                     x[6 * step + k],
                                     x[7 * step + k]};
                sum += taps * h[k];
            }
        }
        std::memcpy(y + o, &sum, sizeof sum);
    }
    filterOutputsBody<N>(h, x, step, count - o, y + o);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

template <size_t N, bool Avx2> constexpr TriangleDecimator::FilterOutputs filterOutputsEntry()
{
    if constexpr (N < 4 || N % 2 == 0)
        return nullptr;
#if defined(__x86_64__)
    else if constexpr (Avx2)
        return &filterOutputsAvx2<N>;
#endif
    else
        return &filterOutputsOf<N>;
}

template <bool Avx2, size_t... N>
constexpr std::array<TriangleDecimator::FilterOutputs, sizeof...(N)>
filterOutputs(std::index_sequence<N...>)
{
    return {filterOutputsEntry<N, Avx2>()...};
}

// Up to a factor of 16 (taps 31): 128 kHz and below.
constexpr auto kFilterOutputs = filterOutputs<false>(std::make_index_sequence<32>{});
#if defined(__x86_64__)
constexpr auto kFilterOutputsAvx2 = filterOutputs<true>(std::make_index_sequence<32>{});
#endif
} // namespace

TriangleDecimator::TriangleDecimator(uint32_t factor, bool wide)
    : factor_(std::max<uint32_t>(factor, 1))
{
    const uint32_t taps = 2 * factor_ - 1;
    h_.resize(taps);
    for (uint32_t k = 0; k < taps; ++k)
        h_[k] =
            static_cast<float>(std::min(k + 1, taps - k)) / static_cast<float>(factor_ * factor_);
    outputs_ = nullptr;
    if (taps < kFilterOutputs.size()) {
        outputs_ = kFilterOutputs[taps];
#if !defined(__x86_64__)
        (void)wide;
#else
        if (wide && kHasAvx2)
            outputs_ = kFilterOutputsAvx2[taps];
#endif
    }
    history_.reserve(2 * taps);
}

double TriangleDecimator::responseAt(double f) const
{
    const double boxcar =
        std::sin(std::numbers::pi * f * factor_) / (factor_ * std::sin(std::numbers::pi * f));
    return boxcar * boxcar;
}

// The held samples (fewer than a filter's length, from the next output's first tap on) and the
// new input are one stream. Only the outputs whose taps begin in the held samples are made from
// a copy (the held ones joined with the input's first taps); the others straight from the input.
size_t TriangleDecimator::process(const float* in, size_t count, float* out)
{
    const size_t taps = h_.size();
    // Outputs whose taps begin at from, from + factor_, .. and end within length samples.
    const auto outputsWithin = [this, taps](size_t from, size_t length) {
        return from + taps <= length ? (length - taps - from) / factor_ + 1 : 0;
    };
    const size_t held = history_.size();
    const auto emit = [this, taps, &out](const float* x, size_t n) {
        if (taps == 1) {
            // The sum over no whole lane (0) and the one tap: what the dot product gives.
            for (size_t o = 0; o < n; ++o)
                out[o] = 0.0f + x[o] * h_[0];
        } else if (outputs_ != nullptr) {
            outputs_(h_.data(), x, factor_, n, out);
        } else {
            for (size_t o = 0; o < n; ++o)
                out[o] = dotProduct(h_.data(), x + o * factor_, taps);
        }
        out += n;
    };
    const float* const first = out;
    if (count < taps) {
        history_.insert(history_.end(), in, in + count);
        const size_t n = outputsWithin(0, history_.size());
        emit(history_.data(), n);
        history_.erase(history_.begin(),
                       history_.begin() + static_cast<std::ptrdiff_t>(n * factor_));
        return static_cast<size_t>(out - first);
    }
    history_.insert(history_.end(), in, in + taps);
    const size_t fromHeld = (held + factor_ - 1) / factor_; // those beginning before the input
    emit(history_.data(), fromHeld);
    size_t from = fromHeld * factor_ - held;
    const size_t n = outputsWithin(from, count);
    emit(in + from, n);
    from += n * factor_;
    history_.assign(in + std::min(from, count), in + count);
    return static_cast<size_t>(out - first);
}

} // namespace radio
