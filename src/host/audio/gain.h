#pragma once
// The input level control in front of the card's ADC: none, a fixed gain in decibels, or an
// automatic control that slowly holds the input's RMS near -9 dBFS, as a card's mixer or a
// receiver's AGC would. Its time constants are seconds long, so it does not follow the keying.

#include <string>

#include "station/receiver_controls.h" // kGainLimitDb

namespace host {

enum class GainMode { Fixed, Automatic };

struct GainSetting {
    GainMode mode = GainMode::Fixed;
    double decibels = 0.0; // for Fixed
};

// "" (no gain), "auto", or a number of decibels such as "6" or "-3.5", within kGainLimitDb of 0.
// Throws InputError with a one-line message for anything else. The one rule for --gain: the
// command line checks it with this, the input uses it.
GainSetting parseGain(const std::string& text);

// RMS level that the automatic control holds, relative to full scale (a sine of RMS 1 / sqrt 2
// peaks at full scale).
constexpr double kAutoGainTargetDb = -9.0;

class GainStage {
public:
    explicit GainStage(GainSetting setting = {}) : setting_(setting) { reset(); }

    // The rate the samples come at; the automatic control's time constants depend on it.
    void setRateHz(double rateHz);
    void reset();

    float apply(float x);
    double gain() const { return gain_; }
    bool isUnity() const { return setting_.mode == GainMode::Fixed && gain_ == 1.0; }

private:
    GainSetting setting_;
    double gain_ = 1.0;
    double power_ = 0.0;               // slow average of the input's power
    double powerStep_ = 1.0;           // weight of the next sample in that average
    double averageSamples_ = 144000.0; // length of the average once full (3 s at 48 kHz)
};

} // namespace host
