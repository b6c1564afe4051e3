#include "radio/channelizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace radio {

namespace {
// The channel's baseband: a few kilohertz, an integer factor below the input's rate.
constexpr double kBasebandRateHz = 3000.0;
// The narrowest automatic filter of a channel.
constexpr double kNarrowestFilterHz = 20.0;

// The search: frames of about kFrameSeconds, half overlapping.
constexpr double kFrameSeconds = 0.04;
// Power over the floor (the median bin) of a key-down frame, and under which a frame is key up.
constexpr float kDownLevel = 10.0f;
constexpr float kUpLevel = 2.5f;
// A frame is key up too when it is this far below the bin's key-down level: a strong carrier
// keyed fast seldom leaves a whole frame near the floor (the window's skirts hold the
// neighbouring marks), but its gaps are well down from its marks.
constexpr float kUpBelowOn = 1.0f / 20.0f;
// A keyed bin: this share of its recent frames key down, and this share key up.
constexpr double kDownShare = 0.08;
constexpr double kUpShare = 0.15;
// A new channel is taken as keyed from the first of its key-down frames with no longer gap
// than this between them.
constexpr double kRunGapSeconds = 1.0;
// Frames a peak must stand before it gets a channel.
constexpr uint8_t kStandingFrames = 6;
// A channel follows its carrier by this share of the distance per frame.
constexpr double kFollowShare = 0.05;
// The carrier's SNR is measured on its key-down frames, of which many hold a mark only in part
// when the keying is fast: their level follows the fuller ones (rising fast, falling slowly).
constexpr float kMarkRise = 0.5f;
constexpr float kMarkFall = 0.05f;
// The equivalent noise bandwidth of the Hann window, in bins; the median of the exponential
// power of noise in a bin is ln 2 of its mean.
constexpr double kHannNoiseBins = 1.5;

size_t transformLength(double rateHz)
{
    size_t n = 64;
    while (static_cast<double>(n) < kFrameSeconds * rateHz)
        n *= 2;
    return n;
}
} // namespace

ChannelPath::ChannelPath(double inputRateHz, double toneHz)
    : inputRateHz_(inputRateHz),
      factor_(std::max<uint32_t>(1, static_cast<uint32_t>(inputRateHz / kBasebandRateHz))),
      toneHz_(toneHz), chain_(inputRateHz / factor_, {true, 0.0, kNarrowestFilterHz, {}})
{
    setToneHz(toneHz);
}

void ChannelPath::setToneHz(double toneHz)
{
    toneHz_ = toneHz;
    const double w = 2.0 * std::numbers::pi * toneHz / inputRateHz_;
    table_.resize(factor_);
    const double scale = 1.0 / factor_;
    for (uint32_t k = 0; k < factor_; ++k)
        table_[k] = {static_cast<float>(scale * std::cos(w * k)),
                     static_cast<float>(-scale * std::sin(w * k))};
    phase_.setRunRadians(w * factor_);
}

void ChannelPath::setCardRateHz(double rateHz)
{
    chain_.setCardRateHz(rateHz);
}

void ChannelPath::push(const Iq* in, size_t count, bool squelched)
{
    baseband_.resize(count / factor_ + 2);
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        sum_ = sum_ + in[i] * table_[held_];
        if (++held_ < factor_)
            continue;
        // The run's sum, turned by the oscillator's phase at the run's start.
        const Iq phase{static_cast<float>(phase_.i), static_cast<float>(phase_.q)};
        baseband_[n++] = sum_ * phase;
        sum_ = {};
        held_ = 0;
        phase_.advance();
    }
    chain_.process(baseband_.data(), n, squelched, bounds_);
}

void ChannelPath::end()
{
    std::vector<Iq> silence(static_cast<size_t>(BasebandChain::kEndSilenceSeconds * inputRateHz_) +
                            2 * factor_);
    push(silence.data(), silence.size(), chain_.squelched());
}

bool ChannelInfo::heardAround(uint64_t t, Window keyed, Window down) const
{
    const auto within = [&](const std::deque<uint64_t>& at, Window w) {
        const uint64_t from = t > w.before ? t - w.before : 0;
        const auto it = std::lower_bound(at.begin(), at.end(), from);
        const auto frames = static_cast<std::ptrdiff_t>(std::max<size_t>(w.frames, 1));
        return at.end() - it >= frames && *(it + frames - 1) <= t + w.after;
    };
    return within(keyedAt, keyed) && within(downAt, down);
}

CarrierSearch::CarrierSearch(double rateHz, bool complexInput)
    : rateHz_(rateHz), complex_(complexInput), n_(transformLength(rateHz)), hop_(n_ / 2),
      binHz_(rateHz / static_cast<double>(n_)), window_(n_), frame_(n_), work_(n_), reversed_(n_),
      turns_(n_ / 2)
{
    for (size_t t = 0; t < n_; ++t)
        window_[t] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(t) /
                                 static_cast<double>(n_)));
    size_t bits = 0;
    while ((size_t{1} << bits) < n_)
        ++bits;
    for (size_t i = 0; i < n_; ++i) {
        size_t r = 0;
        for (size_t b = 0; b < bits; ++b)
            if ((i >> b) & 1)
                r |= size_t{1} << (bits - 1 - b);
        reversed_[i] = r;
    }
    for (size_t k = 0; k < n_ / 2; ++k) {
        const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n_);
        turns_[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    const auto half = static_cast<long>(n_ / 2);
    const auto edge = static_cast<long>(0.45 * static_cast<double>(n_));
    const long low = complex_ ? -edge : static_cast<long>(std::ceil(kLowestHz / binHz_));
    const long high =
        complex_ ? edge : std::min(half - 2, static_cast<long>(0.47 * static_cast<double>(n_)));
    for (long k = low; k <= high; ++k)
        bins_.push_back(k);
    const size_t count = bins_.size();
    power_.resize(count);
    historyFrames_ = static_cast<size_t>(kHistorySeconds * rateHz / static_cast<double>(hop_));
    states_.assign(count * historyFrames_, 0);
    upCount_.assign(count, 0);
    downCount_.assign(count, 0);
    onLevel_.assign(count, 0.0f);
    markLevel_.assign(count, 0.0f);
    standing_.assign(count, 0);
}

void CarrierSearch::process(const Iq* in, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        // The frame slides by hop_: its second half moves to the front when it is full.
        frame_[fill_++] = in[i];
        ++position_;
        if (fill_ == n_) {
            analyseFrame();
            std::copy(frame_.begin() + static_cast<std::ptrdiff_t>(hop_), frame_.end(),
                      frame_.begin());
            fill_ = n_ - hop_;
        }
    }
}

std::vector<uint32_t> CarrierSearch::takeEnded()
{
    std::vector<uint32_t> ended;
    ended.swap(ended_);
    return ended;
}

void CarrierSearch::analyseFrame()
{
    // The windowed frame in bit-reversed order, then radix-2 butterflies.
    for (size_t t = 0; t < n_; ++t)
        work_[reversed_[t]] = frame_[t] * window_[t];
    for (size_t span = 1; span < n_; span *= 2) {
        const size_t stride = n_ / (2 * span);
        for (size_t start = 0; start < n_; start += 2 * span) {
            for (size_t k = 0; k < span; ++k) {
                const Iq a = work_[start + k];
                const Iq b = work_[start + k + span] * turns_[k * stride];
                work_[start + k] = a + b;
                work_[start + k + span] = {a.i - b.i, a.q - b.q};
            }
        }
    }
    const size_t count = bins_.size();
    for (size_t b = 0; b < count; ++b) {
        const long k = bins_[b];
        power_[b] = radio::power(
            work_[static_cast<size_t>((k + static_cast<long>(n_)) % static_cast<long>(n_))]);
    }
    scratch_ = power_;
    std::nth_element(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(count / 2),
                     scratch_.end());
    const float floor = std::max(scratch_[count / 2], 1e-30f);

    const size_t slot = frames_ % historyFrames_;
    ++frames_;
    const uint64_t centre = position_ - n_ / 2; // of this frame, in input samples
    for (size_t b = 0; b < count; ++b) {
        const float level = power_[b] / floor;
        uint8_t& state = states_[b * historyFrames_ + slot];
        if (state == 1)
            --upCount_[b];
        else if (state == 2)
            --downCount_[b];
        const float up = std::max(kUpLevel, kUpBelowOn * onLevel_[b]);
        state = level > kDownLevel ? 2 : level < up ? 1 : 0;
        if (state == 1)
            ++upCount_[b];
        else if (state == 2) {
            ++downCount_[b];
            onLevel_[b] += 0.2f * (level - onLevel_[b]);
            markLevel_[b] +=
                (level > markLevel_[b] ? kMarkRise : kMarkFall) * (level - markLevel_[b]);
        }
    }
    if (frames_ < historyFrames_)
        return;

    const auto downNeeded = static_cast<uint16_t>(kDownShare * static_cast<double>(historyFrames_));
    const auto upNeeded = static_cast<uint16_t>(kUpShare * static_cast<double>(historyFrames_));
    const auto keyed = [&](size_t b) {
        return downCount_[b] >= downNeeded && upCount_[b] >= upNeeded;
    };
    const auto reach = static_cast<size_t>(std::ceil(kClosestHz / binHz_));
    std::vector<uint8_t> standing(count, 0);
    for (size_t b = 0; b < count; ++b) {
        if (!keyed(b))
            continue;
        // The peak: the strongest bin within reach on both sides of those keyed or often key
        // down (a keyed carrier's skirts are keyed too, and its own bin may be key down for
        // too much of the history to count as keyed for a while).
        bool peak = true;
        const size_t from = b >= reach ? b - reach : 0;
        const size_t to = std::min(count - 1, b + reach);
        for (size_t o = from; o <= to && peak; ++o)
            if (o != b && (keyed(o) || downCount_[o] >= downNeeded) &&
                (onLevel_[o] > onLevel_[b] || (onLevel_[o] == onLevel_[b] && o < b)))
                peak = false;
        if (!peak)
            continue;
        double offset = 0.0;
        if (b > 0 && b + 1 < count && onLevel_[b - 1] > 0.0f && onLevel_[b + 1] > 0.0f) {
            const double l = std::log(onLevel_[b - 1]);
            const double c = std::log(onLevel_[b]);
            const double r = std::log(onLevel_[b + 1]);
            const double d = l - 2.0 * c + r;
            if (d < 0.0)
                offset = std::clamp(0.5 * (l - r) / d, -0.5, 0.5);
        }
        const double hz = (static_cast<double>(bins_[b]) + offset) * binHz_;
        const double snrDb =
            10.0 *
            std::log10(std::max(1e-3, (markLevel_[b] * std::numbers::ln2 - 1.0) * kHannNoiseBins *
                                          binHz_ / ChannelInfo::kSnrBandHz));
        ChannelInfo* near = nullptr;
        for (ChannelInfo& c : channels_)
            if (std::abs(c.frequencyHz - hz) < kClosestHz &&
                (near == nullptr ||
                 std::abs(c.frequencyHz - hz) < std::abs(near->frequencyHz - hz)))
                near = &c;
        if (near != nullptr) {
            near->lastKeyedAt = position_;
            if (near->keyedAt.empty() || near->keyedAt.back() != centre)
                near->keyedAt.push_back(centre);
            near->snrDb = snrDb;
            near->frequencyHz += kFollowShare * (hz - near->frequencyHz);
            continue;
        }
        // Standing: counted on with the peak as it wanders by a bin.
        uint8_t before = standing_[b];
        if (b > 0)
            before = std::max(before, standing_[b - 1]);
        if (b + 1 < count)
            before = std::max(before, standing_[b + 1]);
        standing[b] = static_cast<uint8_t>(std::min<int>(before + 1, 255));
        if (standing[b] >= kStandingFrames) {
            const auto lead = static_cast<uint64_t>(kLeadSeconds * rateHz_);
            ChannelInfo c{
                nextId_++, hz, snrDb,   position_, position_ > lead ? position_ - lead : 0,
                position_, {}, {centre}};
            // Its key-down frames as far as the history shows.
            for (auto back = static_cast<size_t>(std::min<uint64_t>(frames_, historyFrames_));
                 back-- > 0;) {
                const size_t frame = (frames_ - 1 - back) % historyFrames_;
                for (size_t o = b > 0 ? b - 1 : 0; o <= std::min(count - 1, b + 1); ++o)
                    if (states_[o * historyFrames_ + frame] == 2) {
                        c.downAt.push_back(centre - back * hop_);
                        break;
                    }
            }
            // It was keyed already when those frames were key down (it takes some of them to
            // be found keyed), so that its first characters are heard: from the first of the
            // latest run of them with no long gap, but not from a lone frame ahead of it (noise
            // in a bin of three).
            size_t first = c.downAt.empty() ? 0 : c.downAt.size() - 1;
            const auto gap = static_cast<uint64_t>(kRunGapSeconds * rateHz_);
            while (first > 0 && c.downAt[first] - c.downAt[first - 1] <= gap)
                --first;
            while (first + 1 < c.downAt.size() && c.downAt[first + 1] - c.downAt[first] > 2 * hop_)
                ++first;
            c.keyedAt.assign(c.downAt.begin() + static_cast<std::ptrdiff_t>(first), c.downAt.end());
            if (c.keyedAt.empty() || c.keyedAt.back() != centre)
                c.keyedAt.push_back(centre);
            channels_.push_back(std::move(c));
            standing[b] = 0;
        }
    }
    standing_.swap(standing);

    // Each channel's record: this frame, if its bins were key down; and nothing older than the
    // record's length.
    const auto record = static_cast<uint64_t>(kRecordSeconds * rateHz_);
    for (ChannelInfo& c : channels_) {
        const long k = std::lround(c.frequencyHz / binHz_);
        const long b = k - bins_.front();
        for (long o = b - 1; o <= b + 1; ++o)
            if (o >= 0 && o < static_cast<long>(count) &&
                states_[static_cast<size_t>(o) * historyFrames_ + slot] == 2) {
                c.downAt.push_back(centre);
                break;
            }
        while (!c.downAt.empty() && c.downAt.front() + record < position_)
            c.downAt.pop_front();
        while (!c.keyedAt.empty() && c.keyedAt.front() + record < position_)
            c.keyedAt.pop_front();
    }

    const auto quiet = static_cast<uint64_t>(kQuietSeconds * rateHz_);
    for (size_t i = 0; i < channels_.size();) {
        if (position_ - channels_[i].lastKeyedAt > quiet) {
            ended_.push_back(channels_[i].id);
            channels_.erase(channels_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

} // namespace radio
