#include "radio/impulse_blanker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace radio {

namespace {
// The sum of the squares of the sixth difference's taps (1 -6 15 -20 15 -6 1): white noise of
// power P comes out as power P after the division.
constexpr float kDifferenceGain = 924.0f;
constexpr float kNotchGain = 6.0f; // 1 + 2^2 + 1
// The measure is smoothed over about 2 ms (an impulse of 1 ms is one or two samples).
constexpr float kSmoothing = 0.35f;
// Blocks of about 10 ms for the usual level: the lowest fifth of the last kBlocks (0.64 s),
// looked at every kQuantileEvery blocks (0.16 s).
constexpr double kBlockSeconds = 0.01;
// Nothing is a crash where the usual level is below this share of the least crash power: in
// noiseless audio, or a carrier some 20 dB over the band's noise (at 0 dB, about 0.06), where
// no crash the corpus makes matters.
constexpr double kLeastNoiseShare = 1e-3;
constexpr size_t kQuantileShare = 5;
constexpr size_t kQuantileEvery = 16;
// After the measure falls back the blanking goes on this long (the crash's tail fades into
// the noise), and the level held is the input's over about this long before the crash.
constexpr double kTrailSeconds = 0.002;
constexpr double kHoldSeconds = 0.015;
} // namespace

ImpulseBlanker::ImpulseBlanker(double rateHz)
    : rateHz_(rateHz), trailSamples_(static_cast<size_t>(std::lround(kTrailSeconds * rateHz))),
      blockSamples_(std::max<size_t>(1, static_cast<size_t>(std::lround(kBlockSeconds * rateHz)))),
      holdAlpha_(1.0 - std::exp(-1.0 / (kHoldSeconds * rateHz)))
{
}

void ImpulseBlanker::setImageHz(double imageHz)
{
    if (imageHz == imageHz_)
        return;
    imageHz_ = imageHz;
    const double w = 2.0 * std::numbers::pi * imageHz / rateHz_;
    // (1 - e^jw z^-1)^2
    notch1_ = {static_cast<float>(-2.0 * std::cos(w)), static_cast<float>(-2.0 * std::sin(w))};
    notch2_ = {static_cast<float>(std::cos(2.0 * w)), static_cast<float>(std::sin(2.0 * w))};
}

void ImpulseBlanker::reset()
{
    last_ = {};
    differences_ = {};
    ring_.fill(Iq{});
    at_ = 0;
    seen_ = 0;
    smooth_ = 0.0f;
    blockSum_ = 0.0;
    inBlock_ = 0;
    reference_ = 0.0;
    blocks_.fill(0.0);
    blockAt_ = 0;
    blocksHeld_ = 0;
    blankUntil_ = 0;
    hold_ = Iq{};
    blanked_ = 0;
}

void ImpulseBlanker::process(Iq* samples, size_t count, double leastCrashPower)
{
    const auto alpha = static_cast<float>(holdAlpha_);
    for (size_t i = 0; i < count; ++i) {
        ring_[at_] = samples[i];
        // The sixth difference centred 3 samples back: six first differences in cascade.
        Iq d = samples[i];
        for (Iq& before : differences_) {
            const Iq next = {d.i - before.i, d.q - before.q};
            before = d;
            d = next;
        }
        // Two zeros on the carrier's image.
        const Iq n = d + last_[0] * notch1_ + last_[1] * notch2_;
        last_[1] = last_[0];
        last_[0] = d;
        const float p = power(n) / (kDifferenceGain * kNotchGain);
        smooth_ += kSmoothing * (p - smooth_);
        blockSum_ += p;
        if (++inBlock_ == blockSamples_) {
            blocks_[blockAt_] = blockSum_ / static_cast<double>(blockSamples_);
            blockAt_ = (blockAt_ + 1) % kBlocks;
            blocksHeld_ = std::min(blocksHeld_ + 1, kBlocks);
            if (blockAt_ % kQuantileEvery == 0 || blocksHeld_ < kBlocks) {
                std::copy_n(blocks_.begin(), blocksHeld_, sorted_.begin());
                const size_t k = blocksHeld_ / kQuantileShare;
                std::nth_element(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(k),
                                 sorted_.begin() + static_cast<std::ptrdiff_t>(blocksHeld_));
                reference_ = sorted_[k];
            }
            blockSum_ = 0.0;
            inBlock_ = 0;
        }
        // The first kDelaySamples out are silence.
        const bool filled = seen_ >= kDelaySamples;
        if (filled && leastCrashPower > 0.0 && reference_ > kLeastNoiseShare * leastCrashPower &&
            smooth_ > kOverNoise * reference_ && smooth_ > leastCrashPower)
            blankUntil_ = std::max<uint64_t>(blankUntil_, seen_ - 3 + trailSamples_ + 1);
        const Iq x = filled ? ring_[(at_ - kDelaySamples) & (kRing - 1)] : Iq{};
        if (filled && seen_ - kDelaySamples < blankUntil_) {
            samples[i] = hold_;
            ++blanked_;
        } else {
            hold_ = hold_ + (x + hold_ * -1.0f) * alpha;
            samples[i] = x;
        }
        at_ = (at_ + 1) & (kRing - 1);
        ++seen_;
    }
}

} // namespace radio
