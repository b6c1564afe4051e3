#pragma once
// The stages a carrier goes through once it is at 0 Hz and decimated, the same for the
// single-channel receiver and for each of the skimmer's channels:
//
//   baseband ─▶ impulse blanker (optional) ─▶ squelch ─▶ CW filter ─▶ level ─▶ speed meter ─▶
//               keying estimator (a weak signal regenerated) ─▶ gap expander ─▶
//               interpolation and up-conversion onto the target ─▶ card
//
// The filter's width follows the measured speed (automatic width): as wide as the signal
// allows, but no wider than kWidestPerWpm hertz per word per minute, narrow enough that the
// key-down carrier stands kFilterSnrDb above the noise in it, and at most a third of the
// distance to the nearest other carrier; the caller tells it those two measures, or leaves
// the first to the level control.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "radio/cw_filter.h"
#include "radio/gap_expander.h"
#include "radio/impulse_blanker.h"
#include "radio/iq.h"
#include "radio/keying_estimator.h"
#include "radio/level_control.h"
#include "radio/speed_meter.h"
#include "radio/upconverter.h"

namespace radio {

struct BasebandSettings {
    bool filterAuto = true;    // width from the measured speed
    double filterHz = 0.0;     // when not automatic; 0 passes everything
    double narrowestHz = 25.0; // of the automatic width
    LevelSetting level;
    bool blanker = false; // the impulse blanker in front of the filter
    RegenMode regen = RegenMode::Auto;
};

// What bounds the automatic width besides the speed, as the caller measures it.
struct WidthBounds {
    // The key-down carrier's power over the noise's density, in hertz; none: the level
    // control's measure (its mark level over its noise power, in the filter's width).
    std::optional<double> carrierOverDensityHz;
    double neighbourHz = 0.0; // distance to the nearest other carrier; 0: none
    // Its offset from the tone (signed) when it is strong enough for its key edges' splash to
    // matter, for the filter to take that off; 0: not.
    double neighbourOffsetHz = 0.0;
};

class BasebandChain {
public:
    BasebandChain(double rateHz, const BasebandSettings& settings,
                  FilterShape shape = FilterShape::Poles);

    void setCardRateHz(double rateHz) { up_.setOutputRateHz(rateHz); }
    void setTargetHz(double targetHz) { up_.setTargetHz(targetHz); }
    // The tone moved to 0 Hz has moved by this much (for the keying estimator's phase).
    void retune(double hertz) { regen_.retune(hertz); }
    // Where the carrier's mirror lies in the baseband, for the impulse blanker.
    void setImageHz(double imageHz) { blanker_.setImageHz(imageHz); }
    // Another station: its level is measured afresh (the noise stays known).
    void forgetSignal() { level_.forgetSignal(); }

    // Takes count baseband samples (overwritten on the way). squelched: the card hears silence
    // for them; the filter and the level control still run, so that they know the noise and
    // the signal when the squelch opens.
    void process(Iq* baseband, size_t count, bool squelched, const WidthBounds& bounds);
    // A pause in the held carrier's keying: the card hears silence, as with the squelch, but
    // the signal's level is kept for when it keys again.
    void setPaused(bool paused) { paused_ = paused; }

    size_t available() const { return up_.available(); }
    size_t produce(uint8_t* out, size_t count) { return up_.produce(out, count); }

    bool squelched() const { return wasSquelched_; }
    // As the card hears it: while the keying is regenerated, its timing once measured.
    double wpm() const { return timing().wpm; }
    const SenderTiming& timing() const
    {
        return regen_.regenerating() && regenSpeed_.wpm() > 0.0 ? regenSpeed_.timing()
                                                                : speed_.timing();
    }
    double filterHz() const { return filter_.widthHz(); }
    bool filterPassesAll() const { return filter_.passesAll(); }
    double gainDb() const { return level_.gainDb(); }
    // The keying estimator's: whether the card hears its keying, and how sure it is (the
    // energy of a dot over the noise's density, dB).
    bool regenerating() const { return regen_.regenerating(); }
    // How long the chain holds a sample back now (the level control's look-ahead, and the
    // estimator's lag once it has searched).
    double delaySeconds() const;
    double regenDotSnrDb() const { return regen_.dotSnrDb(); }

    static constexpr double kDefaultFilterHz = 50.0;
    // The key-down amplitude the card hears (1 is full scale): about 122 of its 128 units, where
    // its detector, whose threshold is fixed, reads best on our corpus.
    static constexpr double kTargetLevel = 0.95;
    // With the automatic level, what lies below this fraction of the key-down level is pushed
    // down (the noise in the gaps of a weak signal): measured best on our corpus at -3 and
    // -6 dB, and no loss above.
    static constexpr double kKneeFraction = 0.5;
    // And what stands out for less than this fraction of a dot is taken away (up to
    // kWidestOpeningSeconds); until the speed is known, for less than kFirstOpeningSeconds,
    // that fraction of a dot at 40 WPM. Measured on our corpus: from 0.8 of a dot on, dots
    // are lost.
    static constexpr double kOpeningDots = 0.6;
    static constexpr double kFirstOpeningSeconds = 0.018;
    static constexpr double kWidestOpeningSeconds = 0.06;
    // A dip inside a mark shorter than kBridgeDots of a dot (up to kWidestBridgeSeconds) is
    // bridged, once the speed is known and the signal is strong (see strong()): polar flutter
    // at 10 / 20 Hz, +10 dB: 31 / 44 % CER -> 24 / 30; 0.4 reads 19 / 24 there but hand-sent
    // sigma 25 % 2.1 -> 3.2, 0.5 18 / 19 and static crashes 2 a second at 0 dB 12.7 -> 14.1;
    // bridged in a weak signal the noise's bursts merge (-6 dB in the white-noise table: 2.0
    // -> 2.4 % at 0.4).
    static constexpr double kBridgeDots = 0.3;
    static constexpr double kWidestBridgeSeconds = 0.04;
    // Silence enough after the input for what the level control, the filter and the expander
    // still hold; and, once the keying estimator delays the signal, for its lag.
    static constexpr double kFilterTailSeconds = 0.11; // the Gaussian's delay at 10 Hz
    static constexpr double kEndSilenceSeconds = LevelControl::kLookAheadSeconds +
                                                 kFilterTailSeconds + kWidestOpeningSeconds +
                                                 kWidestBridgeSeconds;
    static constexpr double kEstimatorTailSeconds =
        KeyingEstimator::kLagSeconds + 2 * KeyingEstimator::kStepSeconds;
    double endSilenceSeconds() const
    {
        return kEndSilenceSeconds + (regen_.delaySamples() > 0 ? kEstimatorTailSeconds : 0.0);
    }

private:
    void updateFilterWidth(size_t samples, const WidthBounds& bounds);
    double openingDotSeconds() const;
    // The key-down carrier kStrongSignalDb over the noise in the filter.
    bool strong() const;

    BasebandSettings settings_;
    ImpulseBlanker blanker_;
    CwFilter filter_;
    LevelControl level_;
    SpeedMeter speed_;
    KeyingEstimator regen_;
    SpeedMeter regenSpeed_;   // the regenerated keying's
    CwFilter evidenceFilter_; // wider than the card's, so that short gaps stay open
    std::vector<Iq> evidence_;
    GapExpander expander_;
    Upconverter up_;
    double rateHz_;
    size_t widthUpdateSamples_;
    size_t sinceWidthUpdate_ = 0;
    bool wasSquelched_ = true;
    bool paused_ = false;
    double crashShare_ = 0.0;
};

} // namespace radio
