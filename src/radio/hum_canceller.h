#pragma once
// The hum canceller in front of the tone finder and the signal path: a mains comb (50 or 60 Hz
// and its harmonics up to 3 kHz, as a rig's power supply or a ground loop puts on its audio)
// is estimated and subtracted, so that the finder's band and the CW filter's passband hold the
// carrier and the noise, not lines 10 dB over the carrier.
//
// Two trackers, one per mains frequency, follow the input lowered to about 11 kHz (a box
// filter and decimation) through blocks of kBlockSeconds. Each one keeps a phase that runs at
// its fundamental; a block's samples are summed, Hann weighted, into kPhaseBins bins of that
// phase (shared between the two nearest bins: taken whole into one, a sample's phase is off by
// up to half a bin, and the error repeats with the pattern the rate and the fundamental make,
// turning a 3 kHz harmonic by 0.1 rad when the pattern moves), and the bins' transform gives
// every harmonic's amplitude and phase in the block
// (the window keeps a carrier 15 Hz from a harmonic 32 dB down in it). The fundamental follows
// the comb: from the phase each harmonic turns through between blocks (consecutive harmonics'
// turns first, which need no starting accuracy, then the harmonics themselves, which are
// 60 times finer at 3 kHz), within 1.2 % of the nominal frequency. Real mains drifts a few
// tenths of a percent over minutes; the fundamental must be known to about 0.002 Hz for the
// 14th harmonic to be cancelled 20 dB over a second.
//
// A harmonic is a steady line when its average stands over the noise in its blocks and its
// block amplitudes do not swing along it: the noise and what leaks in from beside it (a
// carrier's keying, 15 Hz away) move the blocks round the average as much across it as along
// it, while a keyed carrier on a harmonic swings from nothing to its key-down level, along it
// only, and is left alone. With at least kLeastLines steady lines the comb is there: the
// average of each steady line is synthesised over one period into a table and taken off the
// input, the table changing over a
// block's length so that no step is heard. The stronger tracker (by its steady power) cancels;
// a 60 Hz comb shares every 300 Hz with a 50 Hz one.
//
// Without a comb nothing is subtracted and the samples come out as they went in; the trackers
// then cost a few additions a sample.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "radio/real_fft.h"

namespace radio {

class HumCanceller {
public:
    explicit HumCanceller(double rateHz);

    void process(float* samples, size_t count);
    void reset();

    // Cancelling a comb now.
    bool active() const { return active_ >= 0; }
    // The fundamental of the comb cancelled, or 0.
    double fundamentalHz() const;
    // The steady lines of the comb cancelled.
    size_t steadyLines() const;

    static constexpr double kBlockSeconds = 0.2;
    static constexpr size_t kPhaseBins = 512;     // a power of two above twice 60 harmonics
    static constexpr size_t kTableSamples = 4096; // one period of the subtracted waveform
    static constexpr double kHighestHz = 3000.0;
    static constexpr double kSpanShare = 0.012; // the fundamental stays this near the nominal
    static constexpr size_t kLeastLines = 3;
    // A steady line's average power over the noise's in a block (the spread across it, twice).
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
        double phase = 0.0;   // cycles of the fundamental, at the next input sample
        double step = 0.0;    // per input sample
        size_t harmonics = 0;
        std::vector<float> bins;                  // this block's weighted sums
        std::vector<std::complex<double>> block;  // [k]: this block's harmonic k
        std::vector<std::complex<double>> before; // [k]: the last block's
        std::vector<std::complex<double>> mean;   // [k]: the long average
        std::vector<double> along, across;        // [k]: mean squares of block - mean
        std::vector<uint8_t> steady;
        size_t blocks = 0;
        size_t lines = 0;
        double steadyPower = 0.0;
    };

    void endBlock();
    void measure(Tracker& t);
    void follow(Tracker& t);
    void judge(Tracker& t);
    void synthesise(const Tracker& t);

    double rateHz_;
    uint32_t factor_; // of the decimation
    double lowRateHz_;
    size_t blockSamples_; // at the low rate
    std::vector<float> window_;
    RealFft fft_;
    std::vector<float> re_, im_;
    std::array<Tracker, 2> trackers_;
    float boxSum_ = 0.0f;
    uint32_t inBox_ = 0;
    size_t inBlock_ = 0;
    int active_ = -1; // the tracker cancelling, or none
    // The subtracted waveform over one period of the active tracker's phase (one more entry
    // for the interpolation), the last block's and this one's: the output moves from the first
    // to the second over a block.
    std::vector<float> was_, now_;
    std::vector<double> sum_; // the synthesis's
    double fade_ = 1.0;       // how far from was_ to now_
    double fadeStep_;         // per input sample
};

} // namespace radio
