#include "radio/downconverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "radio/lanes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace radio {

namespace {
// Each run's sums in lanes (radio/lanes.h); several runs are summed side by side only so that
// their additions do not wait on each other.
using lanes::Lanes;
using lanes::load;
using lanes::sumOf;

// Runs summed side by side; with AVX2 two runs share a vector of eight.
constexpr size_t kRunsAtOnce = 4;

// The products of each run's whole lanes' end, one by one.
void addTails(const float* x, const float* c, const float* s, uint32_t n, size_t runs, float* a,
              float* b)
{
    for (size_t r = 0; r < runs; ++r)
        for (uint32_t k = n / 4 * 4; k < n; ++k) {
            a[r] += x[r * n + k] * c[k];
            b[r] += x[r * n + k] * s[k];
        }
}

// a[r] = sum x[r n + k] c[k], b[r] = sum x[r n + k] s[k] over k < n, for R runs of n samples
// one after another.
template <size_t R>
void runSums(const float* x, const float* c, const float* s, uint32_t n, float* a, float* b)
{
    Lanes sa[R] = {};
    Lanes sb[R] = {};
    for (uint32_t k = 0; k + 4 <= n; k += 4) {
        const Lanes ck = load(c + k);
        const Lanes sk = load(s + k);
        for (size_t r = 0; r < R; ++r) {
            const Lanes v = load(x + r * n + k);
            sa[r] += v * ck;
            sb[r] += v * sk;
        }
    }
    for (size_t r = 0; r < R; ++r) {
        a[r] = sumOf(sa[r]);
        b[r] = sumOf(sb[r]);
    }
    addTails(x, c, s, n, R, a, b);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256 pair(const float* low, const float* high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

// runSums<4> with two runs in each vector of eight (the low half the first), the same products
// and sums in the same order: no fused multiply-add, which AVX2 does not bring.
__attribute__((target("avx2"))) void fourRunSumsAvx2(const float* x, const float* c, const float* s,
                                                     uint32_t n, float* a, float* b)
{
    __m256 sa01 = _mm256_setzero_ps();
    __m256 sa23 = _mm256_setzero_ps();
    __m256 sb01 = _mm256_setzero_ps();
    __m256 sb23 = _mm256_setzero_ps();
    for (uint32_t k = 0; k + 4 <= n; k += 4) {
        const __m256 ck = pair(c + k, c + k);
        const __m256 sk = pair(s + k, s + k);
        const __m256 v01 = pair(x + k, x + n + k);
        const __m256 v23 = pair(x + 2 * n + k, x + 3 * n + k);
        sa01 = _mm256_add_ps(sa01, _mm256_mul_ps(v01, ck));
        sa23 = _mm256_add_ps(sa23, _mm256_mul_ps(v23, ck));
        sb01 = _mm256_add_ps(sb01, _mm256_mul_ps(v01, sk));
        sb23 = _mm256_add_ps(sb23, _mm256_mul_ps(v23, sk));
    }
    float lanes[4][16];
    _mm256_storeu_ps(lanes[0], sa01);
    _mm256_storeu_ps(lanes[0] + 8, sa23);
    _mm256_storeu_ps(lanes[1], sb01);
    _mm256_storeu_ps(lanes[1] + 8, sb23);
    for (size_t r = 0; r < 4; ++r) {
        a[r] =
            (lanes[0][4 * r] + lanes[0][4 * r + 1]) + (lanes[0][4 * r + 2] + lanes[0][4 * r + 3]);
        b[r] =
            (lanes[1][4 * r] + lanes[1][4 * r + 1]) + (lanes[1][4 * r + 2] + lanes[1][4 * r + 3]);
    }
    addTails(x, c, s, n, 4, a, b);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

void fourRunSums(const float* x, const float* c, const float* s, uint32_t n, float* a, float* b)
{
#if defined(__x86_64__)
    if (kHasAvx2) {
        fourRunSumsAvx2(x, c, s, n, a, b);
        return;
    }
#endif
    runSums<kRunsAtOnce>(x, c, s, n, a, b);
}
} // namespace

Downconverter::Downconverter(double rateHz, uint32_t factor)
    : rateHz_(rateHz), factor_(std::max<uint32_t>(factor, 1))
{
    held_.reserve(factor_);
    makeTable();
}

void Downconverter::setToneHz(double toneHz)
{
    nextToneHz_ = toneHz;
    retune_ = nextToneHz_ != toneHz_;
}

void Downconverter::reset()
{
    phase_.reset();
    held_.clear();
}

void Downconverter::makeTable()
{
    const double w = 2.0 * std::numbers::pi * toneHz_ / rateHz_;
    cosTable_.resize(factor_);
    sinTable_.resize(factor_);
    // A real tone of amplitude A is A/2 at 0 Hz after the mixing; the sum of a run is factor
    // times that. The scale 2 / factor gives the tone's own amplitude back.
    const double scale = 2.0 / factor_;
    // e^(-j w k) by turning one step at a time in double precision (some 1e-15 off after a
    // run's few dozen steps, far below a float's resolution): two sines a retune, not two a tap.
    const double turnI = std::cos(w);
    const double turnQ = -std::sin(w);
    double pi = 1.0;
    double pq = 0.0;
    for (uint32_t k = 0; k < factor_; ++k) {
        cosTable_[k] = static_cast<float>(scale * pi);
        sinTable_[k] = static_cast<float>(scale * pq);
        const double i = pi * turnI - pq * turnQ;
        pq = pi * turnQ + pq * turnI;
        pi = i;
    }
    phase_.setRunRadians(w * factor_);
}

size_t Downconverter::process(const float* in, size_t count, Iq* out)
{
    size_t written = 0;
    // (a + j b) times each run's starting phase.
    const auto turn = [&](const float* a, const float* b, size_t runs) {
        for (size_t r = 0; r < runs; ++r) {
            out[written++] = {static_cast<float>(a[r] * phase_.i - b[r] * phase_.q),
                              static_cast<float>(a[r] * phase_.q + b[r] * phase_.i)};
            phase_.advance();
        }
    };
    // A new tone takes effect with the next run made, not before: toneHz() tells the tone of
    // the runs made.
    const auto retuneIfAsked = [this] {
        if (retune_) {
            toneHz_ = nextToneHz_;
            retune_ = false;
            makeTable();
        }
    };
    float a[kRunsAtOnce];
    float b[kRunsAtOnce];
    size_t at = 0;
    if (!held_.empty()) {
        const size_t take = std::min<size_t>(factor_ - held_.size(), count);
        held_.insert(held_.end(), in, in + take);
        at = take;
        if (held_.size() < factor_)
            return 0;
        retuneIfAsked();
        runSums<1>(held_.data(), cosTable_.data(), sinTable_.data(), factor_, a, b);
        turn(a, b, 1);
        held_.clear();
    }
    if (at + factor_ <= count)
        retuneIfAsked();
    const float* c = cosTable_.data();
    const float* s = sinTable_.data();
    for (; at + kRunsAtOnce * factor_ <= count; at += kRunsAtOnce * factor_) {
        fourRunSums(in + at, c, s, factor_, a, b);
        turn(a, b, kRunsAtOnce);
    }
    for (; at + factor_ <= count; at += factor_) {
        runSums<1>(in + at, c, s, factor_, a, b);
        turn(a, b, 1);
    }
    held_.insert(held_.end(), in + at, in + count);
    return written;
}

} // namespace radio
