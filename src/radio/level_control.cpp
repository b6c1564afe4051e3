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
// The key-down level is held for kHoldSeconds (longer than a word gap at 6 WPM) after the
// last key-down sample and then falls by 1/e in kDecaySeconds.
constexpr double kHoldSeconds = 1.2;
constexpr double kDecaySeconds = 2.0;
// A sample above this fraction of the key-down level is key down, one below it key up.
constexpr double kDownFraction = 0.5;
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
      markWeight_(weightOf(kMarkSeconds, rateHz)), settleSamples_(kSettleSeconds * rateHz),
      decay_(std::exp(-1.0 / (kDecaySeconds * rateHz))), holdSamples_(kHoldSeconds * rateHz),
      minEnvelope_(targetLevel / factorOf(kMaxGainDb)), gainWeight_(weightOf(kGainSeconds, rateHz)),
      noiseWeight_(weightOf(kNoiseSeconds, rateHz)),
      stretchSamples_(std::max<size_t>(1, static_cast<size_t>(kStretchSeconds * rateHz)))
{
    if (setting_.automatic)
        delay_.resize(static_cast<size_t>(kLookAheadSeconds * rateHz));
    reset();
}

void LevelControl::reset()
{
    forgetSignal();
    stretchesDone_ = 0;
    stretchSum_ = 0.0;
    stretchFill_ = 0;
    noisePower_ = 0.0;
    gain_ = setting_.automatic ? factorOf(kMaxGainDb) : factorOf(setting_.decibels);
    std::fill(delay_.begin(), delay_.end(), Iq{});
    delayAt_ = 0;
}

void LevelControl::forgetSignal()
{
    envelope_ = 0.0;
    held_ = 0.0;
    gateOpen_ = false;
}

double LevelControl::gainDb() const
{
    return 20.0 * std::log10(gain_);
}

void LevelControl::measureNoise(double power, bool keyUp)
{
    // Once the signal is known, its key-up samples are the noise.
    if (keyUp)
        noisePower_ += (power - noisePower_) * noiseWeight_;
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
}

void LevelControl::process(Iq* samples, size_t count)
{
    if (!setting_.automatic) {
        const auto g = static_cast<float>(gain_);
        for (size_t n = 0; n < count; ++n)
            samples[n] = samples[n] * g;
        return;
    }
    for (size_t n = 0; n < count; ++n) {
        const double p = power(samples[n]);
        const double level = std::sqrt(p);
        measureNoise(p, gateOpen_ && level <= kDownFraction * envelope_);
        const double noise = std::sqrt(noisePower_);
        if (!gateOpen_ && stretchesDone_ > 0 && level > kGateRatio * noise) {
            // The signal's level from the start: the strongest sample the look-ahead holds (a
            // signal that was there from the first sample is in it whole, not just its edge).
            gateOpen_ = true;
            envelope_ = level;
            for (const Iq& held : delay_)
                envelope_ = std::max(envelope_, static_cast<double>(std::sqrt(power(held))));
            settling_ = settleSamples_;
        }
        // After a long silence (the hold run out, the level decayed far) a signal returns as a
        // new one: measured afresh from what the look-ahead holds.
        if (gateOpen_ && held_ <= 0.0 && level > kReturnRatio * envelope_ &&
            level > kGateRatio * noise) {
            for (const Iq& held : delay_)
                envelope_ = std::max(envelope_, static_cast<double>(std::sqrt(power(held))));
            settling_ = settleSamples_;
        }
        const bool settling = settling_ > 0.0;
        if (settling)
            settling_ -= 1.0;
        if (gateOpen_ && level > kDownFraction * envelope_) {
            envelope_ += (level - envelope_) * (settling ? firstMarkWeight_ : markWeight_);
            held_ = holdSamples_;
        } else if (held_ > 0.0) {
            held_ -= 1.0;
        } else {
            envelope_ *= decay_;
        }
        const double wanted = target_ / std::max({envelope_, minEnvelope_, kNoiseMargin * noise});
        // Settled, the gain moves slowly, so that it does not follow the noise inside a mark.
        gain_ = settling ? wanted : gain_ + (wanted - gain_) * gainWeight_;
        // The sample that leaves is the one that came a look-ahead ago.
        std::swap(samples[n], delay_[delayAt_]);
        delayAt_ = delayAt_ + 1 == delay_.size() ? 0 : delayAt_ + 1;
        samples[n] = samples[n] * (gateOpen_ ? static_cast<float>(gain_) : 0.0f);
    }
}

} // namespace radio
