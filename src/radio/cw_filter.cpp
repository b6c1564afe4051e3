#include "radio/cw_filter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace radio {

namespace {
// The Gaussian's taps reach this many of its standard deviations either side: the first cut
// tap is e^-8 of the middle one, which leaves the skirt some 75 dB down at worst.
constexpr double kTapDeviations = 4.0;
// Outputs made side by side, so the dot products run over vectors.
constexpr size_t kLanes = 8;

// The Gaussian of 3 dB width widthHz (half power widthHz / 2 either side of 0 Hz) has a
// frequency deviation of (widthHz / 2) / sqrt(ln 2) and a time deviation of 1 / (2 pi) of the
// inverse of that, in seconds.
double gaussianDeviationSeconds(double widthHz)
{
    const double deviationHz = (widthHz / 2.0) / std::sqrt(std::numbers::ln2);
    return 1.0 / (2.0 * std::numbers::pi * deviationHz);
}
} // namespace

CwFilter::CwFilter(double rateHz, double widthHz, FilterShape shape)
    : rateHz_(rateHz), shape_(shape)
{
    if (shape_ == FilterShape::SharpNearNeighbour) {
        delay_ = halfTapsFor(widthHz > 0.0 ? std::min(widthHz, kSteadyWidthHz) : kSteadyWidthHz);
        input_.grow(2 * delay_);
    }
    setWidthHz(widthHz);
}

size_t CwFilter::halfTapsFor(double widthHz) const
{
    return static_cast<size_t>(
        std::ceil(kTapDeviations * gaussianDeviationSeconds(widthHz) * rateHz_));
}

void CwFilter::setWidthHz(double widthHz)
{
    widthHz_ = widthHz;
    if (passesAll())
        return;
    if (shape_ == FilterShape::SharpNearNeighbour)
        makeTaps();
    // n equal sections with corner c are 3 dB down at c sqrt(2^(1/n) - 1); the band's edge,
    // width / 2 from the tone, is put there.
    cornerHz_ = (widthHz / 2.0) / std::sqrt(std::pow(2.0, 1.0 / kSections) - 1.0);
    weight_ = 1.0 - std::exp(-2.0 * std::numbers::pi * cornerHz_ / rateHz_);
}

void CwFilter::makeTaps()
{
    halfTaps_ = halfTapsFor(widthHz_);
    if (halfTaps_ > delay_) {
        // A narrower filter than any before: the delay grows (once), the history with it;
        // what it did not keep is silence.
        const size_t more = 2 * (halfTaps_ - delay_);
        input_.grow(more);
        if (neighbourHz_ != 0.0) {
            atNeighbour_.grow(more);
            atMirror_.grow(more);
        }
        delay_ = halfTaps_;
    }
    taps_.resize(2 * halfTaps_ + 1);
    const double deviationSamples = gaussianDeviationSeconds(widthHz_) * rateHz_;
    double sum = 0.0;
    std::vector<double> taps(taps_.size());
    for (size_t k = 0; k < taps.size(); ++k) {
        const double t =
            (static_cast<double>(k) - static_cast<double>(halfTaps_)) / deviationSamples;
        taps[k] = std::exp(-0.5 * t * t);
        sum += taps[k];
    }
    for (size_t k = 0; k < taps.size(); ++k)
        taps_[k] = static_cast<float>(taps[k] / sum);
}

void CwFilter::reset()
{
    state_ = {};
    for (History* h : {&input_, &atNeighbour_, &atMirror_}) {
        std::fill(h->i.begin(), h->i.end(), 0.0f);
        std::fill(h->q.begin(), h->q.end(), 0.0f);
    }
    noisePower_ = 0.0;
    peakPower_ = 0.0;
}

void CwFilter::process(Iq* samples, size_t count)
{
    if (shape_ == FilterShape::SharpNearNeighbour) {
        processSharp(samples, count);
        return;
    }
    if (passesAll())
        return;
    processPoles(samples, count);
}

void CwFilter::processPoles(Iq* samples, size_t count)
{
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

void CwFilter::History::grow(size_t more)
{
    i.insert(i.begin(), more, 0.0f);
    q.insert(q.begin(), more, 0.0f);
}

void CwFilter::History::keep(size_t held)
{
    std::copy(i.end() - static_cast<std::ptrdiff_t>(held), i.end(), i.begin());
    std::copy(q.end() - static_cast<std::ptrdiff_t>(held), q.end(), q.begin());
    i.resize(held);
    q.resize(held);
}

void CwFilter::setNeighbourHz(double offsetHz)
{
    if (shape_ != FilterShape::SharpNearNeighbour)
        return;
    if (offsetHz == 0.0) {
        neighbourHz_ = 0.0;
        atNeighbour_ = {};
        atMirror_ = {};
        return;
    }
    if (neighbourHz_ != 0.0 && std::abs(offsetHz - neighbourHz_) <= kNeighbourRetuneHz) {
        // The same station: its turning goes on at the new offset.
        neighbourHz_ = offsetHz;
        return;
    }
    neighbourHz_ = offsetHz;
    neighbourPhase_ = 0.0;
    noisePower_ = 0.0;
    peakPower_ = 0.0;
    atNeighbour_.i.assign(2 * delay_, 0.0f);
    atNeighbour_.q.assign(2 * delay_, 0.0f);
    atMirror_.i.assign(2 * delay_, 0.0f);
    atMirror_.q.assign(2 * delay_, 0.0f);
}

namespace {
// count outputs of the symmetric taps h (length taps, odd) over xi, xq from their first sample
// on: the two halves folded, so each multiply takes two inputs. Each output's sum runs in the
// same order whatever the vector width, so both builds below give the same samples.
[[gnu::always_inline]] inline void filterRunBody(const float* h, size_t taps, const float* xi,
                                                 const float* xq, size_t count, float* yi,
                                                 float* yq)
{
    const size_t half = taps / 2;
    const size_t last = taps - 1;
    size_t n = 0;
    for (; n + kLanes <= count; n += kLanes) {
        std::array<float, kLanes> si{};
        std::array<float, kLanes> sq{};
        for (size_t k = 0; k < half; ++k) {
            const float w = h[k];
            for (size_t j = 0; j < kLanes; ++j) {
                si[j] += w * (xi[n + j + k] + xi[n + j + last - k]);
                sq[j] += w * (xq[n + j + k] + xq[n + j + last - k]);
            }
        }
        const float middle = h[half];
        for (size_t j = 0; j < kLanes; ++j) {
            yi[n + j] = si[j] + middle * xi[n + j + half];
            yq[n + j] = sq[j] + middle * xq[n + j + half];
        }
    }
    for (; n < count; ++n) {
        float si = 0.0f;
        float sq = 0.0f;
        for (size_t k = 0; k < half; ++k) {
            si += h[k] * (xi[n + k] + xi[n + last - k]);
            sq += h[k] * (xq[n + k] + xq[n + last - k]);
        }
        yi[n] = si + h[half] * xi[n + half];
        yq[n] = sq + h[half] * xq[n + half];
    }
}

void filterRunPlain(const float* h, size_t taps, const float* xi, const float* xq, size_t count,
                    float* yi, float* yq)
{
    filterRunBody(h, taps, xi, xq, count, yi, yq);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void filterRunAvx2(const float* h, size_t taps, const float* xi,
                                                   const float* xq, size_t count, float* yi,
                                                   float* yq)
{
    filterRunBody(h, taps, xi, xq, count, yi, yq);
}
#endif

// The AVX2 clone where the machine has it (x86-64); the plain one elsewhere (the browser).
void filterRun(const float* h, size_t taps, const float* xi, const float* xq, size_t count,
               float* yi, float* yq)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? filterRunAvx2 : filterRunPlain)(h, taps, xi, xq, count, yi, yq);
#else
    filterRunPlain(h, taps, xi, xq, count, yi, yq);
#endif
}

// The noise in the filters, from the neighbour's deep key-up: where its own filter is under
// kQuietPower of its peak, no splash is left either (its edges are over 2.7 standard deviations
// of the taps away). Its peak falls by kPeakFallWeight a sample (some 2 s). The splash is taken
// off in full where the neighbour's filter stands kGateOverNoise above the noise (a gentle gate:
// in its key-up the mirror's noise is not added, but the splash's tails either side of an
// edge, where the neighbour's level is low, are still taken off).
constexpr double kQuietPower = 1e-5;
constexpr double kPeakFallWeight = 3e-4;
constexpr double kNoiseWeight = 0.002;
constexpr double kGateOverNoise = 4.0;
} // namespace

// The inputs [from, from + count) of the history, turned down by the neighbour's offset and by
// twice it (the mirror), into their histories.
void CwFilter::mixNeighbour(size_t from, size_t count)
{
    const size_t held = 2 * delay_;
    atNeighbour_.i.resize(held + count);
    atNeighbour_.q.resize(held + count);
    atMirror_.i.resize(held + count);
    atMirror_.q.resize(held + count);
    const double step = 2.0 * std::numbers::pi * neighbourHz_ / rateHz_;
    double phase = neighbourPhase_;
    for (size_t n = 0; n < count; ++n) {
        const double i = input_.i[from + n];
        const double q = input_.q[from + n];
        const double c = std::cos(phase);
        const double s = std::sin(phase);
        // x e^-j phase, and x e^-j 2 phase.
        atNeighbour_.i[held + n] = static_cast<float>(i * c + q * s);
        atNeighbour_.q[held + n] = static_cast<float>(q * c - i * s);
        const double c2 = c * c - s * s;
        const double s2 = 2.0 * s * c;
        atMirror_.i[held + n] = static_cast<float>(i * c2 + q * s2);
        atMirror_.q[held + n] = static_cast<float>(q * c2 - i * s2);
        phase += step;
    }
    neighbourPhase_ = std::remainder(phase, 2.0 * std::numbers::pi);
}

// The neighbour's splash taken off the count outputs in samples; first: the first input of
// output 0 in the histories.
void CwFilter::cancelNeighbour(Iq* samples, size_t count, size_t first)
{
    scratch_.resize(4 * count);
    float* ai = scratch_.data();
    float* aq = ai + count;
    float* bi = aq + count;
    float* bq = bi + count;
    filterRun(taps_.data(), taps_.size(), atNeighbour_.i.data() + first,
              atNeighbour_.q.data() + first, count, ai, aq);
    filterRun(taps_.data(), taps_.size(), atMirror_.i.data() + first, atMirror_.q.data() + first,
              count, bi, bq);
    double noise = noisePower_;
    double peak = peakPower_;
    for (size_t n = 0; n < count; ++n) {
        const std::complex<double> a(ai[n], aq[n]);
        const std::complex<double> b(bi[n], bq[n]);
        const double power = std::norm(a);
        peak = std::max(power, peak - peak * kPeakFallWeight);
        if (power < kQuietPower * peak)
            noise += (power - noise) * kNoiseWeight;
        if (power <= 0.0)
            continue;
        // (a / |a|)^2 conj(b), gated by |a|^2 against the noise.
        const double gate = power / (power + kGateOverNoise * noise);
        const std::complex<double> splash = a * a / power * std::conj(b) * gate;
        samples[n].i -= static_cast<float>(splash.real());
        samples[n].q -= static_cast<float>(splash.imag());
    }
    noisePower_ = noise;
    peakPower_ = peak;
}

// The history holds the last 2 delay_ inputs; the new ones go after it. The poles run on every
// sample, so that they hold the signal when the neighbour goes; with a neighbour the Gaussian's
// output n is the taps over the inputs centred delay_ before input n, its splash taken off.
void CwFilter::processSharp(Iq* samples, size_t count)
{
    const size_t held = 2 * delay_;
    input_.i.resize(held + count);
    input_.q.resize(held + count);
    for (size_t n = 0; n < count; ++n) {
        input_.i[held + n] = samples[n].i;
        input_.q[held + n] = samples[n].q;
    }
    const bool neighbour = neighbourHz_ != 0.0;
    if (neighbour)
        mixNeighbour(held, count);
    if (!passesAll()) {
        processPoles(samples, count);
        if (neighbour) {
            // Output n's first input: held + n - delay_ - halfTaps_.
            const size_t first = held - delay_ - halfTaps_;
            scratch_.resize(2 * count);
            filterRun(taps_.data(), taps_.size(), input_.i.data() + first, input_.q.data() + first,
                      count, scratch_.data(), scratch_.data() + count);
            for (size_t n = 0; n < count; ++n)
                samples[n] = {scratch_[n], scratch_[count + n]};
            cancelNeighbour(samples, count, first);
        }
    }
    input_.keep(held);
    if (neighbour) {
        atNeighbour_.keep(held);
        atMirror_.keep(held);
    }
}

double CwFilter::responseAt(double offsetHz) const
{
    if (passesAll())
        return 1.0;
    const double w = 2.0 * std::numbers::pi * offsetHz / rateHz_;
    if (gaussianActive()) {
        // Symmetric taps: a real response about the middle one.
        double sum = taps_[halfTaps_];
        for (size_t m = 1; m <= halfTaps_; ++m)
            sum += 2.0 * static_cast<double>(taps_[halfTaps_ + m]) *
                   std::cos(w * static_cast<double>(m));
        return std::abs(sum);
    }
    // One section: a / (1 - (1 - a) z^-1).
    const std::complex<double> zi = std::polar(1.0, -w);
    const double section = std::abs(weight_ / (1.0 - (1.0 - weight_) * zi));
    return std::pow(section, static_cast<double>(kSections));
}

double CwFilter::delaySeconds() const
{
    if (passesAll())
        return 0.0;
    if (gaussianActive())
        return static_cast<double>(delay_) / rateHz_;
    // Each section's mean delay is its time constant, (1 - a) / a samples.
    return static_cast<double>(kSections) * (1.0 - weight_) / weight_ / rateHz_;
}

} // namespace radio
