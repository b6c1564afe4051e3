#include "radio/level_control.h"

#include <algorithm>
#include <cmath>

namespace radio {

namespace {
// A new signal is measured quickly at first, within its first marks (which the look-ahead has
// before they leave), then over several marks so that the noise does not move the gain.
constexpr double kSettleSeconds = 0.25;
constexpr double kFirstMarkSeconds = 0.03;
constexpr double kMarkSeconds = 0.1;
// Once the key-down level is kFastRatio over the noise's RMS (the strongest of it over the last
// kPeakSeconds, so that a fade does not end it), the level follows within kFastMarkSeconds and
// the gain within kFastGainSeconds: measured on 1 Hz fades of 10 dB at +10 dB, where a ratio of
// 12 already loses them; below it the white-noise table at -6 dB moves with these speeds.
constexpr double kFastMarkSeconds = 0.04;
constexpr double kFastRatio = 8.0;
constexpr double kPeakSeconds = 2.0;
constexpr double kFastGainSeconds = 0.01;
// There the mark level at a sample is that of the key-down samples within kWindowSeconds of it
// (weighted by their level, so that the few edge samples left count little), and the gain
// lifts the marks at most 1 / kLeastLift over the strongest of the last seconds: speech's
// quiet syllables, lifted further, read as characters.
constexpr double kWindowSeconds = 0.06;
constexpr double kLeastLift = 0.5;
// The key-down level is held for kHoldSeconds (longer than a word gap at 6 WPM) after the
// last key-down sample and then falls by 1/e in kDecaySeconds.
constexpr double kHoldSeconds = 1.2;
constexpr double kDecaySeconds = 2.0;
// A sample above this fraction of the key-down level is key down, one below it key up; in
// the fast regime from the geometric mean of the level and kNoiseDown times the noise's RMS,
// but at least kLeastDownFraction of the level, if it holds the carrier's phase over
// kPhaseStepSeconds to kSteadyCosine (0.5 rad in 2 ms: 40 Hz) and neither sample
// kEdgeSeconds away exceeds it by more than 1 / kSolidFraction.
constexpr double kDownFraction = 0.5;
constexpr double kLeastDownFraction = 0.1;
constexpr double kNoiseDown = 1.0;
constexpr double kSolidFraction = 0.7;
constexpr double kEdgeSeconds = 0.006;
constexpr double kPhaseStepSeconds = 0.002;
constexpr double kSteadyCosine = 0.88;
// The noise, until a signal is known: the least mean power of the stretches of
// kStretchSeconds in the last kStretches of them (one second), times kLeastOfMeans (a rough
// ratio of the mean power of noise to the least of fifty such means). Then the average power
// of the key-up samples over about kNoiseSeconds. The gain lifts the noise's RMS to at most
// 1 / kNoiseMargin of the set level.
constexpr double kStretchSeconds = 0.02;
constexpr double kLeastOfMeans = 2.0;
constexpr double kNoiseSeconds = 0.3;
constexpr double kNoiseMargin = 4.0;
// Settled, the gain follows the key-down level within about kGainSeconds.
constexpr double kGainSeconds = 0.3;
// After forgetSignal() the control gives silence until a sample this far above the noise's RMS
// comes in: the first mark of the next signal, which the look-ahead has before it leaves.
constexpr double kGateRatio = 3.0;
// A key-down sample this far above a decayed level is a signal come back.
constexpr double kReturnRatio = 4.0;

double factorOf(double decibels)
{
    return std::pow(10.0, decibels / 20.0);
}
double weightOf(double seconds, double rateHz)
{
    return 1.0 - std::exp(-1.0 / (seconds * rateHz));
}
} // namespace

LevelControl::LevelControl(double rateHz, LevelSetting setting, double targetLevel)
    : setting_(setting), target_(targetLevel),
      firstMarkWeight_(weightOf(kFirstMarkSeconds, rateHz)),
      markWeight_(weightOf(kMarkSeconds, rateHz)),
      fastMarkWeight_(weightOf(kFastMarkSeconds, rateHz)),
      fastGainWeight_(weightOf(kFastGainSeconds, rateHz)),
      peakDecay_(std::exp(-1.0 / (kPeakSeconds * rateHz))), settleSamples_(kSettleSeconds * rateHz),
      decay_(std::exp(-1.0 / (kDecaySeconds * rateHz))), holdSamples_(kHoldSeconds * rateHz),
      minEnvelope_(targetLevel / factorOf(kMaxGainDb)), gainWeight_(weightOf(kGainSeconds, rateHz)),
      noiseWeight_(weightOf(kNoiseSeconds, rateHz)),
      stretchSamples_(std::max<size_t>(1, static_cast<size_t>(kStretchSeconds * rateHz)))
{
    if (setting_.automatic) {
        delay_.resize(static_cast<size_t>(kLookAheadSeconds * rateHz));
        window_ = std::min(static_cast<size_t>(kWindowSeconds * rateHz), delay_.size() / 2);
        size_t ring = 1;
        while (ring < delay_.size() + window_ + 2)
            ring *= 2;
        edge_ = std::max<size_t>(1, static_cast<size_t>(kEdgeSeconds * rateHz));
        keyed_.assign(ring, 0.0f);
        levels_.assign(ring, 0.0f);
        phasors_.assign(ring, Iq{});
        phaseStep_ = std::max<size_t>(1, static_cast<size_t>(kPhaseStepSeconds * rateHz));
        keyedMask_ = ring - 1;
    }
    reset();
}

void LevelControl::reset()
{
    forgetSignal();
    stretchesDone_ = 0;
    stretchSum_ = 0.0;
    stretchFill_ = 0;
    noisePower_ = 0.0;
    noiseRms_ = 0.0;
    gain_ = setting_.automatic ? factorOf(kMaxGainDb) : factorOf(setting_.decibels);
    std::fill(delay_.begin(), delay_.end(), Iq{});
    delayAt_ = 0;
}

void LevelControl::forgetSignal()
{
    envelope_ = 0.0;
    held_ = 0.0;
    gateOpen_ = false;
    localMark_ = 0.0;
    localPer_ = 1.0;
    peak_ = 0.0;
    std::fill(keyed_.begin(), keyed_.end(), 0.0f);
    keyedSum_ = 0.0;
    keyedSquares_ = 0.0;
    keyedCount_ = 0;
}

double LevelControl::gainDb() const
{
    return 20.0 * std::log10(gain_);
}

[[gnu::always_inline]] inline void LevelControl::measureNoise(double power, bool keyUp)
{
    // Once the signal is known, its key-up samples are the noise.
    // The square root only where the power changes: not in the marks.
    if (keyUp) {
        noisePower_ += (power - noisePower_) * noiseWeight_;
        noiseRms_ = std::sqrt(noisePower_);
    }
    if (gateOpen_)
        return;
    stretchSum_ += power;
    if (++stretchFill_ < stretchSamples_)
        return;
    stretchPower_[stretchesDone_ % kStretches] = stretchSum_ / static_cast<double>(stretchFill_);
    ++stretchesDone_;
    stretchSum_ = 0.0;
    stretchFill_ = 0;
    const size_t n = std::min(stretchesDone_, kStretches);
    noisePower_ = kLeastOfMeans * *std::min_element(stretchPower_.begin(),
                                                    stretchPower_.begin() + static_cast<long>(n));
    noiseRms_ = std::sqrt(noisePower_);
}

double LevelControl::downLevel() const
{
    if (!fast_)
        return kDownFraction * envelope_;
    const double between = std::sqrt(envelope_ * kNoiseDown * noiseRms_);
    return std::clamp(between, kLeastDownFraction * envelope_, kDownFraction * envelope_);
}

[[gnu::always_inline]] inline bool LevelControl::isDown(uint64_t at, double downAt) const
{
    const float level = levels_[at & keyedMask_];
    if (!gateOpen_ || level <= downAt)
        return false;
    if (!fast_)
        return true;
    // Neither neighbour stands far above it.
    const auto most = level * static_cast<float>(1.0 / kSolidFraction);
    if (levels_[(at - edge_) & keyedMask_] >= most || levels_[(at + edge_) & keyedMask_] >= most)
        return false;
    if (level > kDownFraction * envelope_)
        return true;
    // Below half the mark level only the carrier itself, at 0 Hz: its phase holds from one
    // sample to the next, where a neighbour's skirt through the filter turns by tens of hertz.
    return steady(at);
}

bool LevelControl::steady(uint64_t at) const
{
    const Iq a = phasors_[at & keyedMask_];
    const Iq b = phasors_[(at - phaseStep_) & keyedMask_];
    const float turn = a.i * b.i + a.q * b.q; // |a| |b| cos(the angle between them)
    return turn > static_cast<float>(kSteadyCosine) * levels_[at & keyedMask_] *
                      levels_[(at - phaseStep_) & keyedMask_];
}

void LevelControl::rejudgeWindow()
{
    const auto newest = static_cast<int64_t>(index_);
    const auto look = static_cast<int64_t>(delay_.size());
    const auto side = static_cast<int64_t>(window_);
    const int64_t oldest = std::max<int64_t>(1, newest - look - side);
    const double downAt = downLevel();
    const auto edge = static_cast<int64_t>(edge_);
    for (int64_t i = std::max(oldest, edge + 1); i <= newest - edge; ++i) {
        const auto at = static_cast<size_t>(i) & keyedMask_;
        keyed_[at] = isDown(static_cast<uint64_t>(i), downAt) ? levels_[at] : 0.0f;
    }
    // The window of the sample that leaves now, the one that came a look-ahead ago.
    keyedSum_ = 0.0;
    keyedSquares_ = 0.0;
    keyedCount_ = 0;
    const int64_t out = newest - look;
    for (int64_t i = std::max(oldest, out - side); i <= std::min(out + side, newest); ++i) {
        const float k = keyed_[static_cast<size_t>(i) & keyedMask_];
        if (k > 0.0f) {
            keyedSum_ += k;
            keyedSquares_ += static_cast<double>(k) * k;
            ++keyedCount_;
        }
    }
}

void LevelControl::process(Iq* samples, size_t count)
{
    if (!setting_.automatic) {
        const auto g = static_cast<float>(gain_);
        for (size_t n = 0; n < count; ++n)
            samples[n] = samples[n] * g;
        return;
    }
    const uint64_t look = delay_.size();
    for (size_t n = 0; n < count; ++n) {
        ++index_;
        const double p = power(samples[n]);
        const double level = std::sqrt(p);
        levels_[index_ & keyedMask_] = static_cast<float>(level);
        phasors_[index_ & keyedMask_] = samples[n];
        const double downAt = downLevel();
        // Between the two, the noise is what does not hold the carrier's phase.
        measureNoise(p, gateOpen_ && (level <= downAt ||
                                      (level <= kDownFraction * envelope_ && !steady(index_))));
        const double noise = noiseRms_;
        bool rejudge = false;
        if (!gateOpen_ && stretchesDone_ > 0 && level > kGateRatio * noise) {
            // The signal's level from the start: the strongest sample the look-ahead holds (a
            // signal that was there from the first sample is in it whole, not just its edge).
            gateOpen_ = true;
            envelope_ = level;
            for (const Iq& held : delay_)
                envelope_ = std::max(envelope_, static_cast<double>(std::sqrt(power(held))));
            settling_ = settleSamples_;
            rejudge = true;
        }
        // After a long silence (the hold run out, the level decayed far) a signal returns as a
        // new one: measured afresh from what the look-ahead holds.
        if (gateOpen_ && held_ <= 0.0 && level > kReturnRatio * envelope_ &&
            level > kGateRatio * noise) {
            for (const Iq& held : delay_)
                envelope_ = std::max(envelope_, static_cast<double>(std::sqrt(power(held))));
            settling_ = settleSamples_;
            rejudge = true;
        }
        const bool settling = settling_ > 0.0;
        peak_ = std::max(envelope_, peak_ * peakDecay_);
        fast_ = peak_ > kFastRatio * noise;
        const bool fast = fast_;
        if (settling)
            settling_ -= 1.0;
        // Judged a few samples late, beside its neighbours on either side: once the signal
        // stands well above the noise, a key edge (below a neighbour) is not part of a mark's
        // level, and a fade lowers the level at which a mark counts as key down.
        bool down = false;
        double judged = 0.0;
        if (index_ > 2 * edge_) {
            judged = levels_[(index_ - edge_) & keyedMask_];
            down = isDown(index_ - edge_, downAt);
            keyed_[(index_ - edge_) & keyedMask_] = down ? static_cast<float>(judged) : 0.0f;
        }
        if (down) {
            envelope_ += (judged - envelope_) * (settling ? firstMarkWeight_
                                                 : fast   ? fastMarkWeight_
                                                          : markWeight_);
            held_ = holdSamples_;
        } else if (held_ > 0.0) {
            held_ -= 1.0;
        } else {
            envelope_ *= decay_;
        }
        if (rejudge) {
            rejudgeWindow();
        } else {
            // The window moves on by one: in comes the sample window_ after the one that
            // leaves, out the one window_ + 1 before it.
            if (index_ + window_ >= look) {
                // Key-up samples hold 0 and add nothing: no branch on the keying.
                const float k = keyed_[(index_ + window_ - look) & keyedMask_];
                keyedSum_ += k;
                keyedSquares_ += static_cast<double>(k) * k;
                keyedCount_ += k > 0.0f ? size_t{1} : size_t{0};
            }
            if (index_ >= look + window_ + 1) {
                const float k = keyed_[(index_ - look - window_ - 1) & keyedMask_];
                keyedSum_ -= k;
                keyedSquares_ -= static_cast<double>(k) * k;
                keyedCount_ -= k > 0.0f ? size_t{1} : size_t{0};
            }
        }
        // The mark level as a ratio, so that the gain costs one division a sample.
        double mark = envelope_;
        double per = 1.0;
        if (fast && keyedCount_ > window_ / 4) {
            mark = keyedSquares_;
            per = keyedSum_;
        } else if (fast && localMark_ > 0.0 && localMark_ < envelope_ * localPer_) {
            mark = localMark_;
            per = localPer_;
        }
        localMark_ = mark;
        localPer_ = per;
        const double least =
            std::max({fast ? kLeastLift * peak_ : 0.0, minEnvelope_, kNoiseMargin * noise});
        if (mark < least * per) {
            mark = least;
            per = 1.0;
        }
        const double wanted = target_ * per / mark;
        gain_ = settling ? wanted
                         : gain_ + (wanted - gain_) * (fast && keyedCount_ > window_ / 4
                                                           ? fastGainWeight_
                                                           : gainWeight_);
        // The sample that leaves is the one that came a look-ahead ago.
        std::swap(samples[n], delay_[delayAt_]);
        delayAt_ = delayAt_ + 1 == delay_.size() ? 0 : delayAt_ + 1;
        samples[n] = samples[n] * (gateOpen_ ? static_cast<float>(gain_) : 0.0f);
    }
}

} // namespace radio
