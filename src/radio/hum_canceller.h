#pragma once
// The hum canceller in front of the tone finder and the signal path: a mains comb (50 or 60 Hz
// and its harmonics up to 3 kHz, as a rig's power supply or a ground loop puts on its audio)
// is estimated and subtracted, so that the finder's band and the CW filter's passband hold the
// carrier and the noise, not lines 10 dB over the carrier.
//
// An estimator follows a comb through blocks of its input at a low rate. It keeps a phase that
// runs at the comb's fundamental; a block's samples are summed, Hann weighted, into bins of
// that phase, each shared between the two nearest bins (taken whole into one, a sample's phase
// is off by up to half a bin, and the error repeats with the pattern the rate and the
// fundamental make, turning a 3 kHz harmonic by 0.1 rad when the pattern moves, and the
// fundamental read with it), and the bins' transform gives every harmonic's amplitude and phase in
// the block (the window keeps a carrier 15 Hz from a harmonic 32 dB down in it). The fundamental
// follows the comb: from the phase each harmonic turns through between blocks (consecutive
// harmonics' turns first, which need no starting accuracy, then the harmonics themselves, finer
// with their number), within 1.2 % of the nominal frequency. Real mains drifts a few tenths of a
// percent over minutes; the fundamental must be known to about 0.002 Hz for the 14th
// harmonic to be cancelled 20 dB over a second.
//
// A harmonic is a steady line when its average stands over the noise in its blocks and its
// block amplitudes do not swing along it: the noise and what leaks in from beside it (a
// carrier's keying, 15 Hz away) move the blocks round the average as much across it as along
// it, while a keyed carrier on a harmonic swings from nothing to its key-down level, along it
// only, and is left alone.
//
// Two stages, so that audio without hum costs next to nothing (every 4th sample at 8 kHz,
// and one small transform a block: 2.5 % of the receiver on a 48 kHz file):
// - the search: every sample at about 2 kHz (no filter: what folds down is noise to it, or
//   lines off the comb), 64 bins, harmonics up to 800 Hz, for 50 and 60 Hz at once; a comb is there
//   when at least kLeastLines lines stand well over their noise and the fundamental holds
//   still (a clean keyed carrier's sidebands make lines a moment, and the fundamental wanders);
// - the canceller, from then on: the input lowered to about 11 kHz (a box filter), 1024 bins,
//   all harmonics to 3 kHz. The
//   average of each steady line is synthesised over one period into a table and taken off the
//   input, the table changing over a block's length so that no step is heard. Once it has had
//   no comb for a while, the search takes over again and the samples pass untouched.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "radio/real_fft.h"

namespace radio {

class HumCanceller {
public:
    explicit HumCanceller(double rateHz);

    // count at most kPieceSamples. What comes out: in itself while there is no comb (nothing
    // copied), else the canceller's own samples, valid until the next call.
    const float* process(const float* in, size_t count);
    void reset();

    static constexpr size_t kPieceSamples = 16384;

    // Taking a comb off now.
    bool active() const { return cancelling_; }
    // The fundamental of the comb taken off, or 0.
    double fundamentalHz() const { return cancelling_ ? cancel_.trackers[0].hz : 0.0; }
    // Its steady lines.
    size_t steadyLines() const { return cancelling_ ? cancel_.trackers[0].lines : 0; }

    static constexpr double kSpanShare = 0.012; // the fundamental stays this near the nominal
    static constexpr size_t kLeastLines = 4;    // for the search
    // A steady line's average power over the noise's in a block (the spread across it,
    // twice): in the search, and for a line taken off.
    static constexpr double kSearchLineOverNoise = 4.0;
    static constexpr double kLineOverNoise = 1.0;
    // The spread along the average, less that across it, over the average's power: a line is
    // steady below the first and no more above the second.
    static constexpr double kSteadyOnShare = 0.25;
    static constexpr double kSteadyOffShare = 0.4;

private:
    struct Tracker {
        double nominalHz = 0.0;
        double hz = 0.0;
        double driftHz = 0.0; // per block
        double phase = 0.0;   // cycles of the fundamental, at the next sample (the canceller's)
        double step = 0.0;    // per input sample
        uint32_t turns = 0;   // the same in 2^-32 cycles, at the next low-rate sample (search)
        uint32_t turnStep = 0;
        std::vector<float> bins;                  // this block's weighted sums
        std::vector<std::complex<double>> block;  // [k]: this block's harmonic k
        std::vector<std::complex<double>> before; // [k]: the last block's
        std::vector<std::complex<double>> mean;   // [k]: the long average
        std::vector<double> along, across;        // [k]: mean squares of block - mean
        std::vector<uint8_t> steady;
        size_t blocks = 0;
        size_t lines = 0;
        size_t stillBlocks = 0; // in a row, the fundamental's error under kStillHz
        double steadyPower = 0.0;
        double strongestLine = 0.0; // its power
    };
    struct Estimator {
        Estimator(double rateHz, uint32_t factor, size_t bins, double blockSeconds,
                  double highestHz, double lineOverNoise, size_t leastBlocks, bool shared);
        void start(Tracker& t, double nominalHz, double hz) const;
        void endBlock();
        void measure(Tracker& t);
        void follow(Tracker& t) const;
        void judge(Tracker& t) const;

        double rateHz;
        uint32_t factor; // of the decimation
        double lowRateHz;
        size_t binCount;
        size_t blockSamples; // at the low rate
        double blockSeconds;
        double highestHz;
        double lineOverNoise;
        size_t leastBlocks;
        double meanShareOfBlock, spreadShareOfBlock; // of the exponential averages
        std::vector<float> window;
        std::vector<std::complex<double>> undo; // [k]: of the bins' centres and width
        RealFft fft;
        std::vector<float> re, im;
        std::vector<Tracker> trackers;
        size_t inBlock = 0;
    };

    size_t search(const float* samples, size_t count);
    size_t cancel(float* samples, size_t count);
    void endCancelBlock();
    void synthesise(const Tracker& t);

    std::vector<float> out_;
    Estimator search_;
    Estimator cancel_;
    uint32_t searchSkip_ = 0;  // input samples to the search's next one
    double searchPower_ = 0.0; // the sum of this block's squares, in the search
    double meanPower_ = 0.0;   // the input's power, averaged over the search's blocks
    bool cancelling_ = false;
    size_t idleBlocks_ = 0; // of the canceller's, in a row, with too few lines
    float boxSum_ = 0.0f;
    uint32_t inBox_ = 0;
    // The subtracted waveform over one period of the canceller's phase (one more entry for
    // the interpolation), the last block's and this one's: the output moves from the first to
    // the second over a block.
    std::vector<float> was_, now_;
    RealFft tableFft_;                     // the synthesis's
    std::vector<float> partsRe_, partsIm_; // [k]: the steady lines' averages
    std::vector<float> aRe_, aIm_, bRe_, bIm_;
    double fade_ = 1.0; // how far from was_ to now_
    double fadeStep_;   // per input sample
    double gain_ = 0.0; // of the subtracted waveform, from 0 as a comb is found
    double gainStep_;   // per input sample
};

} // namespace radio
