#pragma once
// The receiver in front of the card: it finds the CW tone in the input, moves it to the target
// frequency (the centre of the card's signal rows), filters it narrow and holds its level, and
// gives the card's 8-bit samples at the card's rate.
//
//   input ─▶ tone finder (looks ahead)
//        └▶ delay ─▶ down-conversion and decimation ─▶ squelch ─▶ CW filter ─▶ level
//                                                                   ─▶ speed meter
//                                                                   ─▶ gap expander
//                                                                   ─▶ interpolation and
//                                                                      up-conversion ─▶ card
//
// With automatic tuning the signal path runs the finder's look-ahead behind the input, so that
// a signal's first characters are heard at the pitch the finder settles on. While no keyed
// carrier is held (an empty band, noise, speech) the squelch gives the card silence.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "radio/cw_filter.h"
#include "radio/downconverter.h"
#include "radio/gap_expander.h"
#include "radio/level_control.h"
#include "radio/speed_meter.h"
#include "radio/tone_finder.h"
#include "radio/upconverter.h"

namespace radio {

enum class TuneMode { Auto, Fixed, Off };

struct ReceiverSettings {
    TuneMode tune = TuneMode::Auto;
    double toneHz = 0.0;    // for Fixed
    bool filterAuto = true; // width from the measured speed
    double filterHz = 0.0;  // when not automatic; 0 passes everything
    LevelSetting level;
    // How far the finder looks ahead of the signal path with automatic tuning: a new signal's
    // first characters are heard when the finder takes it within this long. Recordings can
    // afford more of it than live audio, where it is heard as delay.
    double lookAheadSeconds = kFileLookAheadSeconds;

    static constexpr double kFileLookAheadSeconds = 1.5;
    static constexpr double kLiveLookAheadSeconds = 0.7;
};

struct ReceiverStatus {
    bool squelched; // no keyed carrier held: the card hears silence
    double toneHz;  // the input frequency that is moved to the target
    double targetHz;
    double filterHz; // 0: no filter
    double gainDb;   // from the input's tone to the card's
    double wpm;      // 0 until measured
    double snrDb;
};

class Receiver {
public:
    Receiver(double inputRateHz, const ReceiverSettings& settings);

    // The card's rate and the frequency its signal rows are centred on.
    void setCardRateHz(double rateHz);
    void setTargetHz(double targetHz);

    void push(const float* in, size_t count);
    // The input has ended: what the look-ahead holds comes out, then silence no more.
    void end();
    size_t available() const { return up_.available(); }
    size_t produce(uint8_t* out, size_t count);
    // About how many input samples give count more card samples.
    size_t inputFor(size_t cardSamples) const;

    // The operator's tuning: the next keyed carrier above or below (direction +1 or -1), or
    // the tone moved by some hertz (which fixes it).
    void jump(int direction);
    void nudge(double hertz);

    ReceiverStatus status() const;
    double lookAheadSeconds() const;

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
    // What end() adds after the input: silence enough for what the level control, the filter
    // and the expander still hold.
    static constexpr double kFilterTailSeconds = 0.05;
    static constexpr double kEndSilenceSeconds =
        LevelControl::kLookAheadSeconds + kFilterTailSeconds + kWidestOpeningSeconds;

private:
    void runSignalPath(const float* in, size_t count);
    void runDelayed(size_t count);
    double toneForPath() const;
    void updateFilterWidth(size_t samples);

    const uint64_t squelchLeadSamples_;
    const uint64_t levelDelaySamples_; // the level control's look-ahead, in input samples
    double inputRateHz_;
    ReceiverSettings settings_;
    double fixedToneHz_;
    double targetHz_ = 0.0;
    double cardRateHz_ = 0.0;
    ToneFinder finder_;
    Downconverter down_;
    CwFilter filter_;
    LevelControl level_;
    SpeedMeter speed_;
    GapExpander expander_;
    Upconverter up_;
    size_t widthUpdateSamples_;
    size_t sinceWidthUpdate_ = 0;
    size_t lookAhead_; // input samples the signal path runs behind
    // The look-ahead: a ring of a power of two samples, the next one in at delayIn_, the next
    // one out (to the signal path) at delayAt_, delayHeld_ between them.
    std::vector<float> delay_;
    size_t delayIn_ = 0;
    size_t delayAt_ = 0;
    size_t delayHeld_ = 0;
    std::vector<Iq> baseband_;
    bool wasSquelched_ = true;
    uint64_t pathPosition_ = 0; // input samples through the signal path
};

} // namespace radio
