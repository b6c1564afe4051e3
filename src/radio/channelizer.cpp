#include "radio/channelizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "radio/keyed_carrier.h"

namespace radio {

namespace {
// The channel's baseband: a few kilohertz, an integer factor below the input's rate.
constexpr double kBasebandRateHz = 3000.0;
// The narrowest automatic filter of a channel.
constexpr double kNarrowestFilterHz = 20.0;

// The search: frames of about kFrameSeconds, half overlapping.
constexpr double kFrameSeconds = 0.04;
// Key down, key up and keyed: radio/keyed_carrier.h, beside the tone finder's.
constexpr float kDownLevel = keyed_carrier::kSearchDownLevel;
constexpr float kUpLevel = keyed_carrier::kSearchUpLevel;
constexpr float kUpBelowOn = keyed_carrier::kSearchUpBelowDown;
// A new channel is taken as keyed from the first of its key-down frames with no longer gap
// than this between them.
constexpr double kRunGapSeconds = 1.0;
// Frames a peak must stand before it gets a channel, and how many times the key-down frames
// of a keyed bin it must have had in the history: noise that passes for keyed has the fewest
// (a receiver's noise through its IF filter and AGC opened 0.1 to 0.2 channels a minute that
// wrote a line, each on 4 or 5 key-down frames in 2 s and none on twice as many; a keyed
// carrier has some tens). Speech and FM voice: 108 and 120 lines a minute, with it 48 and 63.
constexpr uint8_t kStandingFrames = 6;
constexpr double kOpenDowns = 2.0;
// A strong carrier's key edges splash over the bins around it, keyed as it is: 22 to 35 dB
// under it 100 to 300 Hz away for 5 ms edges (20 stations at 25 to 35 dB on 48 kHz I/Q opened
// 56 channels, which wrote 54 lines on splashes; 8 on 8 kHz audio, 27 channels and 25 such
// lines; none with this). A carrier of its own there 20 dB under the strong one still opens.
constexpr double kSplashHz = 300.0;
constexpr float kSplashRatio = 158.0f; // 22 dB
// A frame holding a strong carrier's key edge has sidelobes 2 to 3 bins from it that peak on
// their own, keyed as it is: a bin there this far under the carrier's marks is taken for them.
constexpr float kSidelobeRatio = 10.0f;
// A bin whose key-down frames are nearly all under a stronger key-down bin within
// kSkirtReachBins is that carrier's skirt or sidelobe, not a channel of its own.
constexpr size_t kSkirtReachBins = 3;
constexpr double kSkirtShare = 0.85;
// A channel follows its carrier by this share of the distance per frame.
constexpr double kFollowShare = 0.05;
// The carrier's SNR is measured on its key-down frames, of which many hold a mark only in part
// when the keying is fast: their level follows the fuller ones (rising fast, falling slowly).
constexpr float kMarkRise = 0.5f;
constexpr float kMarkFall = 0.05f;
// The noise around a bin. Each bin learns its own, from the frames under kLearnBelow times it:
// their mean, of which noise's median is 1 / kGatedMean (exponential power under 4 medians
// averages 1.176 medians), at the rate 1 / n for its first kLearnFrames frames and kLearnRate
// after. So an IF filter's passband, its skirts and the silence beside it are each judged
// against their own noise at any rate, as is a bin beside a steady line, and a keyed carrier's
// bins learn from its gaps. It starts, and starts again when a bin has had no frame under
// kLearnBelow for kStuckSeconds (a steady line, or noise that has risen far above what the bin
// learnt), from the median of the frame's bins within kRestartReachBins, worth kRestartFrames.
constexpr float kLearnBelow = 4.0f;
constexpr float kGatedMean = 1.176f;
constexpr uint8_t kLearnFrames = 30;
constexpr float kLearnRate = 0.03f;
constexpr double kStuckSeconds = 0.5;
constexpr size_t kRestartReachBins = 8;
constexpr uint8_t kRestartFrames = 4;
constexpr size_t kJudgeReachBins = 8;
constexpr size_t kJudgeEveryFrames = 32;
constexpr float kFarBelow = 0.25f;
constexpr size_t kFarSteps = 3;
// A receiver's AGC moves the noise of its whole passband at once, and faster than a bin learns,
// and its fast attack on peaks of the noise spreads some of the passband's noise over the
// skirts for a frame: so each frame's noise over that learnt is measured around each bin.
constexpr size_t kGainBlockBins = 16;
constexpr size_t kGainReachBlocks = 2;
constexpr size_t kGainFewestBins = 4;
// Key-down frames in the history that make a bin a carrier's (noise has one in a thousand).
constexpr uint16_t kCarrierDowns = 3;
constexpr float kGainSmoothing = 0.5f;
constexpr float kGainLean = 0.999f;
// A burst: more than half of the bins kBurstFromBins to kBurstToBins away on both sides over
// kBurstLevel and within kBurstShare of the bin's level (a carrier's own skirts there are 50 dB
// down).
constexpr float kBurstLevel = 4.0f;
constexpr float kBurstShare = 0.01f;
constexpr size_t kBurstFromBins = 4;
constexpr size_t kBurstToBins = 7;
// The frames of the first kSettleSeconds teach the bins their noise before they are judged.
constexpr double kSettleSeconds = 1.0;
// The equivalent noise bandwidth of the Hann window, in bins; the median of the exponential
// power of noise in a bin is ln 2 of its mean.
constexpr double kHannNoiseBins = 1.5;
// A stretch of the fade depth's counts with this many key-down frames. A steady carrier's
// stretches differ by 2 to 5 dB (frames holding a mark in part, the noise): a depth under
// kLeastFadeDb is no fade (with it the steady stations' filters were narrower than they read
// best with: CER 0.70 against 0.63 % on a band of 100 at 18 to 40 WPM; 0.68 with it).
constexpr uint32_t kStretchDowns = 2;
constexpr double kLeastFadeDb = 6.0;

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
      // No keying estimator on a channel: beside its neighbours and through fades it cost the
      // six realistic bands 11 of 445 stations spotted and took busted spots from 4 to 6 of
      // about 460.
      toneHz_(toneHz),
      chain_(inputRateHz / factor_, {true, 0.0, kNarrowestFilterHz, {}, false, RegenMode::Off})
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
    std::vector<Iq> silence(static_cast<size_t>(chain_.endSilenceSeconds() * inputRateHz_) +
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
    dominated_.assign(count * historyFrames_, 0);
    dominatedCount_.assign(count, 0);
    down_.assign(count, 0);
    onLevel_.assign(count, 0.0f);
    markLevel_.assign(count, 0.0f);
    standing_.assign(count, 0);
    noise_.assign(count, 1e-30f);
    gatedMean_.assign(count, 0.0f);
    learnt_.assign(count, 0);
    judge_.assign(count, 1e30f);
    invJudge_.assign(count, 1e-30f);
    gain_.assign(std::max<size_t>(1, count / kGainBlockBins), 1.0f);
    blockGain_.assign(gain_.size(), 1.0f);
    invGain_.assign(count, 1.0f);
    blockInvGain_.assign(gain_.size() + 1, 1.0f);
    gainBlock_.resize(count);
    gainShare_.resize(count);
    for (size_t b = 0; b < count; ++b) {
        const double at =
            (static_cast<double>(b) + 0.5) / static_cast<double>(kGainBlockBins) - 0.5;
        const double last = static_cast<double>(gain_.size() - 1);
        gainBlock_[b] = static_cast<uint32_t>(std::clamp(at, 0.0, last));
        gainShare_[b] = gainBlock_[b] + 1 < gain_.size()
                            ? static_cast<float>(std::clamp(at - gainBlock_[b], 0.0, 1.0))
                            : 0.0f;
    }
    stuck_.assign(count, 0);
    const double frameRate = rateHz / static_cast<double>(hop_);
    stuckFrames_ = static_cast<uint16_t>(std::min(65535.0, kStuckSeconds * frameRate));
    settleFrames_ = static_cast<uint64_t>(kSettleSeconds * frameRate);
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

void CarrierSearch::judgeFrame(size_t slot, const float* power, const float* invGain)
{
    const size_t count = bins_.size();
    levels_.resize(count);
    for (size_t b = 0; b < count; ++b)
        levels_[b] = power[b] * invGain[b] * invJudge_[b];
    // A key-down frame is narrow: when most of the bins a little way off on both sides rise
    // with the bin to near its level, the frame is a burst over the band (an AGC's attack
    // spreading the passband's noise, a crash), and the bin is not key down.
    const auto burst = [&](size_t b) {
        const float near = std::max(kBurstLevel, kBurstShare * levels_[b]);
        size_t high = 0;
        for (size_t o = kBurstFromBins; o <= kBurstToBins; ++o) {
            high += b >= o && levels_[b - o] > near ? 1u : 0u;
            high += b + o < count && levels_[b + o] > near ? 1u : 0u;
        }
        return high > kBurstToBins - kBurstFromBins + 1;
    };
    for (size_t b = 0; b < count; ++b) {
        const float level = levels_[b];
        uint8_t& state = states_[b * historyFrames_ + slot];
        if (state == 1)
            --upCount_[b];
        else if (state == 2)
            --downCount_[b];
        const float up = std::max(kUpLevel, kUpBelowOn * onLevel_[b]);
        state = level > kDownLevel ? (burst(b) ? 0 : 2) : level < up ? 1 : 0;
        down_[b] = state == 2 ? 1 : 0;
        if (state == 1)
            ++upCount_[b];
        else if (state == 2) {
            ++downCount_[b];
            onLevel_[b] += 0.2f * (level - onLevel_[b]);
            markLevel_[b] +=
                (level > markLevel_[b] ? kMarkRise : kMarkFall) * (level - markLevel_[b]);
        }
    }
    // Key down under a stronger bin near it that is key down too: a carrier's skirt (key down
    // only at the crests of its fades, so that its key-down level may stand over the
    // carrier's own) or its key edges' sidelobes, rather than a carrier of its own, which
    // stands alone while its neighbour's key is up.
    for (size_t b = 0; b < count; ++b) {
        uint8_t& under = dominated_[b * historyFrames_ + slot];
        dominatedCount_[b] = static_cast<uint16_t>(dominatedCount_[b] - under);
        under = 0;
        if (down_[b] != 0) {
            const size_t from = b >= kSkirtReachBins ? b - kSkirtReachBins : 0;
            const size_t to = std::min(count - 1, b + kSkirtReachBins);
            for (size_t o = from; o <= to && under == 0; ++o)
                if (o != b && down_[o] != 0 && levels_[o] > levels_[b])
                    under = 1;
        }
        dominatedCount_[b] = static_cast<uint16_t>(dominatedCount_[b] + under);
    }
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
    // The frame's gain over the noise learnt, in blocks of kGainBlockBins: the median of each
    // block's power over its noise as judged, then the median of the block's and its two
    // neighbours', smoothed; leaning slowly back to 1 (gain and noise are learnt from each
    // other, and the noise takes up what the gain leaves, so the two do not wander off).
    // Bins often key down of late (a carrier's, a steady line's) have no say, unless they are
    // most of the block: in a busy band the carriers keyed at the moment would lift it.
    const size_t blocks = gain_.size();
    scratch_.resize(count);
    for (size_t k = 0; k < blocks; ++k) {
        const size_t from = k * kGainBlockBins;
        const size_t to = k + 1 == blocks ? count : from + kGainBlockBins;
        size_t noise = 0;
        for (size_t b = from; b < to; ++b) {
            scratch_[noise] = power_[b] * invJudge_[b];
            noise += downCount_[b] < kCarrierDowns ? 1u : 0u;
        }
        if (noise < kGainFewestBins) {
            // Most of the block often key down: not carriers but the noise risen at once (out
            // of silence, or a receiver's gain turned up), which the gain follows.
            noise = to - from;
            for (size_t b = from; b < to; ++b)
                scratch_[b - from] = power_[b] * invJudge_[b];
        }
        const auto middle = scratch_.begin() + static_cast<std::ptrdiff_t>(noise / 2);
        std::nth_element(scratch_.begin(), middle,
                         scratch_.begin() + static_cast<std::ptrdiff_t>(noise));
        blockGain_[k] = *middle;
    }
    for (size_t k = 0; k < blocks; ++k) {
        const size_t from = k >= kGainReachBlocks ? k - kGainReachBlocks : 0;
        const size_t to = std::min(blocks, k + kGainReachBlocks + 1);
        float near[2 * kGainReachBlocks + 1];
        std::copy(blockGain_.begin() + static_cast<std::ptrdiff_t>(from),
                  blockGain_.begin() + static_cast<std::ptrdiff_t>(to), near);
        std::nth_element(near, near + (to - from) / 2, near + (to - from));
        const float median = near[(to - from) / 2];
        float& gain = gain_[k];
        gain = frames_ <= 1
                   ? 1.0f
                   : std::clamp(std::pow(gain + kGainSmoothing * (median - gain), kGainLean),
                                1e-30f, 1e30f);
        blockInvGain_[k] = 1.0f / gain;
    }
    // Each bin's, drawn straight between the blocks' centres (so that the bins' levels beside
    // a carrier, from which its frequency is drawn, have no step between them).
    for (size_t b = 0; b < count; ++b) {
        const float here = blockInvGain_[gainBlock_[b]];
        invGain_[b] = here + gainShare_[b] * (blockInvGain_[gainBlock_[b] + 1] - here);
    }

    const size_t slot = frames_ % historyFrames_;
    const bool settling = frames_ + 1 < settleFrames_;
    ++frames_;
    const uint64_t centre = position_ - n_ / 2; // of this frame, in input samples
    for (size_t b = 0; b < count; ++b) {
        // The bin's own noise: the mean of its frames under kLearnBelow times it.
        const float over = power_[b] * invGain_[b];
        float& own = noise_[b];
        if (frames_ == 1 || stuck_[b] >= stuckFrames_) {
            // The median of the frame's bins near it (a carrier's bins are a few, and a
            // median keeps a filter's skirt as it falls).
            const size_t from = b >= kRestartReachBins ? b - kRestartReachBins : 0;
            const size_t to = std::min(count, b + kRestartReachBins + 1);
            scratch_.assign(power_.begin() + static_cast<std::ptrdiff_t>(from),
                            power_.begin() + static_cast<std::ptrdiff_t>(to));
            const auto middle = scratch_.begin() + static_cast<std::ptrdiff_t>(scratch_.size() / 2);
            std::nth_element(scratch_.begin(), middle, scratch_.end());
            own = std::max(*middle * invGain_[b], 1e-30f);
            gatedMean_[b] = kGatedMean * own;
            learnt_[b] = kRestartFrames;
            stuck_[b] = 0;
        }
        // Digital silence (a power of 0) teaches nothing: the noise is what it was before it.
        if (power_[b] == 0.0f)
            continue;
        if (over < kLearnBelow * own) {
            const float rate = learnt_[b] < kLearnFrames ? 1.0f / (learnt_[b] + 1.0f) : kLearnRate;
            gatedMean_[b] += rate * (over - gatedMean_[b]);
            own = std::max(gatedMean_[b] * (1.0f / kGatedMean), 1e-30f);
            learnt_[b] = static_cast<uint8_t>(std::min<int>(learnt_[b] + 1, kLearnFrames));
            stuck_[b] = 0;
        } else {
            ++stuck_[b];
        }
    }
    // At the end of the settling time each bin's noise starts again from the median of its
    // frames in it: the noise learnt from one frame's neighbours may be some dB off where a
    // filter's skirt falls steeply, and a bin that starts low learns its way up slowly.
    if (frames_ == settleFrames_ && !settlePower_.empty()) {
        const size_t stored = settlePower_.size() / count;
        for (size_t b = 0; b < count; ++b) {
            scratch_.resize(stored);
            for (size_t f = 0; f < stored; ++f)
                scratch_[f] = settlePower_[f * count + b] * settleGain_[f * count + b];
            const auto middle = scratch_.begin() + static_cast<std::ptrdiff_t>(stored / 2);
            std::nth_element(scratch_.begin(), middle, scratch_.end());
            noise_[b] = std::max(*middle, 1e-30f);
            gatedMean_[b] = kGatedMean * noise_[b];
            learnt_[b] = kLearnFrames;
        }
    }
    // Each bin's noise as judged: the median of those learnt within kJudgeReachBins (a
    // carrier's bins are a few, and a median keeps a filter's skirt as it falls). A slice of
    // the bins each frame, all of them every kJudgeEveryFrames, and all after the first frame.
    const bool all = frames_ == 1 || frames_ == settleFrames_;
    const size_t slice = all ? count : (count + kJudgeEveryFrames - 1) / kJudgeEveryFrames;
    const size_t sliceFrom = all ? 0 : (frames_ % kJudgeEveryFrames) * slice;
    // The window slides a bin at a time, kept sorted: one value leaves and one comes.
    const size_t sliceTo = std::min(count, sliceFrom + slice);
    for (size_t b = sliceFrom; b < sliceTo; ++b) {
        const size_t from = b >= kJudgeReachBins ? b - kJudgeReachBins : 0;
        const size_t to = std::min(count, b + kJudgeReachBins + 1);
        if (b == sliceFrom) {
            scratch_.assign(noise_.begin() + static_cast<std::ptrdiff_t>(from),
                            noise_.begin() + static_cast<std::ptrdiff_t>(to));
            std::sort(scratch_.begin(), scratch_.end());
        } else {
            if (from > 0 && b > kJudgeReachBins)
                scratch_.erase(
                    std::lower_bound(scratch_.begin(), scratch_.end(), noise_[from - 1]));
            if (to > b + kJudgeReachBins)
                scratch_.insert(std::upper_bound(scratch_.begin(), scratch_.end(), noise_[to - 1]),
                                noise_[to - 1]);
        }
        judge_[b] = std::max(scratch_[scratch_.size() / 2], 1e-30f);
        invJudge_[b] = 1.0f / judge_[b];
    }

    // The frames of the settling time are judged when it ends, with the noise they taught.
    if (settling) {
        settlePower_.insert(settlePower_.end(), power_.begin(), power_.end());
        settleGain_.insert(settleGain_.end(), invGain_.begin(), invGain_.end());
    } else {
        for (size_t f = 0; f * count < settlePower_.size(); ++f)
            judgeFrame(f % historyFrames_, settlePower_.data() + f * count,
                       settleGain_.data() + f * count);
        if (settleFrames_ > 0) {
            settlePower_ = {};
            settleGain_ = {};
            settleFrames_ = 0;
        }
        judgeFrame(slot, power_.data(), invGain_.data());
    }
    if (frames_ < historyFrames_)
        return;

    const keyed_carrier::SearchCounts needed = keyed_carrier::searchCounts(historyFrames_);
    const uint16_t downNeeded = needed.down;
    const uint16_t upNeeded = needed.up;
    const auto keyed = [&](size_t b) {
        return downCount_[b] >= downNeeded && upCount_[b] >= upNeeded;
    };
    const auto reach = static_cast<size_t>(std::max(1L, std::lround(kPeakReachHz / binHz_)));
    const auto sidelobeReach = static_cast<size_t>(std::ceil(kSidelobeHz / binHz_));
    const auto openDowns = static_cast<uint16_t>(kOpenDowns * downNeeded);
    // The key clicks of a strong carrier: a peak kSplashRatio below a carrier's bin within
    // kSplashHz.
    const auto splashReach = static_cast<size_t>(kSplashHz / binHz_);
    const auto splash = [&](size_t b) {
        const size_t from = b >= splashReach ? b - splashReach : 0;
        const size_t to = std::min(count - 1, b + splashReach);
        for (size_t o = from; o <= to; ++o)
            if (downCount_[o] >= downNeeded && onLevel_[o] > kSplashRatio * onLevel_[b])
                return true;
        return false;
    };
    // A channel of its own only where no carrier within kSidelobeHz stands far over it (once
    // open, a channel is kept keyed by its own peak beside a stronger one: before, a station
    // 40 to 70 Hz from one 10 dB stronger was squelched whenever that one keyed).
    const auto sidelobe = [&](size_t b) {
        const size_t from = b >= sidelobeReach ? b - sidelobeReach : 0;
        const size_t to = std::min(count - 1, b + sidelobeReach);
        for (size_t o = from; o <= to; ++o)
            if (downCount_[o] >= downNeeded && markLevel_[o] > kSidelobeRatio * markLevel_[b])
                return true;
        return false;
    };
    std::vector<std::pair<double, size_t>> byHz; // each channel's frequency and index
    byHz.reserve(channels_.size() + 8);
    for (size_t i = 0; i < channels_.size(); ++i)
        byHz.emplace_back(channels_[i].frequencyHz, i);
    std::sort(byHz.begin(), byHz.end());
    std::vector<uint8_t> standing(count, 0);
    for (size_t b = 0; b < count; ++b) {
        if (!keyed(b))
            continue;
        // The peak: the strongest bin within reach on both sides of those keyed or often key
        // down and sometimes key up (a keyed carrier's skirts are keyed too, and its own bin
        // may be key down for too much of the history to count as keyed for a while; a steady
        // line, never key up, hides no carrier beside it).
        bool peak = true;
        const size_t from = b >= reach ? b - reach : 0;
        const size_t to = std::min(count - 1, b + reach);
        for (size_t o = from; o <= to && peak; ++o)
            if (o != b && (keyed(o) || (downCount_[o] >= downNeeded && upCount_[o] > 0)) &&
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
        // The SNR against the noise a little way off (the least of that kFarSteps windows away
        // on each side): the carrier's keying and its neighbours' reach the bins near it,
        // whose noise they lift by a dB or two, more for fast keying. Not where that noise is
        // far below (a narrow passband with silence beside it).
        float far = judge_[b];
        for (size_t k = 1; k <= kFarSteps; ++k) {
            const size_t off = k * (2 * kJudgeReachBins + 1);
            for (const float there :
                 {judge_[b >= off ? b - off : 0], judge_[std::min(count - 1, b + off)]})
                if (there > kFarBelow * judge_[b])
                    far = std::min(far, there);
        }
        const float over = judge_[b] / far;
        const double snrDb =
            10.0 *
            std::log10(std::max(1e-3, (markLevel_[b] * over * std::numbers::ln2 - 1.0) *
                                          kHannNoiseBins * binHz_ / ChannelInfo::kSnrBandHz));
        // The nearest channel within kClosestHz (of equal distances, the first opened), looked
        // up by the frequencies the channels had as the frame began: a channel follows its
        // carrier by less than the margin in a frame.
        ChannelInfo* near = nullptr;
        size_t nearIndex = 0;
        for (auto it = std::lower_bound(byHz.begin(), byHz.end(),
                                        std::pair{hz - 2.0 * kClosestHz, size_t{0}});
             it != byHz.end() && it->first < hz + 2.0 * kClosestHz; ++it) {
            ChannelInfo& c = channels_[it->second];
            const double d = std::abs(c.frequencyHz - hz);
            if (d < kClosestHz &&
                (near == nullptr || d < std::abs(near->frequencyHz - hz) ||
                 (d == std::abs(near->frequencyHz - hz) && it->second < nearIndex))) {
                near = &c;
                nearIndex = it->second;
            }
        }
        if (near != nullptr) {
            near->lastKeyedAt = position_;
            if (near->keyedAt.empty() || near->keyedAt.back() != centre)
                near->keyedAt.push_back(centre);
            near->snrDb = snrDb;
            near->troughSnrDb = near->fadeDb >= kLeastFadeDb ? snrDb - near->fadeDb : snrDb;
            // Followed from the frames in which the peak is key down: between them its level
            // is what it was, and in the trough of a fade the strongest bin of the last frames
            // may be a neighbour of the carrier's. Not while a stronger carrier beside it is key
            // down too: its skirt tilts the peak's bins toward it (a station 40 to 80 Hz from
            // one 12 to 20 dB stronger was followed 7 to 11 Hz toward it).
            if (states_[b * historyFrames_ + slot] == 2 &&
                dominated_[b * historyFrames_ + slot] == 0)
                near->frequencyHz += kFollowShare * (hz - near->frequencyHz);
            continue;
        }
        if (splash(b) || sidelobe(b) ||
            static_cast<double>(dominatedCount_[b]) >= kSkirtShare * downCount_[b])
            continue;
        // Standing: counted on with the peak as it wanders by a bin.
        uint8_t before = standing_[b];
        if (b > 0)
            before = std::max(before, standing_[b - 1]);
        if (b + 1 < count)
            before = std::max(before, standing_[b + 1]);
        standing[b] = static_cast<uint8_t>(std::min<int>(before + 1, 255));
        if (standing[b] >= kStandingFrames && downCount_[b] >= openDowns) {
            const auto lead = static_cast<uint64_t>(kLeadSeconds * rateHz_);
            ChannelInfo c{
                nextId_++, hz,   snrDb,    position_, position_ > lead ? position_ - lead : 0,
                position_, {},   {centre}, snrDb,     0.0,
                {},        0.0f, 0,        0};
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
            const std::pair<double, size_t> entry{c.frequencyHz, channels_.size()};
            byHz.insert(std::upper_bound(byHz.begin(), byHz.end(), entry), entry);
            channels_.push_back(std::move(c));
            standing[b] = 0;
        }
    }
    standing_.swap(standing);

    // Each channel's record: this frame, if its bins were key down; and nothing older than the
    // record's length.
    const auto record = static_cast<uint64_t>(kRecordSeconds * rateHz_);
    const auto stretch = static_cast<uint64_t>(kFadeStretchSeconds * rateHz_);
    const auto fadeStretches = static_cast<size_t>(kFadeSeconds / kFadeStretchSeconds);
    for (ChannelInfo& c : channels_) {
        const long k = std::lround(c.frequencyHz / binHz_);
        const long b = k - bins_.front();
        for (long o = b - 1; o <= b + 1; ++o)
            if (o >= 0 && o < static_cast<long>(count) &&
                states_[static_cast<size_t>(o) * historyFrames_ + slot] == 2) {
                c.downAt.push_back(centre);
                break;
            }
        // The fade: the strongest key-down frame of its bins in this stretch.
        for (long o = b - 1; o <= b + 1; ++o)
            if (o >= 0 && o < static_cast<long>(count) &&
                states_[static_cast<size_t>(o) * historyFrames_ + slot] == 2) {
                c.stretchPeak = std::max(c.stretchPeak, levels_[static_cast<size_t>(o)]);
                ++c.stretchDowns;
            }
        if (c.stretchEndsAt == 0)
            c.stretchEndsAt = position_ + stretch;
        if (position_ >= c.stretchEndsAt) {
            c.stretchPeaks.push_back(c.stretchDowns >= kStretchDowns ? c.stretchPeak : 0.0f);
            if (c.stretchPeaks.size() > fadeStretches)
                c.stretchPeaks.pop_front();
            c.stretchPeak = 0.0f;
            c.stretchDowns = 0;
            c.stretchEndsAt += stretch;
            float crest = 0.0f, trough = 0.0f;
            for (const float p : c.stretchPeaks)
                if (p > 0.0f) {
                    crest = std::max(crest, p);
                    trough = trough == 0.0f ? p : std::min(trough, p);
                }
            c.fadeDb = trough > 0.0f ? 10.0 * std::log10(crest / trough) : 0.0;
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
