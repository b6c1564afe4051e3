#include "radio/hum_canceller.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace radio {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr std::array<double, 2> kMainsHz = {50.0, 60.0};
// The decimation keeps the low rate above this: harmonics up to 3 kHz clear of its half.
constexpr double kLowRateHz = 11000.0;
// Of the low rate's half, the share the harmonics measured keep to (the box filter's alias
// from above it folds onto the top ones).
constexpr double kHighestShare = 0.9;
// The average follows the blocks over about a second, and so does the spread.
constexpr double kMeanShare = 0.08;
constexpr double kSpreadShare = 0.3;
// Of the fundamental's error measured in a block, the share corrected, and the share added to
// its drift per block (a second-order loop: a drift of 0.05 Hz a second, a generator's or
// 0.3 % over 16 s, is followed without lag).
constexpr double kFollowShare = 0.5;
constexpr double kDriftShare = 0.1;
// A line is steady only after this many blocks: the average of a few holds noise enough to
// stand over the spread.
constexpr size_t kLeastBlocks = 8;
// The harmonics whose turn refines the fundamental, in stages: up to these, then all.
constexpr std::array<size_t, 2> kRefineUpTo = {4, 16};

double sinc(double x)
{
    return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}
} // namespace

HumCanceller::HumCanceller(double rateHz)
    : rateHz_(rateHz), factor_(std::max<uint32_t>(1, static_cast<uint32_t>(rateHz / kLowRateHz))),
      lowRateHz_(rateHz / factor_),
      blockSamples_(static_cast<size_t>(std::lround(kBlockSeconds * lowRateHz_))),
      window_(blockSamples_), fft_(kPhaseBins), re_(kPhaseBins / 2 + 1), im_(kPhaseBins / 2 + 1),
      was_(kTableSamples + 1, 0.0f), now_(kTableSamples + 1, 0.0f), sum_(kTableSamples, 0.0),
      fadeStep_(1.0 / static_cast<double>(blockSamples_ * factor_))
{
    for (size_t i = 0; i < blockSamples_; ++i)
        window_[i] =
            static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * (static_cast<double>(i) + 0.5) /
                                                    static_cast<double>(blockSamples_)));
    const double highest = std::min(kHighestHz, kHighestShare * lowRateHz_ / 2.0);
    for (size_t n = 0; n < trackers_.size(); ++n) {
        Tracker& t = trackers_[n];
        t.nominalHz = kMainsHz[n];
        t.harmonics =
            std::min(kPhaseBins / 2 - 1,
                     static_cast<size_t>(std::floor(highest / (t.nominalHz * (1.0 + kSpanShare)))));
        t.bins.assign(kPhaseBins, 0.0f);
        t.block.assign(t.harmonics + 1, {});
        t.before.assign(t.harmonics + 1, {});
        t.mean.assign(t.harmonics + 1, {});
        t.along.assign(t.harmonics + 1, 0.0);
        t.across.assign(t.harmonics + 1, 0.0);
        t.steady.assign(t.harmonics + 1, 0);
    }
    reset();
}

void HumCanceller::reset()
{
    for (Tracker& t : trackers_) {
        t.hz = t.nominalHz;
        t.driftHz = 0.0;
        t.step = t.hz / rateHz_;
        t.phase = 0.0;
        std::fill(t.bins.begin(), t.bins.end(), 0.0f);
        std::fill(t.block.begin(), t.block.end(), std::complex<double>{});
        std::fill(t.before.begin(), t.before.end(), std::complex<double>{});
        std::fill(t.mean.begin(), t.mean.end(), std::complex<double>{});
        std::fill(t.along.begin(), t.along.end(), 0.0);
        std::fill(t.across.begin(), t.across.end(), 0.0);
        std::fill(t.steady.begin(), t.steady.end(), uint8_t{0});
        t.blocks = 0;
        t.lines = 0;
        t.steadyPower = 0.0;
    }
    boxSum_ = 0.0f;
    inBox_ = 0;
    inBlock_ = 0;
    active_ = -1;
    std::fill(was_.begin(), was_.end(), 0.0f);
    std::fill(now_.begin(), now_.end(), 0.0f);
    fade_ = 1.0;
}

double HumCanceller::fundamentalHz() const
{
    return active() ? trackers_[static_cast<size_t>(active_)].hz : 0.0;
}

size_t HumCanceller::steadyLines() const
{
    return active() ? trackers_[static_cast<size_t>(active_)].lines : 0;
}

void HumCanceller::process(float* samples, size_t count)
{
    const auto boxScale = 1.0f / static_cast<float>(factor_);
    for (size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        // A low-rate sample is the mean of a box, taken at the phase of its last sample.
        boxSum_ += x;
        if (++inBox_ == factor_) {
            const float y = boxSum_ * boxScale * window_[inBlock_];
            boxSum_ = 0.0f;
            inBox_ = 0;
            for (Tracker& t : trackers_) {
                const double at = t.phase * static_cast<double>(kPhaseBins);
                const auto j = static_cast<size_t>(at);
                const auto f = static_cast<float>(at - static_cast<double>(j));
                t.bins[j] += y - f * y;
                t.bins[(j + 1) & (kPhaseBins - 1)] += f * y;
            }
            if (++inBlock_ == blockSamples_) {
                inBlock_ = 0;
                endBlock();
            }
        }
        if (active_ >= 0) {
            const double at =
                trackers_[static_cast<size_t>(active_)].phase * static_cast<double>(kTableSamples);
            const auto j = static_cast<size_t>(at);
            const auto f = static_cast<float>(at - static_cast<double>(j));
            const float a = was_[j] + f * (was_[j + 1] - was_[j]);
            const float b = now_[j] + f * (now_[j + 1] - now_[j]);
            samples[i] = x - (a + static_cast<float>(fade_) * (b - a));
            fade_ = std::min(1.0, fade_ + fadeStep_);
        }
        for (Tracker& t : trackers_) {
            t.phase += t.step;
            if (t.phase >= 1.0)
                t.phase -= 1.0;
        }
    }
}

void HumCanceller::endBlock()
{
    for (Tracker& t : trackers_) {
        measure(t);
        follow(t);
        judge(t);
        t.before.swap(t.block);
        std::fill(t.bins.begin(), t.bins.end(), 0.0f);
        ++t.blocks;
    }
    // The tracker that cancels: the one with the most steady power of those with enough
    // lines (one line fewer keeps it).
    int best = -1;
    for (size_t n = 0; n < trackers_.size(); ++n) {
        const Tracker& t = trackers_[n];
        const size_t least = static_cast<int>(n) == active_ ? kLeastLines - 1 : kLeastLines;
        if (t.lines >= least &&
            (best < 0 || t.steadyPower > trackers_[static_cast<size_t>(best)].steadyPower))
            best = static_cast<int>(n);
    }
    was_.swap(now_);
    fade_ = 0.0;
    const bool silent = std::all_of(was_.begin(), was_.end(), [](float v) { return v == 0.0f; });
    if (best != active_ && active_ >= 0 && !silent) {
        // The table follows one tracker's phase: the one cancelling fades out first.
        std::fill(now_.begin(), now_.end(), 0.0f);
        return;
    }
    active_ = best;
    if (active_ >= 0)
        synthesise(trackers_[static_cast<size_t>(active_)]);
    else
        std::fill(now_.begin(), now_.end(), 0.0f);
}

// Each harmonic's amplitude and phase in the block, against the tracker's phase: the bins'
// transform over the window's sum, undone for the sharing between bins (a triangle as wide as
// two, a squared sinc) and the box filter (its mean over the box, taken at the box's last
// sample).
void HumCanceller::measure(Tracker& t)
{
    fft_.forward(t.bins.data(), re_.data(), im_.data());
    double windowSum = 0.0;
    for (const float w : window_)
        windowSum += w;
    for (size_t k = 1; k <= t.harmonics; ++k) {
        const auto kd = static_cast<double>(k);
        std::complex<double> box{};
        for (uint32_t u = 0; u < factor_; ++u)
            box += std::polar(1.0, -kTwoPi * kd * static_cast<double>(u) * t.step);
        box /= static_cast<double>(factor_);
        const double share = sinc(kd / kPhaseBins);
        t.block[k] =
            std::complex<double>(re_[k], im_[k]) * (2.0 / (windowSum * share * share)) / box;
    }
}

// The fundamental from the harmonics' turn since the last block: harmonic k turns through
// 2 pi k e T for an error of e hertz over a block of T seconds. Consecutive harmonics turn
// apart by 2 pi e T, whatever k, which holds for errors up to half a block's inverse (2.5 Hz,
// past the span); then the harmonics themselves, the lowest first, each stage taking the
// rest of the error to a share that the next stage's harmonics read without wrapping. Each
// turn is weighted by its harmonic's power (its phase's noise falls with it).
void HumCanceller::follow(Tracker& t)
{
    if (t.blocks == 0)
        return;
    const double seconds = static_cast<double>(blockSamples_ * factor_) / rateHz_;
    std::complex<double> apart{};
    for (size_t k = 1; k < t.harmonics; ++k) {
        const std::complex<double> turn = t.block[k] * std::conj(t.before[k]);
        const std::complex<double> next = t.block[k + 1] * std::conj(t.before[k + 1]);
        apart += next * std::conj(turn);
    }
    double error = std::arg(apart) / (kTwoPi * seconds);
    for (size_t stage = 0; stage <= kRefineUpTo.size(); ++stage) {
        const size_t upTo =
            stage < kRefineUpTo.size() ? std::min(kRefineUpTo[stage], t.harmonics) : t.harmonics;
        double sum = 0.0;
        double weight = 0.0;
        for (size_t k = 1; k <= upTo; ++k) {
            const auto kd = static_cast<double>(k);
            const std::complex<double> turn = t.block[k] * std::conj(t.before[k]) *
                                              std::polar(1.0, -kTwoPi * kd * error * seconds);
            sum += std::abs(turn) * kd * std::arg(turn);
            weight += std::abs(turn) * kd * kd;
        }
        if (weight > 0.0)
            error += sum / (kTwoPi * seconds * weight);
    }
    // The average turns with the comb, so that it does not lag.
    for (size_t k = 1; k <= t.harmonics; ++k)
        t.mean[k] *= std::polar(1.0, kTwoPi * static_cast<double>(k) * error * seconds);
    t.driftHz += kDriftShare * error;
    const double low = t.nominalHz * (1.0 - kSpanShare);
    const double high = t.nominalHz * (1.0 + kSpanShare);
    t.hz = std::clamp(t.hz + kFollowShare * error + t.driftHz, low, high);
    if (t.hz == low || t.hz == high)
        t.driftHz = 0.0;
    t.step = t.hz / rateHz_;
}

void HumCanceller::judge(Tracker& t)
{
    t.lines = 0;
    t.steadyPower = 0.0;
    for (size_t k = 1; k <= t.harmonics; ++k) {
        if (t.blocks == 0) {
            t.mean[k] = t.block[k];
            t.along[k] = t.across[k] = 0.0;
            continue;
        }
        // A plain mean over the first blocks, then an exponential one.
        const double n = static_cast<double>(t.blocks);
        const double meanShare = std::max(kMeanShare, 1.0 / (n + 1.0));
        const double spreadShare = std::max(kSpreadShare, 1.0 / n);
        const double before = std::abs(t.mean[k]);
        const std::complex<double> d =
            before > 0.0 ? (t.block[k] - t.mean[k]) * std::conj(t.mean[k]) / before : t.block[k];
        t.along[k] += spreadShare * (d.real() * d.real() - t.along[k]);
        t.across[k] += spreadShare * (d.imag() * d.imag() - t.across[k]);
        t.mean[k] += meanShare * (t.block[k] - t.mean[k]);
        const double power = std::norm(t.mean[k]);
        const double swing = (t.along[k] - t.across[k]) / std::max(power, 1e-30);
        t.steady[k] = t.blocks >= kLeastBlocks && power > kLineOverNoise * 2.0 * t.across[k] &&
                      swing < (t.steady[k] ? kSteadyOffShare : kSteadyOnShare);
        if (t.steady[k]) {
            ++t.lines;
            t.steadyPower += power;
        }
    }
}

// One period of the steady lines' sum, as the tracker's phase indexes it.
void HumCanceller::synthesise(const Tracker& t)
{
    std::fill(sum_.begin(), sum_.end(), 0.0);
    for (size_t k = 1; k <= t.harmonics; ++k) {
        if (!t.steady[k])
            continue;
        // Re(m e^(j w i)) by a rotation, renewed every period of the table.
        const std::complex<double> turn =
            std::polar(1.0, kTwoPi * static_cast<double>(k) / static_cast<double>(kTableSamples));
        std::complex<double> v = t.mean[k];
        for (size_t i = 0; i < kTableSamples; ++i) {
            sum_[i] += v.real();
            v *= turn;
        }
    }
    for (size_t i = 0; i < kTableSamples; ++i)
        now_[i] = static_cast<float>(sum_[i]);
    now_[kTableSamples] = now_[0];
}

} // namespace radio
