#pragma once
// Lowers the rate of complex I/Q (an SDR's few megahertz) to the span the skimmer or the
// receiver reads (48 to 192 kHz):
//
//   input ─▶ half-band stages, each /2, while the rate stays at least twice the span
//         ─▶ a polyphase resampler by L/M (the rest, 1 down to 1/2 or any ratio when there is
//            no half-band stage) ─▶ span
//
// Everything within +-kPassShare of the span's rate around 0 Hz is kept (ripple well under
// 0.1 dB) and everything that would fold into it is pushed down by at least kStopDb: each stage
// need only keep off what the stages after it leave, so the early half-bands are short (a few
// taps at megahertz rates) and the sharp filter runs at the lowest rate. Between +-kPassShare and
// +-half the span lies the transition, where what folds may be heard (the carrier search looks
// only within +-0.45 of its rate).
//
// L/M is the exact ratio of the two rates when L is small enough for a table of L phases;
// otherwise the nearest ratio with L at most kMaxPhases, and outputRateHz() says the rate that
// gives (a small fraction of a hertz from the one asked for), so that frequencies measured on
// the output are right. No allocation in process; no dependence on anything but the standard
// library (it is compiled in the browser's build too).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "radio/iq.h"

namespace radio {

// Kaiser's estimate of the taps a low-pass needs for a stopband attenuation of stopDb and a
// transition width of widthShare (of the rate).
size_t kaiserLength(double stopDb, double widthShare);
// A Kaiser-windowed sinc low-pass of length taps, cut off at cutoffShare of the rate, gain `gain`
// at 0 Hz.
std::vector<double> lowPass(size_t length, double cutoffShare, double stopDb, double gain);

class Decimator {
public:
    // inputRateHz >= spanHz > 0.
    Decimator(double inputRateHz, double spanHz);

    double inputRateHz() const { return inputRateHz_; }
    double outputRateHz() const { return outputRateHz_; }
    // Output samples for count more input samples: at most this many (room to give out).
    size_t maxOutput(size_t count) const;

    // Takes every input sample; writes the output they complete and returns its count.
    size_t process(const Iq* in, size_t count, Iq* out);
    void reset();

    size_t halfBandStages() const { return halfBands_.size(); }
    uint32_t interpolation() const { return l_; }
    uint32_t decimation() const { return m_; }

    static constexpr double kPassShare = 0.45;
    static constexpr double kStopDb = 70.0;
    static constexpr uint32_t kMaxPhases = 1024;

private:
    // One /2 stage: a half-band filter (every other tap zero but the centre's), its history.
    struct HalfBand {
        std::vector<float> taps; // the nonzero off-centre taps, h[c - 1 - 2k] = h[c + 1 + 2k]
        size_t length = 0;       // 4 K - 1 taps in all
        std::vector<Iq> buffer;  // length - 1 samples of history, then the new ones
        size_t held = 0;         // history samples in buffer
        bool odd = false;        // the next input sample gives no output (outputs on every other)
        size_t run(const Iq* in, size_t count, Iq* out);
    };

    size_t resample(const Iq* in, size_t count, Iq* out);

    double inputRateHz_;
    double outputRateHz_;
    std::vector<HalfBand> halfBands_;
    uint32_t l_ = 1, m_ = 1;
    size_t tapsPerPhase_ = 0;
    std::vector<float> phases_; // [phase][tap], taps in the order of the input samples
    std::vector<Iq> history_;   // tapsPerPhase_ - 1 samples, then the new ones
    size_t held_ = 0;
    uint32_t phase_ = 0; // of the next output, in 1/L of an input sample
    uint64_t skip_ = 0;  // input samples to pass before the next output
    std::vector<Iq> work_[2];

    static constexpr size_t kPiece = 4096; // input samples taken at once
};

} // namespace radio
