#pragma once
// The receiver in front of the card: it finds the CW tone in the input, moves it to the target
// frequency (the centre of the card's signal rows), filters it narrow and holds its level, and
// gives the card's 8-bit samples at the card's rate.
//
//   input ─▶ hum canceller ─▶ tone finder (looks ahead)
//                          └▶ delay ─▶ down-conversion and decimation ─▶ the baseband chain:
//                          squelch, CW filter,
//                                                       level, speed meter, gap expander,
//                                                       interpolation and up-conversion ─▶ card
//
// With automatic tuning the signal path runs the finder's look-ahead behind the input, so that
// a signal's first characters are heard at the pitch the finder settles on. While no keyed
// carrier is held (an empty band, noise, speech) the squelch gives the card silence.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "radio/baseband_chain.h"
#include "radio/downconverter.h"
#include "radio/hum_canceller.h"
#include "radio/level_control.h"
#include "radio/tone_finder.h"

namespace radio {

enum class TuneMode { Auto, Fixed, Off };

struct ReceiverSettings {
    TuneMode tune = TuneMode::Auto;
    double toneHz = 0.0;    // for Fixed
    bool filterAuto = true; // width from the measured speed
    double filterHz = 0.0;  // when not automatic; 0 passes everything
    LevelSetting level;
    RegenMode regen = RegenMode::Auto; // the keying estimator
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
    SenderTiming timing;
    double snrDb;
    // The card hears the keying estimator's regenerated keying, this sure of it (the energy of
    // a dot over the noise's density, dB).
    bool regenerating;
    double regenDotSnrDb;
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
    size_t available() const { return chain_.available(); }
    size_t produce(uint8_t* out, size_t count);
    // About how many input samples give count more card samples.
    size_t inputFor(size_t cardSamples) const;

    // The operator's tuning: the next keyed carrier above or below (direction +1 or -1), or
    // the tone moved by some hertz (which fixes it).
    void jump(int direction);
    void nudge(double hertz);
    // The tone fixed at hertz, as a tune setting of hertz fixes it; or back to the search.
    void tuneTo(double hertz);
    void tuneAuto() { settings_.tune = TuneMode::Auto; }

    ReceiverStatus status() const;
    double lookAheadSeconds() const;
    // How long the signal path holds a sample back after the look-ahead.
    double pathDelaySeconds() const { return chain_.delaySeconds(); }
    // The silence end() runs through the signal path after the input, as things stand now.
    double endSilenceSeconds() const { return chain_.endSilenceSeconds(); }

    static constexpr double kTargetLevel = BasebandChain::kTargetLevel;

private:
    void pushClean(const float* in, size_t count);
    void runSignalPath(const float* in, size_t count);
    void runDelayed(size_t count);
    double toneForPath() const;
    WidthBounds widthBounds() const;
    void updateNeighbour();

    const uint64_t squelchLeadSamples_;
    const uint64_t pauseAfterSamples_;
    const uint64_t levelDelaySamples_; // the level control's look-ahead, in input samples
    double inputRateHz_;
    ReceiverSettings settings_;
    double fixedToneHz_;
    double targetHz_ = 0.0;
    double cardRateHz_ = 0.0;
    HumCanceller hum_;
    ToneFinder finder_;
    Downconverter down_;
    BasebandChain chain_;
    size_t lookAhead_; // input samples the signal path runs behind
    // The look-ahead: a ring of a power of two samples, the next one in at delayIn_, the next
    // one out (to the signal path) at delayAt_, delayHeld_ between them.
    std::vector<float> delay_;
    size_t delayIn_ = 0;
    size_t delayAt_ = 0;
    size_t delayHeld_ = 0;
    std::vector<Iq> baseband_;
    uint64_t pathPosition_ = 0;      // input samples through the signal path
    double neighbourHz_ = 0.0;       // distance to the nearest other carrier; 0: none
    double neighbourOffsetHz_ = 0.0; // the same, signed
    bool neighbourStronger_ = false; // than the wanted station
    uint64_t neighbourSeenAt_ = 0;
};

} // namespace radio
