#pragma once
// The keying estimator, after the level control: below a key-down carrier some 16 dB over the
// noise in the CW filter, the card's detector, which decides key up or down on every frame of
// its own, splits and merges elements; this decides on whole sequences of them instead and
// hands the card a clean keyed carrier.
//
// - Evidence: the baseband through a filter some four hertz per word per minute wide (the
//   card's filter is narrower, which fills a weak signal's short gaps), averaged over steps of
//   5 ms. A mark's evidence is its steps summed with the carrier's phase (whose offset is
//   followed from the marks), against noise alone: the matched filter of an element, with
//   the levels learned from the estimator's own decisions away from the key edges.
// - A timing model of the sender, from the speed meter: marks of one and three dots, gaps of
//   one, three and seven (or as the sender stretches them), each a Gaussian in its length
//   with the spread the sender shows; and a pause of any length after a mark.
// - Decisions: the most likely sequence of marks and gaps (a Viterbi search over segments: the
//   evidence of a whole element against its length's probability, which is the matched
//   filter), read kLagSeconds behind the newest step, by when later elements have settled it.
// - Regeneration: the steps decided key down become a carrier at the set level, with edges
//   one step long; the rest silence.
//
// The output runs behind the input once a search has been wanted (delaySamples()). With
// RegenMode::Auto the search runs while the level control's carrier stands less than kSearchBelowDb
// over the noise in the filter, and the card hears the keying while the estimator's own carrier
// stands less than kRegenBelowDbHz over the noise's density (about -5 dB in 2500 Hz); otherwise,
// and until the speed is known, the input passes through, delayed, unchanged. The squelch's silence
// stays silence, and while the estimate is too weak to trust (kLeastDotSnrDb) the card hears
// silence too, so that noise is not keyed.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "radio/iq.h"
#include "radio/speed_meter.h"

namespace radio {

enum class RegenMode { Off, Auto, Always };

class KeyingEstimator {
public:
    // level: the key-down amplitude of the input the level control holds, and of the output.
    KeyingEstimator(double rateHz, double level, RegenMode mode = RegenMode::Auto);

    // The sender's timing the segments are judged against; wpm 0: none known yet.
    void setTiming(const SenderTiming& timing);
    // The key-down carrier over the noise in the filter as the level control measures it, in
    // dB: with RegenMode::Auto, what decides whether the card hears the keying regenerated.
    void setCarrierSnrDb(double decibels);
    // The filter's noise bandwidth before the estimator, for how many steps are independent.
    void setNoiseBandwidthHz(double hertz) { noiseBandwidthHz_ = hertz; }

    // What the search starts from: the key-down carrier's power and the noise's, in the
    // evidence's scale, as the level control has them.
    void setStartLevels(double markPower, double noisePower);
    // The tone moved to 0 Hz has moved by this much from the next sample on (the carrier in
    // the baseband the other way), for the phase the coherent sums follow.
    void retune(double hertz);
    // Replaces count samples with the output: the regenerated keying or the input, both
    // delaySamples() behind. evidence: the same stretch of the signal as the samples, through
    // a filter of the noise bandwidth given, on any scale, kEvidenceDelaySeconds ahead of
    // them; silent: the samples are silence the card must hear (the squelch's).
    void process(const Iq* evidence, Iq* samples, size_t count, bool silent);
    void reset();

    // How far the output runs behind the input: nothing until the search is first wanted
    // (a strong signal reaches the card as it would without the estimator), then from the
    // next gap as long as a word's, delay_, the card hearing silence for what that skips.
    size_t delaySamples() const { return delayFrom_ == kNotDelayed ? 0 : delay_; }
    // The same once delayed.
    size_t lagSamples() const { return delay_; }
    // The energy of a dot over the noise's density, in dB, as the estimator's own levels have
    // it: how sure its decisions are (about 10 dB and up: an element in a thousand wrong).
    double dotSnrDb() const;
    // The key-down carrier over the noise in the filter, in dB; over its density, in dB-Hz.
    double snrDb() const;
    double carrierDensityDb() const;
    // The card hears the regenerated keying now.
    bool regenerating() const { return regenerating_; }
    // The search runs, or would once the speed is known: the evidence is looked at.
    bool searchWanted() const { return wanted_ || regenerating_; }

    static constexpr double kStepSeconds = 0.005;
    // The evidence runs ahead of the samples by the level control's look-ahead.
    static constexpr double kEvidenceDelaySeconds = 0.2;
    static constexpr double kLagSeconds = 0.8;
    // Regenerated below this carrier over the noise's density (dB-Hz), through again above it
    // plus kHysteresisDb. Measured on the white-noise corpus (CER, automatic tuning / tone
    // fixed at -6 dB): 29.5 dB-Hz 4.3 / 0.5 %, 28.5 2.5 / 0.7, 27 1.7 / 3.5; the receiver
    // without the stage 2.3 / 6.7.
    static constexpr double kRegenBelowDbHz = 28.5;
    static constexpr double kHysteresisDb = 1.5;
    // The search runs below this, so that it has settled when the card needs it.
    static constexpr double kSearchBelowDb = 16.0;
    // Below this dot energy over the noise density the estimate is not trusted: silence.
    static constexpr double kLeastDotSnrDb = 3.0;

private:
    void step(Iq mean);
    void passThrough(Iq* samples, size_t count);
    void decide();
    void buildTables();
    void start();
    double llr(double power) const;
    double markEvidence(uint64_t t, uint64_t j, size_t d) const;
    double independentShare() const;

    double rateHz_;
    double level_;
    RegenMode mode_;
    size_t stepSamples_;
    size_t lagSteps_;
    size_t delay_; // samples
    double noiseBandwidthHz_ = 25.0;

    // The timing the tables were made for.
    double dotSteps_ = 0.0;
    SenderTiming timing_;
    // Log-probabilities of a segment's length in steps (index: steps), and that it lasts at
    // least so long.
    std::vector<double> markLength_, markAtLeast_, gapLength_, gapAtLeast_;
    size_t markMin_ = 1, gapMin_ = 1;

    // Rings over steps, of a power of two: the cumulative evidence, the best scores of paths
    // whose mark, gap or pause ends at a step, and how they got there.
    static constexpr size_t kRingSteps = 4096;
    std::vector<double> evidence_, markEnds_, gapEnds_, pauseEnds_;
    std::vector<uint16_t> markLengths_, gapLengths_;
    std::vector<uint8_t> markFromPause_, pauseFromMark_;
    std::vector<float> powers_;  // each step's power
    std::vector<uint8_t> keyed_; // the decision for each step
    uint64_t steps_ = 0;         // steps done
    uint64_t origin_ = 0;        // the step the search started after
    bool searching_ = false;

    // The input's samples, delay_ behind; and the step being summed.
    std::vector<Iq> ring_;
    size_t ringAt_ = 0;
    uint64_t samples_ = 0;
    static constexpr uint64_t kNotDelayed = ~uint64_t{0};
    uint64_t delayFrom_ = kNotDelayed; // the first sample the output runs delayed behind
    uint64_t quietSamples_ = 0;        // input samples below half the level, in a row
    Iq sum_{};
    size_t inStep_ = 0;
    float outLevel_ = 0.0f; // of the regenerated carrier at the last sample out

    double markPower_, gapPower_; // mean powers of the steps decided so
    double carrierSnrDb_ = 12.0;
    // The decided keying's own timing: runs as they end, and the means of the dots and of
    // the gaps after them, in steps (0: none yet). What a mark gains through the filter
    // its gaps lose.
    void measureRun(bool keyed);
    uint64_t runStart_ = 0;
    uint64_t decidedSteps_ = 0;
    bool runKeyed_ = false;
    double lastMarkSteps_ = 0.0;
    double dotMarkSteps_ = 0.0, dotGapSteps_ = 0.0;
    uint32_t dotPairs_ = 0;
    double biasSteps_ = 0.0; // of the tables
    double startMark_ = 0.0, startNoise_ = 0.0;
    std::vector<Iq> evidenceRing_;
    size_t evidenceAt_ = 0;
    bool silentStep_ = false;
    bool regenerating_ = false;
    bool wanted_ = false; // the search
    bool trusted_ = false;
    // Per step: what the card hears.
    enum class Heard : uint8_t { Input, Keying, Silence };
    std::vector<Heard> heard_;
    // The coherent sums of the steps, turned back by the carrier's offset as followed (from
    // the mean turn between the steps of the marks decided).
    std::vector<double> sumI_, sumQ_;
    std::vector<Iq> raw_; // each step's mean, not turned
    struct Retune {
        uint64_t atStep; // the first step it is in
        double turn;     // radians per step
    };
    std::vector<Retune> retunes_;      // not yet reached, in order
    double turnI_ = 0.0, turnQ_ = 0.0; // the mean turn from step to step inside marks
    double correlationSteps_ = 1.0;
    double phase_ = 0.0;       // radians
    double turnPerStep_ = 0.0; // radians
};

} // namespace radio
