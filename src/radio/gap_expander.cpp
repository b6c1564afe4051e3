#include "radio/gap_expander.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace radio {

namespace {
size_t powerOfTwoAbove(size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}
} // namespace

RunningExtreme::RunningExtreme(size_t widest, bool greatest)
    : recent_(powerOfTwoAbove(widest)), recentMask_(recent_.size() - 1), block_(widest),
      suffix_(widest + 1), head_(0.0f), none_(greatest ? -std::numeric_limits<float>::infinity()
                                                       : std::numeric_limits<float>::infinity()),
      greatest_(greatest)
{
}

void RunningExtreme::restart(size_t window)
{
    window_ = window;
    // The range of the next value starts at the later of the last range's start and the
    // window's.
    const size_t kept = std::min(span_, window);
    for (size_t k = 0; k < window; ++k)
        block_[k] = k + kept < window
                        ? none_
                        : recent_[static_cast<size_t>(pushed_ - window + k) & recentMask_];
    suffix_[window] = none_;
    for (size_t k = window; k-- > 0;)
        suffix_[k] =
            greatest_ ? std::max(block_[k], suffix_[k + 1]) : std::min(block_[k], suffix_[k + 1]);
    at_ = 0;
    head_ = none_;
}

template <bool Greatest> void RunningExtreme::run(const float* in, float* out, size_t count)
{
    const auto better = [](float a, float b) { return Greatest ? std::max(a, b) : std::min(a, b); };
    float* const recent = recent_.data();
    float* const block = block_.data();
    float* const suffix = suffix_.data();
    const size_t mask = recentMask_;
    const size_t window = window_;
    size_t at = at_;
    float head = head_;
    uint64_t pushed = pushed_;
    for (size_t n = 0; n < count; ++n) {
        const float v = in[n];
        recent[static_cast<size_t>(pushed++) & mask] = v;
        block[at] = v;
        head = better(head, v);
        // The tail of the block before from this value's place on, and this block's head.
        out[n] = better(suffix[at + 1], head);
        if (++at == window) {
            suffix[window] = none_;
            for (size_t k = window; k-- > 0;)
                suffix[k] = better(block[k], suffix[k + 1]);
            at = 0;
            head = none_;
        }
    }
    at_ = at;
    head_ = head;
    pushed_ = pushed;
}

void RunningExtreme::process(const float* in, float* out, size_t count, size_t window)
{
    if (window != window_)
        restart(window);
    if (greatest_)
        run<true>(in, out, count);
    else
        run<false>(in, out, count);
    span_ = std::min(span_ + count, window);
}

GapExpander::GapExpander(double rateHz, double kneeLevel, double widestSeconds,
                         double widestBridgeSeconds)
    : rateHz_(rateHz), kneePower_(kneeLevel * kneeLevel),
      widest_(kneeLevel > 0.0 ? 2 * static_cast<size_t>(widestSeconds * rateHz / 2.0) + 1 : 1),
      least_(widest_, false), greatest_(widest_, true), powers_(widest_, 0.0f),
      delay_(widest_ - 1 +
             (kneeLevel > 0.0 ? 2 * static_cast<size_t>(widestBridgeSeconds * rateHz / 2.0) : 0)),
      bridgeWidest_(
          kneeLevel > 0.0 ? 2 * static_cast<size_t>(widestBridgeSeconds * rateHz / 2.0) + 1 : 1),
      opened_(bridgeWidest_, 0.0f), runStarts_(bridgeWidest_ / 2 + 2)
{
}

void GapExpander::setBridgeSeconds(double seconds)
{
    const auto half = static_cast<size_t>(std::max(seconds, 0.0) * rateHz_ / 2.0);
    bridge_ = std::min(2 * half + 1, bridgeWidest_);
}

void GapExpander::setWindowSeconds(double seconds)
{
    const auto half = static_cast<size_t>(std::max(seconds, 0.0) * rateHz_ / 2.0);
    window_ = std::min(2 * half + 1, widest_);
}

double GapExpander::windowSeconds() const
{
    return static_cast<double>(window_ - 1) / rateHz_;
}

double GapExpander::gainAt(double magnitude) const
{
    if (kneePower_ <= 0.0)
        return 1.0;
    const double r = std::min(magnitude * magnitude / kneePower_, 1.0);
    return r * r * r;
}

void GapExpander::process(Iq* samples, size_t count)
{
    if (kneePower_ <= 0.0)
        return;
    const auto inverse = static_cast<float>(1.0 / kneePower_);
    // The opening's two windows take window_ - 1 samples of delay; the powers enter them late
    // by the rest, widest_ - window_ samples, so that the result always lies widest_ - 1
    // samples behind the input, as the signal does.
    opening_.resize(count);
    float* const opening = opening_.data();
    for (size_t n = 0; n < count; ++n) {
        powers_[at_] = power(samples[n]);
        const size_t lateAt = at_ + window_; // at most 2 widest_ - 1
        opening[n] = powers_[lateAt >= widest_ ? lateAt - widest_ : lateAt];
        at_ = at_ + 1 == widest_ ? 0 : at_ + 1;
    }
    least_.process(opening, opening, count, window_);
    greatest_.process(opening, opening, count, window_);
    float* const openedRing = opened_.data();
    Bridge b = state_;
    for (size_t n = 0; n < count; ++n) {
        const float opened = opening[n];
        if (!delay_.empty()) {
            std::swap(samples[n], delay_[delayAt_]);
            delayAt_ = delayAt_ + 1 == delay_.size() ? 0 : delayAt_ + 1;
        }
        if (bridgeWidest_ == 1) {
            // (|z| / knee)^6 = (|z|^2 / knee^2)^3: no square root.
            const float r = std::min(opened * inverse, 1.0f);
            samples[n] = samples[n] * (r * r * r);
            continue;
        }
        // The opened power comes out bridgeWidest_ - 1 samples later, when the runs above the
        // knee after it (their starts) are known that far.
        const uint64_t in = b.index++;
        openedRing[b.openedAt] = opened;
        const bool aboveIn = opened * inverse >= 1.0f;
        if (aboveIn && !b.wasAboveIn) {
            if (b.runStartsCount == runStarts_.size()) {
                b.runStartsHead =
                    b.runStartsHead + 1 == runStarts_.size() ? 0 : b.runStartsHead + 1;
                --b.runStartsCount;
            }
            const size_t at = b.runStartsHead + b.runStartsCount;
            runStarts_[at >= runStarts_.size() ? at - runStarts_.size() : at] = in;
            ++b.runStartsCount;
        }
        b.wasAboveIn = aboveIn;
        b.openedAt = b.openedAt + 1 == bridgeWidest_ ? 0 : b.openedAt + 1;
        const float own = openedRing[b.openedAt]; // the oldest: bridgeWidest_ - 1 before
        if (in + 1 < bridgeWidest_)
            continue; // the delay's silence
        const uint64_t out = in + 1 - bridgeWidest_;
        while (b.runStartsCount > 0 && runStarts_[b.runStartsHead] <= out) {
            b.runStartsHead = b.runStartsHead + 1 == runStarts_.size() ? 0 : b.runStartsHead + 1;
            --b.runStartsCount;
        }
        if (own * inverse >= 1.0f) {
            // A run above the knee: its greatest, for a dip after it.
            b.leftMost = b.lastAbove == out ? std::max(b.leftMost, own) : own;
            b.lastAbove = out + 1;
            continue; // passes unchanged
        }
        // A dip is bridged when the run after it starts less than the bridge after the one
        // before ended: lifted to the lesser of the two runs' greatest (the right one's over a
        // bridge), as a closing would.
        const uint64_t next = runStarts_[b.runStartsHead];
        if (bridge_ > 1 && b.lastAbove > 0 && b.runStartsCount > 0 &&
            next - b.lastAbove < bridge_) {
            if (next != rightFor_) {
                rightFor_ = next;
                rightMost_ = 0.0f;
                for (uint64_t k = next; k <= std::min<uint64_t>(next + bridge_ - 1, in); ++k) {
                    const size_t back = static_cast<size_t>(in - k) + 1;
                    const size_t at =
                        b.openedAt >= back ? b.openedAt - back : b.openedAt + bridgeWidest_ - back;
                    rightMost_ = std::max(rightMost_, openedRing[at]);
                }
            }
            const float closed = std::min(b.leftMost, rightMost_);
            const auto most = static_cast<float>(kMostLift * kMostLift);
            const float p2 = power(samples[n]);
            if (p2 < closed)
                samples[n] = samples[n] * std::sqrt(std::min(closed / std::max(p2, 1e-30f), most));
        } else {
            const float r = own * inverse;
            samples[n] = samples[n] * (r * r * r);
        }
    }
    state_ = b;
}

} // namespace radio
