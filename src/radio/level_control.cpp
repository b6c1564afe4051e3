#include "radio/level_control.h"

#include <algorithm>
#include <cmath>

namespace radio {

namespace {
// The key-down level is the average amplitude of the key-down samples over about
// kMarkSeconds; it is held for kHoldSeconds (longer than a word gap at 6 WPM) after the last
// key-down sample and then falls by 1/e in kDecaySeconds.
// A new signal is measured quickly at first, within its first marks (which the look-ahead has
// before they leave), then over several marks so that the noise does not move the gain.
constexpr double kSettleSeconds = 0.25;
constexpr double kFirstMarkSeconds = 0.03;
constexpr double kMarkSeconds = 0.1;
constexpr double kHoldSeconds = 1.2;
constexpr double kDecaySeconds = 2.0;
// A sample above this fraction of the key-down level is key down, one below it key up.
constexpr double kDownFraction = 0.5;
// The noise is the average power of the key-up samples over about kNoiseSeconds. The gain
// lifts the noise's RMS to at most 1 / kNoiseMargin of the set level.
constexpr double kNoiseSeconds = 0.3;
constexpr double kNoiseCeiling = 4.0; // in power: twice the noise's RMS
// Once settled, the gain follows the key-down level within about kGainSeconds.
constexpr double kGainSeconds = 0.3;
// After forgetSignal() the control gives silence until a sample this far above the noise's RMS
// comes in: the first mark of the next signal, which the look-ahead has before it leaves.
constexpr double kGateRatio = 3.0;
// The noise is known once it has been measured for this long.
constexpr double kNoiseKnownSeconds = 0.1;
constexpr double kNoiseMargin = 4.0;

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
      minEnvelope_(targetLevel / factorOf(kMaxGainDb)),
      noiseWeight_(weightOf(kNoiseSeconds, rateHz)), gainWeight_(weightOf(kGainSeconds, rateHz)),
      noiseKnownSamples_(kNoiseKnownSeconds * rateHz)
{
    if (setting_.automatic)
        delay_.resize(static_cast<size_t>(kLookAheadSeconds * rateHz));
    reset();
}

void LevelControl::reset()
{
    forgetSignal();
    noisePower_ = 0.0;
    noiseSamples_ = 0.0;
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
        const double noise = std::sqrt(noisePower_);
        if (!gateOpen_ && noiseSamples_ > noiseKnownSamples_ && level > kGateRatio * noise) {
            gateOpen_ = true;
            envelope_ = level;
            settling_ = settleSamples_;
        }
        const bool settling = settling_ > 0.0;
        if (settling)
            settling_ -= 1.0;
        const bool down = gateOpen_ && level > kDownFraction * envelope_;
        if (down) {
            envelope_ += (level - envelope_) * (settling ? firstMarkWeight_ : markWeight_);
            held_ = holdSamples_;
        } else if (held_ > 0.0) {
            held_ -= 1.0;
        } else {
            envelope_ *= decay_;
        }
        if (!down && (noiseSamples_ < noiseKnownSamples_ || p <= kNoiseCeiling * noisePower_)) {
            // The key-up samples' power: a plain mean over the first ones, then a running
            // average, of those not far above it (a mark that comes while the gate is shut
            // must not count as noise).
            noiseSamples_ += 1.0;
            noisePower_ += (p - noisePower_) * std::max(noiseWeight_, 1.0 / noiseSamples_);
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
