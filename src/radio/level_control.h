#pragma once
// The level control after the CW filter. Automatic: it follows the key-down level of the
// filtered signal (the average amplitude of the key-down samples, held for about a second over
// the gaps between characters and words, then slowly decaying) and scales it to a set level,
// never by more than
// a maximum gain, so that silence and a band without a signal stay quiet. Nor does it lift the
// noise between the marks above a fraction of the set level: the gain stops rising where the
// noise (the power of the key-up samples) would reach it. The control looks ahead: a sample
// leaves it kLookAheadSeconds after it came, with the gain of the newest one, so the first mark
// of a new signal is already at the set level, and no key edge is clipped. Fixed: one gain,
// and no delay.

#include <cstddef>
#include <vector>

#include "radio/iq.h"

namespace radio {

struct LevelSetting {
    bool automatic = true;
    double decibels = 0.0; // the gain when not automatic
};

class LevelControl {
public:
    // targetLevel: the key-down amplitude that comes out (1 is full scale).
    LevelControl(double rateHz, LevelSetting setting, double targetLevel);

    void process(Iq* samples, size_t count);
    // Forgets everything, or only the signal's level (the next one is measured afresh; the
    // noise stays known).
    void reset();
    void forgetSignal();

    double gainDb() const;
    // The key-down amplitude the control follows, before its gain.
    double markLevel() const { return envelope_; }
    // The noise's power (key-up samples), before the gain.
    double noisePower() const { return noisePower_; }

    static constexpr double kMaxGainDb = 60.0;
    static constexpr double kLookAheadSeconds = 0.2;

private:
    LevelSetting setting_;
    double target_;
    double firstMarkWeight_; // weight of a key-down sample in the key-down level, at first
    double markWeight_;      // and once settled
    double settleSamples_;
    double settling_ = 0.0; // samples left at the first weight
    double decay_;          // factor per sample once the hold has run out
    double holdSamples_;    // samples a peak is held for
    double minEnvelope_;    // the envelope below which the gain stops rising
    double noiseWeight_;    // weight of a key-up sample in the noise power
    double gainWeight_;
    double noisePower_ = 0.0;
    double noiseSamples_ = 0.0; // key-up samples measured so far
    double noiseKnownSamples_;
    double envelope_ = 0.0;
    double held_ = 0.0; // samples left in the hold
    double gain_ = 1.0;
    bool gateOpen_ = false;
    std::vector<Iq> delay_; // the look-ahead, a ring
    size_t delayAt_ = 0;
};

} // namespace radio
