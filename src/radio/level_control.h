#pragma once
// The level control after the CW filter. Automatic: it follows the key-down level of the
// filtered signal (the average amplitude of the key-down samples, held for about a second over
// the gaps between characters and words, then slowly decaying) and scales it to a set level,
// never by more than a maximum gain, so that silence and a band without a signal stay quiet.
// Nor does it lift the noise between the marks above a fraction of the set level.
//
// A fade is not a key-up: once the key-down level stands well above the noise (kFastRatio), the
// gain of a sample in a mark is that of the mark itself, over some milliseconds around it, and
// in a gap it goes from that of the mark before to that of the mark after (the look-ahead has
// it), so a mark 15 dB down a fade still leaves at the set level. A sample counts as key down
// there from a level between the marks' and the noise's away from the marks (their geometric
// mean, down to a tenth of the marks'), if it holds the carrier's phase (a neighbour's skirt
// through the filter turns) and no neighbour sample a few milliseconds away stands far above it
// (a key edge). Below that ratio it follows as before, slowly, so that the noise in a weak
// signal does not move the gain.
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
    // A strong station beside the signal, whose splash through the filter the gain must not
    // lift towards the set level between the marks: the marks are lifted less over the
    // strongest of the last seconds.
    void setNeighbourNear(bool near)
    {
        neighbourNear_ = near;
        calmAllowed_ = !impulsive_ && !near;
    }
    // Static crashes in the input (the impulse blanker's judgement): the noise is not gaussian,
    // and a mark is judged further from it.
    void setImpulsive(bool impulsive)
    {
        impulsive_ = impulsive;
        calmAllowed_ = !impulsive && !neighbourNear_;
    }

    // The gain over about half a second.
    double gainDb() const;
    // The key-down amplitude the control follows, before its gain.
    double markLevel() const { return envelope_; }
    // The noise's power, before the gain.
    double noisePower() const { return noisePower_; }

    static constexpr double kMaxGainDb = 60.0;
    static constexpr double kLookAheadSeconds = 0.2;

private:
    void measureNoise(double power, bool keyUp);
    // The marks tracked so far (their level, their starts), as when the signal is new.
    void forgetMarks();
    void measureAfresh();
    // The key-down samples around the one that leaves, judged afresh against the envelope.
    void rejudgeWindow();
    // The level above which a sample is key down.
    double downLevel() const;
    double quietNoise() const;
    bool isDown(uint64_t at, double downAt) const;
    // The sample's phase holds from phaseStep_ samples before: a carrier near 0 Hz.
    bool steady(uint64_t at) const;

    double rateHz_;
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
    double shownGain_ = 1.0; // gainDb()'s, smoothed
    bool gateOpen_ = false;

    static constexpr size_t kStretches = 50;
    std::array<double, kStretches> stretchPower_{}; // mean power of the last stretches
    size_t stretchesDone_ = 0;
    double stretchSum_ = 0.0;
    size_t stretchFill_ = 0;
    double noisePower_ = 0.0;
    double noiseRms_ = 0.0; // its square root
    // The quiet noise, which the fast regime judges the marks against: that of the key-up
    // samples at least quiet_ samples from any key-down one, away from the filter's tails.
    void measureQuiet(bool down);
    size_t quiet_ = 1;
    size_t unkeyed_ = 0; // judged key-up samples in a row
    double quietPower_ = 0.0;
    double quietRms_ = 0.0;

    std::vector<Iq> delay_; // the look-ahead, a ring
    size_t delayAt_ = 0;

    // The mark level at the sample that leaves, from the marks themselves: in a mark, its own
    // level a little later (markAt_ lags by about lead_); in a gap, between the level at the end
    // of the mark before and that at the start of the mark after (the look-ahead has it), so
    // that it follows a fade through the marks and across the gaps between them.
    void trackMark(uint64_t at, bool down, double level);
    double gapGain(uint64_t out, double least);
    size_t lead_ = 0;           // samples a mark's level is taken ahead of the sample
    size_t edge_ = 1;           // samples to the neighbours a sample is judged beside
    std::vector<float> keyed_;  // each sample's level if key down, else 0; a ring
    std::vector<float> levels_; // each sample's level; a ring of the same size
    std::vector<Iq> phasors_;   // and the sample itself
    std::vector<float> markAt_; // the level of the mark at or before each sample; a ring
    size_t phaseStep_ = 1;      // samples over which the carrier's phase is compared
    size_t keyedMask_ = 0;
    uint64_t index_ = 0;            // of the newest sample
    std::vector<float> runWeights_; // 1 / n for a mark's first samples: their plain mean
    double trackWeight_ = 0.0;      // then this weight
    size_t joinSamples_ = 1;        // a gap this short inside a mark does not start a new one
    double runLevel_ = 0.0;         // the level of the latest mark judged
    size_t runCount_ = 0;           // its samples
    uint64_t lastDown_ = 0;         // the latest key-down sample judged; 0: none
    uint64_t lastDownOut_ = 0;      // the latest key-down sample that has left; 0: none
    // The marks' first samples (their starts) ahead of the sample that leaves, oldest first.
    static constexpr size_t kStarts = 256;
    std::array<uint64_t, kStarts> starts_{};
    size_t startsHead_ = 0;
    size_t startsCount_ = 0;
    // The gap's gain from the mark before: cached for the span it is interpolated over.
    uint64_t gapFrom_ = 0;
    uint64_t gapTo_ = 0;
    double gapGainFrom_ = 0.0;
    double gapPerSample_ = 0.0; // 1 / (gapTo_ - gapFrom_)
    double peak_ = 0.0;
    bool fast_ = false;
    bool neighbourNear_ = false;
    bool impulsive_ = true;
    uint64_t calm_ = 0; // samples after a key-down one judged against less of the noise
    bool calmAllowed_ = false;
    uint64_t fullLiftFrom_ = 0; // the sample from which the marks may be lifted fully
    uint64_t fullLiftSamples_ = 0;
    uint64_t fastSince_ = 0; // the sample at which the fast regime last began
};

} // namespace radio
