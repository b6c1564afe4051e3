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
// kPeakSeconds, so that a fade does not end it; 4 s reads Rayleigh fading at 1 Hz better, but
// Farnsworth spacing of 18/5 WPM worse, 4.0 % against 2.8), the level follows within
// kFastMarkSeconds and the gain within kFastGainSeconds: measured on 1 Hz fades of 10 dB at +10
// dB, where a ratio of 12 already loses them; below it the white-noise table at -6 dB moves
// with these speeds, and a ratio of 6 loses static crashes (10 a second at +10 dB: 23 -> 35 %).
constexpr double kFastMarkSeconds = 0.04;
constexpr double kFastRatio = 8.0;
constexpr double kPeakSeconds = 2.0;
constexpr double kFastGainSeconds = 0.01;
// There the mark level at a sample is that of its own mark (the plain mean of its first samples,
// then followed within kTrackSeconds), taken kLeadSeconds later so that it does not lag the
// fade; a gap of kJoinSeconds inside a mark does not start a new one. A mean over 60 ms around
// the sample instead mixes a mark 10 dB down a fade with the stronger one before it and leaves
// it at half the set level. The gain lifts the marks at most 1 / kLeastLift over the strongest
// of the last seconds (a Rayleigh fade's marks lie 20 dB below its peaks for a percent of the
// time); speech and FM voice read no more characters at 0.1 than at 0.5. Beside a strong
// station (kNeighbourLeastLift) its splash between the marks is lifted with them: 20 dB
// stronger 100 Hz away, 0.1 reads 1.2 % CER, 0.5 0.4 %; and so for the first kFullLiftSeconds
// of a signal, before the tone finder has told a station beside it.
constexpr double kTrackSeconds = 0.015;
constexpr double kLeadSeconds = 0.015;
constexpr double kJoinSeconds = 0.004;
constexpr double kLeastLift = 0.1;
constexpr double kNeighbourLeastLift = 0.5;
constexpr double kFullLiftSeconds = 4.0;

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
// Where there is no static (the impulse blanker says so), the noise is gaussian, and in a
// signal whose peaks stand kCalmOverNoise over the quiet noise's RMS, for kCalmSeconds after a
// key-down sample (a dot's gap and the marks around it), the level lies nearer the noise:
// kCalmNoiseDown times its RMS. Rayleigh fading 0.3 / 1 / 2 Hz, +10 dB: 8.3 / 13.0 / 18.2 %
// CER -> 8.0 / 11.9 / 16.0, flutter 10 / 20 Hz 24.1 / 30.4 -> 21.8 / 27.4. Everywhere (0.6
// and 0.7 read the fades better still) the noise's bursts split Farnsworth's long gaps (18/5
// 2.9 -> 7.2), the static crashes' leftovers are keyed (10 a second at +10 dB 13.9 -> 30.5 at
// 0.7), and in a weak signal (peaks 10 over the noise) the white-noise table at -6 dB reads
// 1.8 -> 2.4.
constexpr double kCalmNoiseDown = 0.75;
constexpr double kCalmSeconds = 0.06;
constexpr double kCalmOverNoise = 12.0;
constexpr double kSolidFraction = 0.7;
constexpr double kEdgeSeconds = 0.006;
constexpr double kPhaseStepSeconds = 0.002;
constexpr double kSteadyCosine = 0.88;
// The noise, until a signal is known: the least mean power of the stretches of
// kStretchSeconds in the last kStretches of them (one second), times kLeastOfMeans (a rough
// ratio of the mean power of noise to the least of fifty such means). Then the average power
// of the key-up samples over about kNoiseSeconds. The gain lifts the noise's RMS to at most
// 1 / kNoiseMargin of the set level, 1 / kFastNoiseMargin in the fast regime (marks at 2 to 4
// times the noise's RMS deep in a fade; in the slow regime 2 reads 0.4 / 1.6 / 9.2 % at 0 / -3
// / -6 dB in the white-noise table against 0.1 / 0.6 / 5.1).
// In the fast regime the level from which a sample is key down lies between the marks' and the
// quiet noise's: that of the key-up samples at least kQuietSeconds from any key-down one (the
// filter's tails beside the marks, and a fading mark's samples below the level, are no noise),
// but at least kLeastQuiet times the key-up samples' RMS. Rayleigh fading at 1 Hz, +10 dB:
// 16.8 -> 13.3 % CER (a floor of 0.6: 13.1 %, but static 10 a second at +10 dB 17.5 -> 19.8 %
// against 18.5, the crashes' tails keyed). Judged against it, how far the gain may lift reads
// no better.
constexpr double kQuietSeconds = 0.01;
constexpr double kLeastQuiet = 0.8;
constexpr double kStretchSeconds = 0.02;
constexpr double kLeastOfMeans = 2.0;
constexpr double kNoiseSeconds = 0.3;
constexpr double kNoiseMargin = 4.0;
constexpr double kFastNoiseMargin = 2.0;
// The gain shown follows the gain within kShownGainSeconds: in a fast regime it moves from mark
// to mark.
constexpr double kShownGainSeconds = 0.5;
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
    : rateHz_(rateHz), setting_(setting), target_(targetLevel),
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
        lead_ = std::min(static_cast<size_t>(kLeadSeconds * rateHz), delay_.size() / 2);
        edge_ = std::max<size_t>(1, static_cast<size_t>(kEdgeSeconds * rateHz));
        phaseStep_ = std::max<size_t>(1, static_cast<size_t>(kPhaseStepSeconds * rateHz));
        size_t ring = 1;
        while (ring < delay_.size() + std::max(edge_, phaseStep_) +
                          static_cast<size_t>(kQuietSeconds * rateHz) + 2)
            ring *= 2;
        keyed_.assign(ring, 0.0f);
        markAt_.assign(ring, 0.0f);
        trackWeight_ = weightOf(kTrackSeconds, rateHz);
        runWeights_.resize(static_cast<size_t>(1.0 / trackWeight_) + 1);
        for (size_t n = 1; n < runWeights_.size(); ++n)
            runWeights_[n] = static_cast<float>(1.0 / static_cast<double>(n));
        fullLiftSamples_ = static_cast<uint64_t>(kFullLiftSeconds * rateHz);
        joinSamples_ = std::max<size_t>(1, static_cast<size_t>(kJoinSeconds * rateHz));
        quiet_ = std::max<size_t>(1, static_cast<size_t>(kQuietSeconds * rateHz));
        calm_ = static_cast<uint64_t>(kCalmSeconds * rateHz);
        levels_.assign(ring, 0.0f);
        phasors_.assign(ring, Iq{});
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
    shownGain_ = gain_;
    std::fill(delay_.begin(), delay_.end(), Iq{});
    delayAt_ = 0;
}

void LevelControl::forgetSignal()
{
    envelope_ = 0.0;
    held_ = 0.0;
    gateOpen_ = false;
    peak_ = 0.0;
    std::fill(keyed_.begin(), keyed_.end(), 0.0f);
    forgetMarks();
    unkeyed_ = 0;
    quietPower_ = 0.0;
    quietRms_ = 0.0;
}

void LevelControl::forgetMarks()
{
    runLevel_ = 0.0;
    runCount_ = 0;
    lastDown_ = 0;
    lastDownOut_ = 0;
    startsCount_ = 0;
    gapTo_ = 0;
}

// A signal measured afresh: its level at least the strongest sample the look-ahead holds (a
// signal that was there from the first sample is in it whole, not just its edge), its marks
// judged again against it.
void LevelControl::measureAfresh()
{
    for (const Iq& held : delay_)
        envelope_ = std::max(envelope_, static_cast<double>(std::sqrt(power(held))));
    settling_ = settleSamples_;
}

double LevelControl::gainDb() const
{
    return 20.0 * std::log10(shownGain_);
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

// The sample quiet_ before the newest judged one, once it lies quiet_ from any key-down sample
// on either side.
[[gnu::always_inline]] inline void LevelControl::measureQuiet(bool down)
{
    if (down) {
        unkeyed_ = 0;
        return;
    }
    if (++unkeyed_ <= 2 * quiet_)
        return;
    const double p = static_cast<double>(levels_[(index_ - edge_ - quiet_) & keyedMask_]);
    if (quietPower_ <= 0.0)
        quietPower_ = noisePower_;
    quietPower_ += (p * p - quietPower_) * noiseWeight_;
    quietRms_ = std::sqrt(quietPower_);
}

[[gnu::always_inline]] inline double LevelControl::quietNoise() const
{
    // Beside a strong station its splash lies in the quiet too, and is keyed against it.
    if (neighbourNear_ || quietPower_ <= 0.0)
        return noiseRms_;
    return std::max(quietRms_, kLeastQuiet * noiseRms_);
}

[[gnu::always_inline]] inline double LevelControl::downLevel() const
{
    if (!fast_)
        return kDownFraction * envelope_;
    // Without static, not beside a strong station, in a strong signal, just after a mark: lower
    // (see kCalmNoiseDown).
    const double quiet = quietNoise();
    const bool calm =
        calmAllowed_ & (index_ - lastDown_ < calm_) & (peak_ > kCalmOverNoise * quiet);
    const double between = std::sqrt(envelope_ * (calm ? kCalmNoiseDown : kNoiseDown) * quiet);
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

[[gnu::always_inline]] inline bool LevelControl::steady(uint64_t at) const
{
    const Iq a = phasors_[at & keyedMask_];
    const Iq b = phasors_[(at - phaseStep_) & keyedMask_];
    const float turn = a.i * b.i + a.q * b.q; // |a| |b| cos(the angle between them)
    return turn > static_cast<float>(kSteadyCosine) * levels_[at & keyedMask_] *
                      levels_[(at - phaseStep_) & keyedMask_];
}

void LevelControl::rejudgeWindow()
{
    const uint64_t look = delay_.size();
    const uint64_t oldest = std::max<uint64_t>(1, index_ > look ? index_ - look : 1);
    const double downAt = downLevel();
    forgetMarks();
    for (uint64_t i = oldest; i + edge_ <= index_; ++i) {
        const size_t at = i & keyedMask_;
        const bool down = i > edge_ && isDown(i, downAt);
        keyed_[at] = down ? levels_[at] : 0.0f;
        trackMark(i, down, levels_[at]);
    }
}

[[gnu::always_inline]] inline void LevelControl::trackMark(uint64_t at, bool down, double level)
{
    if (down) {
        if (lastDown_ == 0 || at - lastDown_ > joinSamples_) {
            // A new mark: its start, and its level afresh.
            if (startsCount_ == kStarts) {
                startsHead_ = (startsHead_ + 1) % kStarts;
                --startsCount_;
            }
            starts_[(startsHead_ + startsCount_) % kStarts] = at;
            ++startsCount_;
            runCount_ = 0;
        }
        ++runCount_;
        const double w = runCount_ < runWeights_.size() ? runWeights_[runCount_] : trackWeight_;
        runLevel_ += (level - runLevel_) * w;
        lastDown_ = at;
    }
    markAt_[at & keyedMask_] = static_cast<float>(runLevel_);
}

// In a gap: from the gain at the end of the mark before to that of the mark after, over the
// span from the later of that end and a look-ahead before the next mark (so that the gain does
// not jump when the next mark comes into view).
[[gnu::always_inline]] inline double LevelControl::gapGain(uint64_t out, double least)
{
    const uint64_t next = starts_[startsHead_];
    const uint64_t newestJudged = index_ - edge_;
    const double ahead = markAt_[std::min(next + lead_, newestJudged) & keyedMask_];
    const double to = target_ / std::max(ahead, least);
    if (lastDownOut_ == 0)
        return to;
    const uint64_t look = delay_.size();
    const uint64_t from = std::max(lastDownOut_, next > look ? next - look : 0);
    if (next != gapTo_ || from != gapFrom_) {
        gapTo_ = next;
        gapFrom_ = from;
        gapGainFrom_ = target_ / std::max(static_cast<double>(markAt_[out & keyedMask_]), least);
        gapPerSample_ = 1.0 / static_cast<double>(next - from);
    }
    const double share = static_cast<double>(out - from) * gapPerSample_;
    return gapGainFrom_ + (to - gapGainFrom_) * share;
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
            gateOpen_ = true;
            fullLiftFrom_ = index_ + fullLiftSamples_;
            envelope_ = level;
            measureAfresh();
            rejudge = true;
        }
        // After a long silence (the hold run out, the level decayed far) a signal returns as a
        // new one: measured afresh from what the look-ahead holds.
        if (gateOpen_ && held_ <= 0.0 && level > kReturnRatio * envelope_ &&
            level > kGateRatio * noise) {
            measureAfresh();
            rejudge = true;
        }
        const bool settling = settling_ > 0.0;
        peak_ = std::max(envelope_, peak_ * peakDecay_);
        const bool wasFast = fast_;
        fast_ = peak_ > kFastRatio * noise;
        const bool fast = fast_;
        // Marks judged before the signal stood well above the noise may be noise: judged afresh
        // (at most once a look-ahead, should the regime flicker), or the gain would lift them to
        // the set level in front of the signal.
        if (fast && !wasFast && (fastSince_ == 0 || index_ >= fastSince_ + look)) {
            fastSince_ = index_;
            rejudge = true;
        }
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
        if (rejudge)
            rejudgeWindow();
        else if (index_ > 2 * edge_)
            trackMark(index_ - edge_, down, judged);
        if (gateOpen_ && index_ > 2 * edge_ + quiet_)
            measureQuiet(down);
        const double least = std::max(
            {fast ? (neighbourNear_ || index_ < fullLiftFrom_ ? kNeighbourLeastLift : kLeastLift) *
                        peak_
                  : 0.0,
             minEnvelope_, (fast ? kFastNoiseMargin : kNoiseMargin) * noise});
        // The gain of the sample that leaves now, the one that came a look-ahead ago: from the
        // marks around it in the fast regime (known), else from the key-down level.
        double wanted = 0.0;
        bool known = false;
        if (index_ > look) {
            const uint64_t out = index_ - look;
            while (startsCount_ > 0 && starts_[startsHead_] <= out) {
                startsHead_ = (startsHead_ + 1) % kStarts;
                --startsCount_;
            }
            const bool inMark = keyed_[out & keyedMask_] > 0.0f;
            if (inMark)
                lastDownOut_ = out;
            if (fast && inMark) {
                uint64_t ahead = std::min(out + lead_, index_ - edge_);
                if (startsCount_ > 0 && starts_[startsHead_] <= ahead)
                    ahead = starts_[startsHead_] - 1;
                wanted =
                    target_ / std::max(static_cast<double>(markAt_[ahead & keyedMask_]), least);
                known = true;
            } else if (fast && startsCount_ > 0) {
                wanted = gapGain(out, least);
                known = true;
            } else if (fast && lastDownOut_ > 0) {
                // No mark in sight: the last one's level, while the hold lasts.
                const double last = markAt_[out & keyedMask_];
                wanted = target_ / std::max(held_ > 0.0 ? last : std::min(last, envelope_), least);
                known = true;
            }
        }
        if (!known)
            wanted = target_ / std::max(envelope_, least);
        gain_ =
            settling ? wanted : gain_ + (wanted - gain_) * (known ? fastGainWeight_ : gainWeight_);
        // The sample that leaves is the one that came a look-ahead ago.
        std::swap(samples[n], delay_[delayAt_]);
        delayAt_ = delayAt_ + 1 == delay_.size() ? 0 : delayAt_ + 1;
        samples[n] = samples[n] * (gateOpen_ ? static_cast<float>(gain_) : 0.0f);
    }
    // About 1 - exp(-count / (kShownGainSeconds rateHz)), without the exponential.
    shownGain_ += (gain_ - shownGain_) *
                  std::min(1.0, static_cast<double>(count) / (kShownGainSeconds * rateHz_));
}

} // namespace radio
