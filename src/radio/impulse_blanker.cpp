#include "radio/impulse_blanker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace radio {

namespace {
using Lanes = float __attribute__((vector_size(16)));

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
    running_ = {};
    reference_ = 0.0;
    blocks_.fill(0.0);
    blockAt_ = 0;
    blocksHeld_ = 0;
    crash_.fill(0.0f);
}

void ImpulseBlanker::process(Iq* samples, size_t count, double leastCrashPower)
{
    while (count > 0) {
        const size_t piece = std::min(count, kPiece);
        processPiece(samples, piece, leastCrashPower);
        samples += piece;
        count -= piece;
    }
}

// The measure's power for a piece first, stage by stage over the whole piece (the same
// operations in the same order as sample by sample, so the same figures, but each stage's
// loop has no carried sum and vectorises); then the carried sums and the blanking sample by
// sample, on a local copy of the running state.
void ImpulseBlanker::processPiece(Iq* samples, size_t count, double leastCrashPower)
{
    // in[2 + n]: the sixth difference at sample n. Two samples a vector, all six stages at
    // once: stage k's input one sample earlier is the upper half of last[k] beside the lower
    // half of the new one (stage by stage through memory, each load of in[n - 1] would straddle
    // two stores just made, which the processor cannot forward).
    Iq* const in = stage_.data();
    Lanes last[6];
    for (size_t k = 0; k < 6; ++k)
        last[k] = Lanes{0.0f, 0.0f, differences_[k].i, differences_[k].q};
    size_t j = 0;
    for (; j + 2 <= count; j += 2) {
        Lanes v;
        std::memcpy(&v, samples + j, sizeof v);
        for (Lanes& before : last) {
            const Lanes earlier = __builtin_shufflevector(before, v, 2, 3, 4, 5);
            before = v;
            v = v - earlier;
        }
        std::memcpy(static_cast<void*>(in + 2 + j), &v, sizeof v);
    }
    if (j < count) {
        Iq d = samples[j];
        for (Lanes& before : last) {
            const Iq next = {d.i - before[2], d.q - before[3]};
            before = Lanes{0.0f, 0.0f, d.i, d.q};
            d = next;
        }
        in[2 + j] = d;
    }
    for (size_t k = 0; k < 6; ++k)
        differences_[k] = {last[k][2], last[k][3]};
    // After the last two of the piece before.
    in[0] = last_[1];
    in[1] = last_[0];
    last_ = {in[count + 1], in[count]};
    // Two zeros on the carrier's image.
    const Iq notch1 = notch1_;
    const Iq notch2 = notch2_;
    float* const powers = powers_.data();
    for (size_t n = 0; n < count; ++n) {
        const Iq m = in[n + 2] + in[n + 1] * notch1 + in[n] * notch2;
        powers[n] = power(m) / (kDifferenceGain * kNotchGain);
    }
    const auto alpha = static_cast<float>(holdAlpha_);
    Running r = running_;
    for (size_t i = 0; i < count; ++i) {
        ring_[r.at] = samples[i];
        const float p = powers[i];
        r.smooth += kSmoothing * (p - r.smooth);
        // The measure centred on the sample kCentre before the newest.
        crash_[(r.seen - kCentre) & (kRing - 1)] = r.smooth;
        r.blockSum += p;
        if (++r.inBlock == blockSamples_) {
            blocks_[blockAt_] = r.blockSum / static_cast<double>(blockSamples_);
            blockAt_ = (blockAt_ + 1) % kBlocks;
            blocksHeld_ = std::min(blocksHeld_ + 1, kBlocks);
            if (blockAt_ % kQuantileEvery == 0 || blocksHeld_ < kBlocks) {
                std::copy_n(blocks_.begin(), blocksHeld_, sorted_.begin());
                const size_t k = blocksHeld_ / kQuantileShare;
                std::nth_element(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(k),
                                 sorted_.begin() + static_cast<std::ptrdiff_t>(blocksHeld_));
                reference_ = sorted_[k];
            }
            r.blockSum = 0.0;
            r.inBlock = 0;
        }
        // The first kDelaySamples out are silence.
        const bool filled = r.seen >= kDelaySamples + trailSamples_;
        const Iq x = r.seen >= kDelaySamples ? ring_[(r.at - kDelaySamples) & (kRing - 1)] : Iq{};
        float w = 1.0f;
        if (filled && leastCrashPower > 0.0 && reference_ > kLeastNoiseShare * leastCrashPower) {
            // The strongest measure from kLeadSamples after the sample to trailSamples_ before.
            const uint64_t out = r.seen - kDelaySamples;
            float most = 0.0f;
            for (uint64_t m = out - trailSamples_; m <= out + kLeadSamples + 1; ++m)
                most = std::max(most, crash_[m & (kRing - 1)]);
            const auto least =
                static_cast<float>(std::max(kOverNoise * reference_, leastCrashPower));
            if (most > least)
                w = least / most;
        }
        const Iq step = x + r.hold * -1.0f;
        if (w < 1.0f) {
            samples[i] = r.hold + step * w;
            ++r.blanked;
        } else {
            samples[i] = x;
        }
        r.hold = r.hold + step * (alpha * w);
        r.at = (r.at + 1) & (kRing - 1);
        ++r.seen;
    }
    running_ = r;
}

} // namespace radio
