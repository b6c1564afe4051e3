#pragma once
// The tone finder: looks for keyed carriers in the input and follows the one it holds.
//
// The input is lowered to about 8 kHz (a triangular filter and decimation), cut into frames of
// about 32 ms, and each frame's power spectrum (Hann window) taken. Against the band's noise
// floor (the median bin of each frame), every bin keeps its last two seconds of frames. A keyed
// carrier is a bin whose frames are often well above the floor (key down) and also often near
// it (key up): noise is seldom far above its median, and a steady carrier or hum is never near
// the floor. The strongest keyed carrier is taken and held; its pitch is read from its key-down
// frames (a parabola through the peak bin and its neighbours) and follows slow drift. It is let
// go once it has not keyed for some seconds, and the search starts again.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "radio/real_fft.h"
#include "radio/triangle_decimator.h"

namespace radio {

struct Carrier {
    double frequencyHz;
    double snrDb; // key-down power over the noise in one bin
};

class ToneFinder {
public:
    ToneFinder(double rateHz, double lowHz, double highHz);

    void process(const float* in, size_t count);
    void reset();

    bool locked() const { return locked_; }
    double toneHz() const { return toneHz_; }
    double snrDb() const { return snrDb_; }
    // The held carrier's key-down power over the noise's density, in hertz: the key-down
    // frames' level over the noise around it (a median of noise powers) times the bin width,
    // over the share of static crashes in the noise. For a Hann window and the median of
    // exponential powers the factor between level and density is 3 ln 2 / 2, about 1.
    double carrierOverDensityHz() const { return carrierOverDensityHz_; }
    // The input sample at which the held carrier's keying began, as far as the history shows.
    uint64_t keyedSince() const { return keyedSince_; }
    // The input sample just after the held carrier's last frame that was clearly key down
    // (kKeyedOnLevel over its noise: in a fade too, where it falls well below its own level).
    uint64_t keyedUntil() const { return lastKeyedFrame_ * frameLength_ * factor_; }
    // The keyed carriers seen in the last frame that was analysed, lowest first.
    const std::vector<Carrier>& carriers() const { return carriers_; }
    // Moves to the nearest keyed carrier above (direction > 0) or below the one held; false
    // when there is none.
    bool jump(int direction);

    // How long the input is looked at before a carrier can be taken, and how long a held one
    // may be silent before it is let go.
    static constexpr double kHistorySeconds = 2.0;
    static constexpr double kGoneSeconds = 4.0;

private:
    void emit(const float* x, size_t count);
    void analyseFrame();
    void trackNoise(double median);
    bool keyed(size_t bin, double& onLevel, bool strict) const;
    bool keyedNow(size_t bin, double& onLevel);
    double peakOffset(const std::vector<double>& spectrum, size_t bin, bool levels) const;
    // taken: by the search, not the operator's jump (which a stronger carrier does not undo).
    void hold(size_t bin, double onLevel, bool taken);
    void setSnrDb(double snrDb);

    double frameRateHz_; // after the first decimation
    uint32_t factor_;    // of the first decimation
    TriangleDecimator decimator_;
    std::vector<float> decimated_; // its output for a piece of kPiece input samples
    static constexpr size_t kPiece = 4096;
    size_t frameLength_;
    RealFft fft_;
    std::vector<float> window_;
    std::vector<float> frame_; // frameLength_ samples, the first frameFill_ of them made
    size_t frameFill_ = 0;
    size_t lowBin_, highBin_;
    std::vector<float> windowed_;
    std::vector<float> spectrumRe_, spectrumIm_;

    size_t historyFrames_;
    size_t goneFrames_;
    size_t minimumFrames_;
    size_t silentFrames_;
    size_t earlyFrames_;
    size_t activeFrames_;
    double followStepBins_; // the most the held carrier moves in a frame
    uint64_t lockedAt_ = 0;
    double heldLevel_ = 0.0; // the held carrier's key-down level over the floor when taken
    bool mayBeOutdone_ = false;
    size_t failedLooks_ = 0;
    size_t candidateBin_ = 0;
    size_t candidateRuns_ = 0;
    uint64_t frames_ = 0;
    std::vector<float> levels_;        // [bin][frame % historyFrames]: power over the floor
    std::vector<float> frameLevels_;   // [bin] of the latest frame
    std::vector<double> frameLevelsD_; // the same before rounding to single precision
    // [frame % historyFrames][bin]: the line's place in its bin, once keyed() has needed it
    mutable std::vector<double> offsets_;
    struct Line {
        size_t bin;
        float level;
    };
    // [frame % historyFrames]: the bins well above the floor
    std::vector<std::vector<Line>> clearLines_;
    std::vector<double> power_;        // this frame's power per bin
    std::vector<double> flatten_;      // per bin: 1 / the decimation filter's power response
    std::vector<double> onSpectrum_;   // average key-down power per bin of the held carrier
    std::vector<double> meanSpectrum_; // average power over the floor per bin
    std::vector<double> meanPower_;    // average power per bin
    std::vector<float> scratch_;       // this frame's powers, for their median
    float lastMedian_ = 0.0f;
    double floor_ = 0.0;
    size_t impulseRun_ = 0;
    double impulseNoise_ = 1.0; // the floor with impulses over the floor without, averaged
    double binHz_ = 0.0;
    double heldStrongest_ = 0.0;
    // per bin: its noise's trackers, its own noise and the one it is judged against, and
    // whether it holds a steady line
    std::vector<float> lowQuantile_, highQuantile_;
    std::vector<double> own_, smooth_, noise_;
    std::vector<double> ref_; // per bin: the power its latest level is measured against
    struct {
        uint64_t frame = ~uint64_t{0};
        size_t bin = 0;
        bool locked = false;
        bool keyed = false;
        double onLevel = 0.0;
    } memo_; // the last keyed() answer, for the frame, bin and state it was made in
    bool uniformRefs_ = false;      // ref_ holds ones: every bin was judged against the floor
    double loudestNoise_ = 0.0;     // the largest of noise_
    std::vector<float> blockLeast_; // per bin: its least power in this block of frames
    std::vector<float> powerF_;     // power_ in single precision, at least 1e-30
    size_t blockFrames_ = 0;
    std::vector<uint8_t> steady_;

    bool locked_ = false;
    double toneHz_ = 0.0;
    double heldBin_ = 0.0; // fractional bin of the held carrier
    double snrDb_ = 0.0;
    double onLevel_ = 1.0;              // 10^(snrDb_ / 10), made when snrDb_ changes
    double carrierOverDensityHz_ = 0.0; // onLevel_ times the bin width
    uint64_t lastOnFrame_ = 0;
    uint64_t lastActiveFrame_ = 0;
    uint64_t lastKeyedFrame_ = 0;
    uint64_t keyedSince_ = 0;
    std::vector<Carrier> carriers_;
};

} // namespace radio
