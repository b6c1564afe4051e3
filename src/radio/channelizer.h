#pragma once
// The skimmer's channelizer: every keyed carrier of a band, each in a channel of its own.
//
//   input (real audio or I/Q) ─▶ carrier search: frames of the band's spectrum, a keyed-carrier
//                                 signature per bin, peaks and hysteresis ─▶ the channel list
//                            └─▶ per channel: down-conversion and decimation ─▶ the baseband
//                                 chain of the receiver (squelch, CW filter, level, speed meter,
//                                 gap expander, interpolation and up-conversion) ─▶ card
//
// The search cuts the band into frames of about 40 ms (Hann window, a complex transform over
// the whole band) and measures each bin against the noise around it, not the band's median bin
// (which for a receiver's audio lies in the silence outside its IF filter): the noise each bin
// learns from its frames that are not key down, as a median over the bins near it (a carrier's
// own bins do not raise it; a filter's skirt keeps its shape), times the frame's noise over the
// learnt noise in the blocks around the bin (an AGC's pumping). A keyed carrier is a bin whose
// frames are often well above its noise (key down) and also often near it (key up): noise is seldom
// far above its median and a steady carrier is never near it. Bins keyed in the last two seconds
// are candidates; the strongest within the closest spacing of two channels is the peak and the
// others share its channel. A peak opens a channel when it has stood for some frames (hysteresis),
// and a channel ends after a quiet time with no keying near it.
//
// Real input is searched from kLowestHz to just below half its rate; I/Q input over +-0.45 of its
// rate around 0 Hz (the dial). Frequencies are those of the input: audio hertz, or the offset
// from the dial.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "radio/baseband_chain.h"
#include "radio/iq.h"
#include "radio/run_phase.h"

namespace radio {

// One channel's signal path: the carrier at toneHz of the input moved to 0 Hz and decimated to
// a few kilohertz (a sum-and-dump decimator, as in Downconverter, over complex input), then the
// receiver's baseband chain: filtered narrow, levelled, its gaps cleared, and brought to the
// card's rate with the tone on the target.
class ChannelPath {
public:
    ChannelPath(double inputRateHz, double toneHz);

    void setToneHz(double toneHz); // phase continuous
    double toneHz() const { return toneHz_; }
    void setCardRateHz(double rateHz);
    void setTargetHz(double targetHz) { chain_.setTargetHz(targetHz); }
    // The distance to the nearest other channel, which bounds the filter's width (0: none).
    void setNeighbourHz(double distanceHz) { bounds_.neighbourHz = distanceHz; }
    // The key-down carrier's power over the noise's density, in hertz, as the search measures
    // it, which also bounds the width; the level control's own measure is poor for fast
    // keying (its key-up samples hold the key edges, which fast keying makes many of).
    void setCarrierOverDensityHz(double hertz) { bounds_.carrierOverDensityHz = hertz; }

    // squelched: the card hears silence for this input (the filter and level control still
    // run, so that they know the noise and the signal when the squelch opens).
    void push(const Iq* in, size_t count, bool squelched = false);
    // The input has ended: silence enough for what the chain still holds.
    void end();
    size_t available() const { return chain_.available(); }
    size_t produce(uint8_t* out, size_t count) { return chain_.produce(out, count); }

    double wpm() const { return chain_.wpm(); }
    double filterHz() const { return chain_.filterHz(); }
    double gainDb() const { return chain_.gainDb(); }

private:
    double inputRateHz_;
    uint32_t factor_;
    double toneHz_;
    std::vector<Iq> table_; // e^(-j w k) / factor, k < factor
    RunPhase phase_;
    Iq sum_;
    uint32_t held_ = 0; // input samples in sum_
    BasebandChain chain_;
    WidthBounds bounds_;
    std::vector<Iq> baseband_;
};

struct ChannelInfo {
    uint32_t id;          // never reused in a run
    double frequencyHz;   // of the input
    double snrDb;         // key-down carrier over the noise in kSnrBandHz
    uint64_t openedAt;    // input sample at which the carrier was found
    uint64_t startsAt;    // input sample at which its path begins (some history before)
    uint64_t lastKeyedAt; // input sample of the last frame that found it keyed
    // The last seconds of the carrier, as input samples (frame centres): frames in which its
    // bins were key down, and frames that found it keyed. Oldest first.
    std::deque<uint64_t> downAt;
    std::deque<uint64_t> keyedAt;
    // How deep the carrier fades: the strongest of the loudest key-down frames of each stretch
    // of kFadeStretchSeconds in the last kFadeSeconds over the weakest (a stretch of fewer than
    // two key-down frames, at the start or end of a transmission, does not count); 2 to 5 dB of
    // a steady carrier, 10 to 17 of one that fades 15 dB. troughSnrDb is snrDb (which follows
    // the crests) less that depth, from 6 dB: the channel's filter is chosen for it (a filter wide
    // enough for the crests lets the troughs' marks sink in its noise).
    double troughSnrDb = 0.0;
    double fadeDb = 0.0;
    std::deque<float> stretchPeaks; // the strongest of each stretch, oldest first (0: too few)
    float stretchPeak = 0.0f;       // of the stretch under way
    uint32_t stretchDowns = 0;      // and its key-down frames
    uint64_t stretchEndsAt = 0;     // input sample at which it ends

    // Whether the carrier is heard around input sample t: found keyed within the first window
    // around t (samples before, after) and key down within the second, in at least its number
    // of frames (two keep a lone frame of noise from opening a squelch).
    struct Window {
        uint64_t before, after;
        size_t frames = 1;
    };
    bool heardAround(uint64_t t, Window keyed, Window down) const;

    static constexpr double kSnrBandHz = 2500.0;
};

class CarrierSearch {
public:
    // complexInput: I/Q (the band is +-rate/2); else real audio (0 to rate/2).
    CarrierSearch(double rateHz, bool complexInput);

    // Takes input; returns when frames have been analysed (the channel list may have changed).
    void process(const Iq* in, size_t count);

    const std::vector<ChannelInfo>& channels() const { return channels_; }
    // Channels that ended (quiet) since the last call, by id.
    std::vector<uint32_t> takeEnded();
    double binHz() const { return binHz_; }
    uint64_t position() const { return position_; }

    static constexpr double kLowestHz = 150.0;
    static constexpr double kHistorySeconds = 2.0;
    // How long a channel may go without keying before it ends.
    static constexpr double kQuietSeconds = 20.0;
    // Two carriers closer than this share one channel (the stronger is heard).
    static constexpr double kClosestHz = 30.0;
    // A channel opens on a bin stronger than the keyed bins this near it, and not far weaker
    // than any within kSidelobeHz (see the .cpp).
    static constexpr double kPeakReachHz = 30.0;
    static constexpr double kSidelobeHz = 75.0;
    // A new channel's path begins this long before the carrier was found, so its first
    // characters are heard.
    static constexpr double kLeadSeconds = 2.5;
    // How long the channels' records of the carrier's frames reach back.
    static constexpr double kRecordSeconds = 6.0;
    // The fade depth's stretches (a word's gap fits within one) and how far back it looks (a
    // fade of 5 s a period, from crest to trough and back).
    static constexpr double kFadeStretchSeconds = 0.6;
    static constexpr double kFadeSeconds = 6.0;

private:
    void analyseFrame();
    // Key up or down for one frame, from its power and gains, into the history at slot.
    void judgeFrame(size_t slot, const float* power, const float* invGain);

    double rateHz_;
    bool complex_;
    size_t n_;   // transform length
    size_t hop_; // new samples per frame
    double binHz_;
    std::vector<float> window_;
    std::vector<Iq> frame_; // the last n_ samples, in order
    size_t fill_ = 0;
    std::vector<Iq> work_;
    std::vector<size_t> reversed_;
    std::vector<Iq> turns_;
    std::vector<long> bins_;   // signed bin index of each searched bin
    std::vector<float> power_; // per searched bin
    std::vector<float> scratch_;
    std::vector<float> levels_; // per searched bin: this frame's power over its noise
    size_t historyFrames_;
    std::vector<uint8_t> states_; // [bin][frame % history]: 0 between, 1 key up, 2 key down
    std::vector<uint16_t> upCount_, downCount_;
    std::vector<uint8_t> dominated_;       // [bin][frame % history]: key down under another
    std::vector<uint16_t> dominatedCount_; // of those frames in the history
    std::vector<uint8_t> down_;            // per bin: this frame is key down
    std::vector<float> onLevel_;           // smoothed key-down power over the floor
    std::vector<float> markLevel_;         // the same, rising fast and falling slowly
    std::vector<uint8_t> standing_;        // frames a peak has stood at this bin
    // The noise around each bin (see the .cpp).
    std::vector<float> noise_;        // as the bin has learnt it
    std::vector<float> judge_;        // the median of noise_ near the bin: its noise as judged
    std::vector<float> invJudge_;     // 1 / judge_
    std::vector<float> gatedMean_;    // the mean of its power in the frames it learns from
    std::vector<uint8_t> learnt_;     // frames learnt from, up to kLearnFrames
    std::vector<float> gain_;         // per block of bins: the frame's noise over that learnt
    std::vector<float> blockGain_;    // the same, for the block alone and this frame
    std::vector<float> invGain_;      // per bin: 1 / gain_, between the blocks' centres
    std::vector<float> blockInvGain_; // 1 / gain_ per block (and one spare at the end)
    std::vector<uint32_t> gainBlock_; // per bin: the block whose centre is at or below it
    std::vector<float> gainShare_;    // and its share of the way to the next one's
    std::vector<uint16_t> stuck_;     // frames since the last frame not key down
    uint16_t stuckFrames_;
    uint64_t settleFrames_;                       // 0 once the settling time is over
    std::vector<float> settlePower_, settleGain_; // its frames' power_ and invGain_
    uint64_t frames_ = 0;
    uint64_t position_ = 0;
    uint32_t nextId_ = 1;
    std::vector<ChannelInfo> channels_;
    std::vector<uint32_t> ended_;
};

} // namespace radio
