#pragma once
// The level control after the CW filter. Automatic: it follows the key-down level of the
// filtered signal (the average amplitude of the key-down samples, held for about a second over
// the gaps between characters and words, then slowly decaying) and scales it to a set level,
// never by more than a maximum gain, so that silence and a band without a signal stay quiet.
// Nor does it lift the noise between the marks above a fraction of the set level.
//
// A fade is not a key-up: once the key-down level stands well above the noise (kFastRatio), the
// level follows the marks within some tens of milliseconds, and the gain of a sample is that of
// the marks around it, before and after (the look-ahead has those after), so a mark in a fade
// of 10 dB still leaves at the set level. A sample counts as key down there from a level between
// the marks' and the noise's (their geometric mean, down to a tenth of the marks'), if it holds
// the carrier's phase (a neighbour's skirt through the filter turns) and no neighbour sample a
// few milliseconds away stands far above it (a key edge). Below that ratio it follows as
// before, slowly, so that the noise in a weak signal does not move the gain.
//
// Until a signal is known, the noise is the least power of the short stretches of the last
// second (CW leaves a gap in every second, so that is the noise, wherever the signal starts);
// then it is the power of the signal's key-up samples.
//
// The control looks ahead: a sample leaves it kLookAheadSeconds after it came, with the gain
// of the newest one, so the first mark of a new signal is already at the set level, and no key
// edge is clipped. Until a sample stands well above the noise it gives silence.
//
// Fixed: one gain, and no delay.

#include <array>
#include <cstddef>
#include <cstdint>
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
    // The noise's power, before the gain.
    double noisePower() const { return noisePower_; }

    static constexpr double kMaxGainDb = 60.0;
    static constexpr double kLookAheadSeconds = 0.2;

private:
    void measureNoise(double power, bool keyUp);
    // The key-down samples around the one that leaves, judged afresh against the envelope.
    void rejudgeWindow();
    // The level above which a sample is key down.
    double downLevel() const;
    bool isDown(uint64_t at, double downAt) const;
    // The sample's phase holds from phaseStep_ samples before: a carrier near 0 Hz.
    bool steady(uint64_t at) const;

    LevelSetting setting_;
    double target_;
    double firstMarkWeight_; // weight of a key-down sample in the key-down level, at first
    double markWeight_;      // and once settled
    double fastMarkWeight_;
    double fastGainWeight_;
    double peakDecay_;
    double settleSamples_;
    double decay_;       // factor per sample once the hold has run out
    double holdSamples_; // samples a level is held for
    double minEnvelope_; // the envelope below which the gain stops rising
    double gainWeight_;
    double noiseWeight_;
    size_t stretchSamples_;

    double envelope_ = 0.0;
    double held_ = 0.0;     // samples left in the hold
    double settling_ = 0.0; // samples left at the first weight
    double gain_ = 1.0;
    bool gateOpen_ = false;

    static constexpr size_t kStretches = 50;
    std::array<double, kStretches> stretchPower_{}; // mean power of the last stretches
    size_t stretchesDone_ = 0;
    double stretchSum_ = 0.0;
    size_t stretchFill_ = 0;
    double noisePower_ = 0.0;
    double noiseRms_ = 0.0; // its square root

    std::vector<Iq> delay_; // the look-ahead, a ring
    size_t delayAt_ = 0;

    // The mark level at the sample that leaves: the mean level of the key-down samples within
    // window_ of it, before and after (the look-ahead has those after), so that it follows a
    // fade through the marks and across the gaps between them without lagging behind it.
    size_t window_ = 0;         // samples on each side
    size_t edge_ = 1;           // samples to the neighbours a sample is judged beside
    std::vector<float> keyed_;  // each sample's level if key down, else 0; a ring
    std::vector<float> levels_; // each sample's level; a ring of the same size
    std::vector<Iq> phasors_;   // and the sample itself
    size_t phaseStep_ = 1;      // samples over which the carrier's phase is compared
    size_t keyedMask_ = 0;
    uint64_t index_ = 0;    // of the newest sample
    double keyedSum_ = 0.0; // over the window
    double keyedSquares_ = 0.0;
    size_t keyedCount_ = 0;
    double localMark_ = 0.0; // the mark level of the last sample out
    double localPer_ = 1.0;  // the mark level is localMark_ / localPer_
    double peak_ = 0.0;
    bool fast_ = false;
};

} // namespace radio
