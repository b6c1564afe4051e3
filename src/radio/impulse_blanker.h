#pragma once
// The impulse blanker in front of the CW filter: a static crash is broadband, the carrier
// narrow. What stands far from 0 Hz in the baseband is the band's noise; while it stands well
// above its usual level (a crash and its decaying tail), the samples the filter gets lean on the
// level just before the crash, held, so that a mark stays a mark and a gap a gap, and neither
// the level control nor the speed meter sees much of the crash.
//
// The measure is the sixth difference of the baseband, |2 sin(pi f / rate)|^6 in amplitude: at
// 1.5 kHz it keeps a carrier 150 Hz from the tone 50 dB below one at the band's edge, so a
// station 20..30 dB stronger beside the wanted one leaves it alone, and it costs seven taps.
// Its usual level is a slow low quantile of its power in short blocks (crashes 20 a second
// cover half the time; their gaps still show the noise). A sample is in a crash while the
// measure around it stands above both kOverNoise times that level and a least power the caller
// sets from the carrier's key-down power (where the crash would put enough through the filter
// to matter): noiseless audio, whose usual level is nothing, has key edges that splash out of
// band, and they stay well below that.
//
// A sample in a crash is drawn towards the level held from before the crash by the share of
// the crash's power over that threshold: what comes out is hold + (x - hold) T / P, so a crash
// puts at most the threshold's power through (T^2 / P), the strong core of a crash is the hold,
// and its tail lets the carrier back in gradually as it decays. The hold follows the input by
// the same weight, so it moves little inside a crash. Against a hard switch between the input
// and the hold at 15 dB and a quarter of the carrier (static 2 / 20 a second at 0 dB, 10 a
// second at +10 dB, three seeds): 12.8 / 78.9 / 18.9 % CER -> 10.6 / 77.1 / 13.9; the weight's
// square root (a limiter) 11.8 / 79.6 / 12.2 at 9 dB and a thirtieth, its square 10.6 / 78.5
// / 27.0 (the tails held too long).
//
// What else was measured (with the hard switch; static at 0 dB, CER over three seeds): samples
// set to zero read 2/s at 23 % against 14; weighted by the noise's usual power over the crash's and
// the filter's output divided by the filtered weights, 16 to 17 (the filter's memory holds the mark
// before the crash as the hold does, and loses the mark the crash starts); a straight line from the
// level before to the level after the crash (with 40 ms of look-ahead) 13.6 against 14.3, but the
// look-ahead's delay alone moved sine fading 0.1 Hz 20 dB from 19.8 to 23.4 % and a station 30
// dB stronger 150 Hz away from 0.7 to 1.6. Blanking the tails longer (down to 9 dB) read worse
// with every fill. The corpus's crashes decay over 5..40 ms from up to 30 dB, so the strong
// ones stand over the carrier in the filter for tens of milliseconds, longer than a dot; with
// tails of 1..5 ms the blanker as it is reads 2/s at 0.6 % and 20/s at 13.5 (the line: 9.4).

#include <array>
#include <cstddef>
#include <cstdint>

#include "radio/iq.h"

namespace radio {

class ImpulseBlanker {
public:
    explicit ImpulseBlanker(double rateHz);

    // In place, kDelaySamples late. leastCrashPower: what the measure (as baseband noise power)
    // must exceed besides kOverNoise times its usual level; 0: nothing is blanked.
    // blankedSamples() counts the samples drawn towards the hold.
    void process(Iq* samples, size_t count, double leastCrashPower);
    void reset();
    // Where the real input's carrier has its mirror in the baseband (-2 x the tone, at any
    // multiple of the rate): the measure takes it off (at 8 kHz, a tone of 500 Hz has it at
    // +600 Hz only 7 dB down).
    void setImageHz(double imageHz);

    // The measure's usual level, as baseband noise power.
    double noisePower() const { return reference_; }
    uint64_t blankedSamples() const { return running_.blanked; }

    // Power over the low quantile: 12 dB (with the hard switch, 9 dB blanked a hum comb's peaks
    // and read it at 39 % CER against 24 %; the hum canceller now takes the comb off first).
    static constexpr double kOverNoise = 16.0;
    static constexpr size_t kLeadSamples = 2; // blanked before the measure's crash
    static constexpr size_t kDelaySamples = 3 + kLeadSamples + 1; // 4 ms at 1.5 kHz

private:
    void processPiece(Iq* samples, size_t count, double leastCrashPower);

    static constexpr size_t kPiece = 256; // samples whose measure is made at once
    static constexpr size_t kRing = 16;   // a power of two above the delay and the taps

    double rateHz_;
    double imageHz_ = 0.0;
    Iq notch1_{-2.0f, 0.0f};
    Iq notch2_{1.0f, 0.0f};
    std::array<Iq, 2> last_{};
    std::array<Iq, 6> differences_{};
    size_t trailSamples_; // blanked after it
    size_t blockSamples_;
    double holdAlpha_;
    std::array<Iq, kRing> ring_{};
    // What runs from sample to sample, copied into a local for a piece: the stores to the
    // samples might otherwise alias it, and every carried sum would go through memory.
    struct Running {
        size_t at = 0;     // into ring_: the newest
        uint64_t seen = 0; // samples in
        float smooth = 0.0f;
        double blockSum = 0.0;
        size_t inBlock = 0;
        Iq hold{};
        uint64_t blanked = 0;
    };
    Running running_;
    double reference_ = 0.0;
    static constexpr size_t kBlocks = 64;
    std::array<double, kBlocks> blocks_{};
    std::array<double, kBlocks> sorted_{};
    size_t blockAt_ = 0;
    size_t blocksHeld_ = 0;
    // The measure at each of the last samples, by the sample it is centred on.
    static constexpr size_t kCentre = 3;
    std::array<float, kRing> crash_{};
    // A piece's sixth difference, and its power (scratch: members, as arrays of Iq on the
    // stack would be zeroed on every call).
    std::array<Iq, kPiece + 2> stage_;
    std::array<float, kPiece> powers_;
};

} // namespace radio
