#include "radio/upconverter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace radio {

namespace {
// Consumed input is dropped once this much has gathered, in one move.
constexpr size_t kCompactAt = 4096;

#if defined(__x86_64__)
// cardSample, 32 levels a step. maxps and minps give their second operand for NaN, as the
// comparisons of std::max and std::min do, so NaN becomes 0; the clamped level lies in
// [0, 255], where truncation and the saturating packs (32 to 16 bits, 16 to 8) keep its value.
// The packs work within each 128-bit half: the last permutation puts the four groups of four
// bytes back in order. Products and sums one by one: AVX2 alone brings no fused multiply-add.
__attribute__((target("avx2"))) inline __m256i eightCardLevels(const float* at)
{
    const __m256 level = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(128.0f), _mm256_loadu_ps(at)),
                                       _mm256_set1_ps(128.5f));
    return _mm256_cvttps_epi32(
        _mm256_min_ps(_mm256_max_ps(level, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

// Returns how many it wrote: a multiple of 32.
__attribute__((target("avx2"))) size_t toCardSamplesAvx2(const float* levels, size_t count,
                                                         uint8_t* out)
{
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t k = 0;
    for (; k + 32 <= count; k += 32) {
        const __m256i a =
            _mm256_packs_epi32(eightCardLevels(levels + k), eightCardLevels(levels + k + 8));
        const __m256i b =
            _mm256_packs_epi32(eightCardLevels(levels + k + 16), eightCardLevels(levels + k + 24));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), bytes);
    }
    return k;
}
#endif
} // namespace

void toCardSamples(const float* levels, size_t count, uint8_t* out)
{
    size_t k = 0;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        k = toCardSamplesAvx2(levels, count, out);
#endif
    for (; k < count; ++k)
        out[k] = cardSample(levels[k]);
}

Upconverter::Upconverter(double inputRateHz) : inputRateHz_(inputRateHz) {}

void Upconverter::setOutputRateHz(double rateHz)
{
    outputRateHz_ = rateHz;
    step_ = inputRateHz_ / rateHz;
    setTargetHz(targetHz_);
}

void Upconverter::setTargetHz(double targetHz)
{
    targetHz_ = targetHz;
    if (outputRateHz_ <= 0.0)
        return;
    const double w = 2.0 * std::numbers::pi * targetHz / outputRateHz_;
    for (size_t j = 0; j <= kStretch; ++j) {
        powerI_[j] = std::cos(w * static_cast<double>(j));
        powerQ_[j] = std::sin(w * static_cast<double>(j));
        if (j < kStretch) {
            turnI_[j] = static_cast<float>(powerI_[j]);
            turnQ_[j] = static_cast<float>(powerQ_[j]);
            rampI_[j] = static_cast<float>(static_cast<double>(j) * powerI_[j]);
            rampQ_[j] = static_cast<float>(static_cast<double>(j) * powerQ_[j]);
        }
    }
}

void Upconverter::push(const Iq* samples, size_t count)
{
    const auto consumed = static_cast<size_t>(position_);
    if (consumed >= kCompactAt) {
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(consumed));
        position_ -= static_cast<double>(consumed);
    }
    input_.insert(input_.end(), samples, samples + count);
}

size_t Upconverter::available() const
{
    // Output n needs input floor(position + n step) + 1. One output less than the exact count,
    // so that the sums of produce(), which may differ from this in the last bit, never reach
    // past the input; it comes with the next input.
    if (step_ <= 0.0 || input_.size() < 2)
        return 0;
    const double last = static_cast<double>(input_.size() - 1);
    if (position_ >= last)
        return 0;
    const auto exact = static_cast<size_t>(std::ceil((last - position_) / step_));
    return exact > 0 ? exact - 1 : 0;
}

// Between two baseband samples a and b the interpolated value is a straight line, z0 + j dz
// for the j-th output in that stretch, and the oscillator is w0 t^j with t its turn per
// output: so each stretch is one short loop over a table of t^j, which the compiler
// vectorises. The oscillator's phase is carried in double precision from stretch to stretch.
//
// Made twice, for AVX2 and for any x86-64, the loader picking one by the processor: eight floats
// a step instead of four. The results are the same to the bit (products and sums one by one, no
// fused multiply-add, which AVX2 does not bring). clang 14 leaves a member function made so
// undefined at link time: built by clang (the fuzz targets) it is made once, for any x86-64.
#if defined(__clang__)
#define MORSECARD_CLONES
#else
#define MORSECARD_CLONES __attribute__((target_clones("avx2", "default")))
#endif
MORSECARD_CLONES size_t Upconverter::produce(uint8_t* out, size_t count)
{
    const size_t n = std::min(count, available());
    const Iq* in = input_.data();
    // Each stretch writes a whole table's length; only its first m outputs are kept.
    levels_.resize(std::max(levels_.size(), n + kStretch));
    size_t done = 0;
    double pi = phaseI_;
    double pq = phaseQ_;
    const double step = step_;
    const double perInput = 1.0 / step_; // outputs per input sample
    // The input interval [at, at + 1) of the next output, and the outputs left in it (a real
    // number: the next output's distance to at + 1, in output periods).
    auto at = static_cast<size_t>(position_);
    double left = (static_cast<double>(at) + 1.0 - position_) * perInput;
    const size_t inputs = input_.size();
    while (done < n) {
        if (left <= 0.0) {
            ++at;
            left += perInput;
            continue;
        }
        // The count above and the sums here may differ in the last bit: never read past the end.
        if (at + 1 >= inputs)
            break;
        // The outputs in this stretch, ceil(left) (left lies in (0, 1 / step]), at most a table's
        // length and what is asked: kept in a double, as left comes after it on every stretch
        // (one rounding instruction where the processor has it; a signed conversion has no
        // branch for values past 2^63).
        const double most = static_cast<double>(std::min(kStretch, n - done));
        const double outputs = std::min(std::ceil(left), most);
        const auto m = static_cast<size_t>(static_cast<int64_t>(outputs));
        const double frac = 1.0 - left * step;
        const Iq a = in[at];
        const Iq b = in[at + 1];
        const float di = b.i - a.i;
        const float dq = b.q - a.q;
        const auto f = static_cast<float>(frac);
        const auto s = static_cast<float>(step);
        // z_j w_j = (z0 + j dz) w0 t^j = A t^j + j B t^j with A = z0 w0 and B = dz w0; the
        // tables hold t^j and j t^j.
        const float z0i = a.i + di * f;
        const float z0q = a.q + dq * f;
        const float dzi = di * s;
        const float dzq = dq * s;
        const auto w0i = static_cast<float>(pi);
        const auto w0q = static_cast<float>(pq);
        const float ai = z0i * w0i - z0q * w0q;
        const float aq = z0i * w0q + z0q * w0i;
        const float bi = dzi * w0i - dzq * w0q;
        const float bq = dzi * w0q + dzq * w0i;
        float* __restrict o = levels_.data() + done;
        const float* __restrict ti = turnI_.data();
        const float* __restrict tq = turnQ_.data();
        const float* __restrict ui = rampI_.data();
        const float* __restrict uq = rampQ_.data();
        // GCC tests on every stretch that the outputs do not overlap the tables (it does not
        // take __restrict on these locals as a promise); they never do.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
        for (size_t j = 0; j < kStretch; ++j)
            o[j] = ai * ti[j] - aq * tq[j] + bi * ui[j] - bq * uq[j];
        const double i = pi * powerI_[m] - pq * powerQ_[m];
        pq = pi * powerQ_[m] + pq * powerI_[m];
        pi = i;
        left -= outputs;
        done += m;
    }
    // Back onto the unit circle after each call's few hundred turns.
    const double length = std::sqrt(pi * pi + pq * pq);
    phaseI_ = pi / length;
    phaseQ_ = pq / length;
    position_ = static_cast<double>(at) + 1.0 - left * step;
    toCardSamples(levels_.data(), done, out);
    return done;
}

} // namespace radio
