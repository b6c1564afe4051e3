#include "radio/tone_finder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "radio/keyed_carrier.h"
#include "radio/selection.h"

namespace radio {
namespace {
// The finder's spectrum is taken at about this rate or a little above.
constexpr double kFinderRateHz = 8000.0;
constexpr double kFrameSeconds = 0.032;
// Key down, key up and keyed: radio/keyed_carrier.h, beside the skimmer's search's.
constexpr double kOnLevel = keyed_carrier::kFinderDownLevel;
constexpr double kOffLevel = keyed_carrier::kFinderUpLevel;
// The key-down frames of a carrier average at least this much; those of noise just above
// kOnLevel (about 7.4, and seldom 10 over a few of them).
constexpr double kKeyedOnLevel = 14.0;
// A bin is looked at only when its average is above what noise alone gives (1 / ln 2).
constexpr double kCandidateMean = 2.0;
// Power more than this far (40 dB) below the strongest bin of a frame counts as no power: the
// window's far side lobes of a strong tone are not carriers.
constexpr double kDynamicRange = 1e-4;
constexpr double kStrongestFall = 0.9;
// A carrier is a local maximum over this many bins on each side (the window's main lobe and
// its nearest side lobes).
constexpr size_t kPeakSpan = 3;
// A frame whose band median is this far above the floor is an impulse (static), for at most
// this many frames in a row; its levels are kNeutralLevel, neither key down nor key up.
constexpr double kImpulseMedian = 3.0;
constexpr size_t kLongestImpulseFrames = 8;
constexpr double kImpulseSpread = 0.01;
constexpr double kImpulseQuartile = 2.0;
constexpr double kNeutralLevel = 3.0;
// The bins' noise trackers: the 5 % and 20 % quantiles, in steps per frame (a rise of 10 dB
// takes the low one about 5 s; a fall is followed within a few frames).
constexpr double kLowDown = 0.74; // e^-0.3
constexpr double kLowUp = 1.0159; // e^(0.3 * 0.05 / 0.95)
constexpr double kHighDown = 0.74;
constexpr double kHighUp = 1.0779;                   // e^(0.3 * 0.2 / 0.8)
constexpr double kNoiseLowQuantile = 0.0513 / 0.693; // of exponential powers, over the median
constexpr double kNoiseHighQuantile = 0.223 / 0.693;
constexpr double kMedianOverMean = 0.693;
constexpr double kHighNoiseFactor = 0.693 / 0.223; // the median over the 20 % quantile
// A steady line's own noise is its median, noise's kHighNoiseFactor times its 20 % quantile;
// between the two the factor grows as the ratio of the quantiles to the power 1.5 and reaches
// noise's at a ratio of 2.7 (noise's is 4.35).
constexpr double kSteadyRatio = 2.0;
constexpr size_t kAside = 4;
constexpr uint64_t kNoiseEvery = 16;
constexpr double kSteadyOverFloor = 10.0;
// Noise stays above 20 times its 5 % quantile over a block of frames once in e^64 blocks; a
// keyed carrier has whole key-up frames within two seconds.
constexpr size_t kBlockFrames = 64;
constexpr uint64_t kSettlingFrames = 32;
constexpr double kRestartRatio = 20.0;
// A bin's own noise replaces the floor only where it is this many floors above it: in flat
// noise the floor holds.
constexpr double kLocalMargin = 2.0;
// Weights of a new frame in the running averages.
constexpr double kFloorWeight = 0.2;
constexpr double kMeanWeight = 1.0 / 16.0;
constexpr double kOnWeight = 0.25;
constexpr double kFollowWeight = 0.3;
// Key-down frames further apart than this are not one transmission.
constexpr double kRunGapSeconds = 0.8;
constexpr double kRunPartnerSeconds = 0.3;
constexpr double kRunLevelFraction = 0.3;
// And 10 dB over the noise at least: noise with AGC that is taken now and then has frames over
// kOnLevel every few tenths of a second, so its run went back over the whole history and the
// squelch opened on all of it (the 1800 Hz filter's noise read 2.4 characters a minute, 1.1 from
// 10; 14 gave 0.7 but lost the first letters of a station in a slow fade).
constexpr double kRunLevel = 10.0;
constexpr double kHoldLevelFraction = 0.3;
// No carrier is taken before the history is this long: a few frames of noise can look keyed.
constexpr double kMinimumSeconds = 0.5;
// A held carrier silent this long may give way to another that keys.
constexpr double kSilentSeconds = 5.0;
// Just taken, a carrier gives way to one this much stronger that keys (two stations starting
// together: the one that came out best first need not be the strongest); within the receiver's
// look-ahead, so that the stronger one is heard from its start.
constexpr double kEarlySeconds = 1.0;
constexpr double kStrongerRatio = 4.0; // 6 dB
// A carrier drifts by at most this many hertz per second.
constexpr double kFastestDriftHzPerSecond = 10.0;
// Voiced speech is a comb of harmonics: in a tenth or more of its key-down frames many other
// bins are about as strong (within a quarter), where a CW carrier stands alone or beside a few
// other stations (a fifth let a voice through now and then: 3.7 characters a minute of speech,
// 9.3 of FM voice, against 1.2 and 6.2).
constexpr size_t kMostCrowdedTenths = 1;
constexpr double kComparableLevel = 0.25;
// A second harmonic counts where it stands this far over its noise (noise alone, about once
// in 500 frames; at 6, often enough to cost a weak carrier at -6 dB).
constexpr double kCompanionLevel = 9.0;
constexpr size_t kMostOtherLines = 4;
// Only lines this far above the floor count as others (noise alone hardly reaches it).
constexpr double kClearLineLevel = 24.0;
// The standard deviation of a carrier's place in its bin over its key-down frames, at most.
constexpr double kWidestWobbleBins = 0.2;
constexpr double kWidestHeldWobbleBins = 0.28; // for the carrier held, a little more
constexpr double kWholeFrameFraction = 0.5;
// Looks (every fourth frame) in a row in which a held carrier may fail the test.
constexpr size_t kFailedLooks = 4;
// A held carrier with a key-down frame this recently, and this strong (a fraction of its own
// key-down level; noise near it does not get there), is active.
constexpr double kActiveSeconds = 0.5;
constexpr double kActiveLevelFraction = 0.5;
// A frame this far below the held carrier's own key-down level (7 dB) still shows it keys, in a
// fade too; after a station stops, a receiver's AGC lifts the noise near the carrier's level
// (through 250 Hz at +30 dB, its frames reach a third of it now and then: 0.3 let 0.4 % of
// characters through as dots, 0.15 as many as 0.5; and Rayleigh fading at 0.3 Hz read 12.6 %
// at 0.3, 12.2 % at 0.15 and 0.2).
constexpr double kKeyedLevelFraction = 0.2;
// Analyses in a row in which a carrier must be the best before it is taken.
constexpr size_t kConfirmations = 4;
// A carrier too weak for the history's test (key-down frames averaging under kKeyedOnLevel: below
// about -8 dB in 2500 Hz) is looked for in longer statistics of each bin, over about
// kLongSeconds: its average level well over noise's (1 / ln 2, which over 125 frames spreads by
// 0.13), a share of key-up frames (noise alone stays below kOffLevel in 3/4 of its frames, a
// steady line seldom), key-down frames, and key-down frames that follow one another more often
// than chance (noise's frames are independent; an element lasts a frame or more).
constexpr double kLongSeconds = 4.0;
constexpr double kWeakMean = 3.0;
constexpr double kWeakLeastOn = 0.08;
constexpr double kWeakLeastOff = 0.12;
constexpr double kWeakMostOff = 0.62;
constexpr double kWeakPairing = 1.2;
// A weak carrier's key-down frames pass kOnLevel in about half its elements' frames: one follows
// another at most about twice as often as chance (-8 to -12 dB: 1.2 to 2.1), where a line that
// swells for long stretches (the harmonics of a mains buzz alone, 4 to 8) does so more often.
constexpr double kWeakMostPairing = 3.0;
// Noise has 0.23 of its frames between kOffLevel and kOnLevel against 0.75 below: a weak
// carrier's frames, key-up noise and key-down frames mostly above, are there in at most about
// 0.41 (-12 dB); a buzz's harmonics in 0.43 to 0.59.
constexpr double kWeakMostBetween = 0.45;
constexpr double kNoiseOffShare = 0.75;
// And over the median of the bins within kWeakAround (past its main lobe) by this factor (white
// noise: a carrier at -10 dB in 2500 Hz about 2.6, at -12 dB 1.8; noise through a rig's filter
// with AGC about 1.3).
constexpr size_t kWeakAround = 12;
constexpr double kWeakContrast = 2.0;
constexpr double kWeakHeldMargin = 0.8;
// A held carrier whose key-down level is this far over the floor is not held on as a weak one
// when it fails the history's test (at -8 dB in 2500 Hz it is about 13).
constexpr double kWeakestStrong = 2.0 * kKeyedOnLevel;

constexpr double kNoiseMeanLevel = 1.0 / 0.693;
// Speech: frames with this many clear lines or more are crowded; a band crowded this often
// takes no weak carrier.
constexpr size_t kCrowdedLines = kMostOtherLines + 2;
constexpr double kWeakMostCrowded = 0.05;

// Where the band's median is looked for first, around the last one (it misses about one frame in
// twenty; then it is taken from all the bins).
constexpr float kMedianGuessLow = 0.7f;
constexpr float kMedianGuessHigh = 1.4f;
// And the lower quartile around 0.415 of it (noise's: ln (4/3) / ln 2).
constexpr float kQuartileGuessLow = 0.25f;
constexpr float kQuartileGuessHigh = 0.65f;

size_t nextPowerOfTwo(size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

uint32_t decimationFor(double rateHz)
{
    return std::max<uint32_t>(1, static_cast<uint32_t>(rateHz / kFinderRateHz));
}
// The power of two nearest (in ratio) to kFrameSeconds: frames much longer would seldom fall
// wholly into the gaps of fast keying.
size_t frameLengthFor(double rateHz)
{
    const auto wanted = rateHz / decimationFor(rateHz) * kFrameSeconds;
    const size_t above = nextPowerOfTwo(static_cast<size_t>(std::ceil(wanted)));
    return static_cast<double>(above) / wanted > wanted / static_cast<double>(above / 2) ? above / 2
                                                                                         : above;
}
} // namespace

ToneFinder::ToneFinder(double rateHz, double lowHz, double highHz)
    : frameRateHz_(rateHz / decimationFor(rateHz)), factor_(decimationFor(rateHz)),
      decimator_(factor_), frameLength_(frameLengthFor(rateHz)), fft_(frameLength_)
{
    decimated_.resize(decimator_.maxOutput(kPiece));
    window_.resize(frameLength_);
    for (size_t n = 0; n < frameLength_; ++n)
        window_[n] = static_cast<float>(
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                 static_cast<double>(frameLength_)));
    const double binHz = frameRateHz_ / static_cast<double>(frameLength_);
    binHz_ = binHz;
    highHz = std::min(highHz, 0.45 * frameRateHz_);
    lowBin_ = static_cast<size_t>(std::ceil(lowHz / binHz));
    highBin_ = static_cast<size_t>(std::floor(highHz / binHz));
    const double frameSeconds = static_cast<double>(frameLength_) / frameRateHz_;
    historyFrames_ = static_cast<size_t>(std::lround(kHistorySeconds / frameSeconds));
    goneFrames_ = static_cast<size_t>(std::lround(kGoneSeconds / frameSeconds));
    minimumFrames_ = static_cast<size_t>(std::lround(kMinimumSeconds / frameSeconds));
    silentFrames_ = static_cast<size_t>(std::lround(kSilentSeconds / frameSeconds));
    earlyFrames_ = static_cast<size_t>(std::lround(kEarlySeconds / frameSeconds));
    activeFrames_ = static_cast<size_t>(std::lround(kActiveSeconds / frameSeconds));
    followStepBins_ = kFastestDriftHzPerSecond * frameSeconds / binHz;
    longMinimumFrames_ = static_cast<size_t>(std::lround(kLongSeconds / frameSeconds));
    longWeight_ = frameSeconds / kLongSeconds;

    const size_t bins = frameLength_ / 2 + 1;
    // The triangular filter's response falls towards the top of the band (3.6 dB at 2800 Hz
    // when the factor is 6): each bin's power is raised by as much, so that the noise floor
    // (the median bin) and a carrier's level over it do not depend on the input's rate.
    flatten_.assign(bins, 1.0);
    for (size_t b = 1; b < bins; ++b) {
        const double response = decimator_.responseAt(static_cast<double>(b) * binHz / rateHz);
        flatten_[b] = response > 0.1 ? 1.0 / (response * response) : 100.0;
    }
    windowed_.resize(frameLength_);
    spectrumRe_.resize(bins);
    spectrumIm_.resize(bins);
    levels_.assign(historyFrames_ * bins, 0.0f);
    offsets_.assign(historyFrames_ * bins, std::numeric_limits<double>::quiet_NaN());
    power_.assign(bins, 0.0);
    frameLevels_.assign(bins, 0.0f);
    frameLevelsD_.assign(bins, 0.0);
    clearLines_.resize(historyFrames_);
    onSpectrum_.assign(bins, 0.0);
    meanSpectrum_.assign(bins, 0.0);
    meanPower_.assign(bins, 0.0);
    lowQuantile_.assign(bins, 0.0f);
    highQuantile_.assign(bins, 0.0f);
    own_.assign(bins, 0.0);
    smooth_.assign(bins, 0.0);
    ref_.assign(bins, 1.0);
    noise_.assign(bins, 0.0);
    steady_.assign(bins, 0);
    longMean_.assign(bins, 0.0);
    longOn_.assign(bins, 0.0);
    longOff_.assign(bins, 0.0);
    longPair_.assign(bins, 0.0);
    blockLeast_.assign(bins, std::numeric_limits<float>::max());
    powerF_.assign(bins, 0.0f);
    frame_.assign(frameLength_, 0.0f);
    scratch_.resize(highBin_ - lowBin_ + 1);
    setSnrDb(0.0);
    reset();
}

void ToneFinder::reset()
{
    decimator_.reset();
    frameFill_ = 0;
    std::fill(levels_.begin(), levels_.end(), 0.0f);
    std::fill(offsets_.begin(), offsets_.end(), std::numeric_limits<double>::quiet_NaN());
    for (std::vector<Line>& lines : clearLines_)
        lines.clear();
    std::fill(meanSpectrum_.begin(), meanSpectrum_.end(), 0.0);
    std::fill(meanPower_.begin(), meanPower_.end(), 0.0);
    std::fill(onSpectrum_.begin(), onSpectrum_.end(), 0.0);
    frames_ = 0;
    memo_ = {};
    floor_ = 0.0;
    lastMedian_ = 0.0f;
    impulseRun_ = 0;
    impulseNoise_ = 1.0;
    heldStrongest_ = 0.0;
    loudestNoise_ = 0.0;
    blockFrames_ = 0;
    std::fill(steady_.begin(), steady_.end(), 0);
    forgetLong();
    weak_ = false;
    std::fill(blockLeast_.begin(), blockLeast_.end(), std::numeric_limits<float>::max());
    locked_ = false;
    carriers_.clear();
}

void ToneFinder::process(const float* in, size_t count)
{
    while (count > 0) {
        const size_t piece = std::min(count, kPiece);
        if (decimator_.maxOutput(piece) <= frameLength_ - frameFill_) {
            // Straight into the frame (the host's pieces are a few hundred samples).
            frameFill_ += decimator_.process(in, piece, frame_.data() + frameFill_);
            if (frameFill_ == frameLength_) {
                analyseFrame();
                frameFill_ = 0;
            }
        } else {
            emit(decimated_.data(), decimator_.process(in, piece, decimated_.data()));
        }
        in += piece;
        count -= piece;
    }
}

// count decimated samples into the frame, which is analysed each time it fills.
void ToneFinder::emit(const float* x, size_t count)
{
    while (count > 0) {
        const size_t n = std::min(count, frameLength_ - frameFill_);
        std::copy_n(x, n, frame_.data() + frameFill_);
        frameFill_ += n;
        x += n;
        count -= n;
        if (frameFill_ == frameLength_) {
            analyseFrame();
            frameFill_ = 0;
        }
    }
}

void ToneFinder::analyseFrame()
{
    for (size_t n = 0; n < frameLength_; ++n)
        windowed_[n] = frame_[n] * window_[n];
    fft_.forward(windowed_.data(), spectrumRe_.data(), spectrumIm_.data());
    double strongest = 0.0;
    for (size_t b = lowBin_; b <= highBin_; ++b) {
        power_[b] = (static_cast<double>(spectrumRe_[b]) * spectrumRe_[b] +
                     static_cast<double>(spectrumIm_[b]) * spectrumIm_[b]) *
                    flatten_[b];
        strongest = std::max(strongest, power_[b]);
        scratch_[b - lowBin_] = static_cast<float>(power_[b]);
        powerF_[b] = std::max(scratch_[b - lowBin_], 1e-30f);
    }
    const size_t half = scratch_.size() / 2;
    const double median = frames_ > 0 ? selectSmallestNear(scratch_.data(), scratch_.size(), half,
                                                           lastMedian_ * kMedianGuessLow,
                                                           lastMedian_ * kMedianGuessHigh)
                                      : selectSmallest(scratch_.data(), scratch_.size(), half);
    lastMedian_ = static_cast<float>(median);
    // A crash of static raises the whole band at once for a frame or two; a change of the
    // noise itself lasts longer, and the floor follows it then.
    // Unlike the far side lobes and key clicks of a strong carrier, it lifts the median bin
    // to within kImpulseSpread of the strongest.
    // Its lower quartile rises too, where a voice's harmonics leave the bins between them low.
    const bool impulse = frames_ > 0 && median > kImpulseMedian * floor_ &&
                         median > kImpulseSpread * strongest &&
                         impulseRun_ < kLongestImpulseFrames &&
                         selectSmallestNear(scratch_.data(), scratch_.size(), scratch_.size() / 4,
                                            static_cast<float>(median) * kQuartileGuessLow,
                                            static_cast<float>(median) * kQuartileGuessHigh) >
                             kImpulseQuartile * floor_;
    impulseRun_ = impulse ? impulseRun_ + 1 : 0;
    // The noise the CW filter meets includes the crashes: the floor's average over all
    // frames, impulses too, over the floor.
    const double crashes = impulse ? median / floor_ : 1.0;
    if (crashes != 1.0 || impulseNoise_ != 1.0) {
        impulseNoise_ += (crashes - impulseNoise_) * kMeanWeight;
        if (std::abs(impulseNoise_ - 1.0) < 1e-3)
            impulseNoise_ = 1.0;
        carrierOverDensityHz_ = onLevel_ * binHz_ / impulseNoise_;
    }
    // The strongest bin of the last frames, falling by kStrongestFall a frame: a clean
    // carrier's key-up frames and key clicks are judged against it.
    heldStrongest_ = std::max(strongest, heldStrongest_ * kStrongestFall);
    if (!impulse) {
        floor_ = frames_ == 0 ? median : floor_ + (median - floor_) * kFloorWeight;
        trackNoise(std::max({median, heldStrongest_ * kDynamicRange, 1e-20}));
    }
    const double floor = std::max({floor_, heldStrongest_ * kDynamicRange, 1e-20});
    const size_t bins = frameLength_ / 2 + 1;
    // This frame's levels, and the same in the history, which is kept bin by bin so that a
    // bin's frames lie side by side; and the bins well above the noise that are not steady.
    float* levels = frameLevels_.data();
    const size_t slot = frames_ % historyFrames_;
    std::vector<Line>& lines = clearLines_[slot];
    lines.clear();
    // Where no bin's noise stands well above the band's (flat noise), every bin is judged
    // against the floor.
    const bool anyLocal = loudestNoise_ > (kLocalMargin + 1.0) * floor_;
    if (!anyLocal && !uniformRefs_)
        std::fill(ref_.begin(), ref_.end(), 1.0);
    uniformRefs_ = !anyLocal;
    {
        // In two passes: the arithmetic over the bins (which vectorizes, the tests on the
        // frame's state made once), then the stores into the history (a bin's row each, too
        // far apart for vectors) and the clear lines.
        const double* const noise = noise_.data();
        const double* const power = power_.data();
        const uint8_t* const steady = steady_.data();
        double* const refs = ref_.data();
        double* const level = frameLevelsD_.data();
        float* const history = levels_.data();
        double* const meanSpectrum = meanSpectrum_.data();
        double* const meanPower = meanPower_.data();
        const size_t historyFrames = historyFrames_;
        const double localFloor = kLocalMargin * floor_;
        // Where the noise near the bin is well above the band's (inside a receiver's IF
        // filter, whose outside is near digital silence), the bin is judged against it.
        if (impulse) {
            for (size_t b = lowBin_; b <= highBin_; ++b)
                level[b] = kNeutralLevel;
            if (anyLocal)
                for (size_t b = lowBin_; b <= highBin_; ++b)
                    refs[b] = std::max(floor, noise[b] - localFloor);
        } else if (anyLocal) {
            for (size_t b = lowBin_; b <= highBin_; ++b) {
                const double ref = std::max(floor, noise[b] - localFloor);
                refs[b] = ref;
                level[b] = power[b] / ref;
            }
        } else {
            for (size_t b = lowBin_; b <= highBin_; ++b)
                level[b] = power[b] / floor;
        }
        for (size_t b = lowBin_; b <= highBin_; ++b)
            levels[b] = static_cast<float>(level[b]);
        if (!impulse) {
            for (size_t b = lowBin_; b <= highBin_; ++b) {
                meanSpectrum[b] += (level[b] - meanSpectrum[b]) * kMeanWeight;
                meanPower[b] += (power[b] - meanPower[b]) * kMeanWeight;
            }
        }
        std::fill_n(offsets_.data() + slot * bins + lowBin_, highBin_ - lowBin_ + 1,
                    std::numeric_limits<double>::quiet_NaN());
        for (size_t b = lowBin_; b <= highBin_; ++b) {
            history[b * historyFrames + slot] = levels[b];
            if (level[b] > kClearLineLevel && !steady[b])
                lines.push_back({b, levels[b]});
        }
    }
    if (!impulse) {
        // A running average until the statistics are kLongSeconds long, then an exponential one.
        ++longFrames_;
        const double w = std::max(longWeight_, 1.0 / static_cast<double>(longFrames_));
        const size_t previous = (frames_ + historyFrames_ - 1) % historyFrames_;
        const float* history = levels_.data();
        for (size_t b = lowBin_; b <= highBin_; ++b) {
            const double level = levels[b];
            const double on = level > kOnLevel ? 1.0 : 0.0;
            const double off = level < kOffLevel ? 1.0 : 0.0;
            const double pair =
                on > 0.0 && frames_ > 0 && history[b * historyFrames_ + previous] > kOnLevel ? 1.0
                                                                                             : 0.0;
            longMean_[b] += (std::min(level, 100.0) - longMean_[b]) * w;
            longOn_[b] += (on - longOn_[b]) * w;
            longOff_[b] += (off - longOff_[b]) * w;
            longPair_[b] += (pair - longPair_[b]) * w;
        }
        crowdedShare_ += ((lines.size() >= kCrowdedLines ? 1.0 : 0.0) - crowdedShare_) * w;
    }
    ++frames_;

    if (locked_ && !impulse) {
        const auto centre = static_cast<size_t>(std::lround(heldBin_));
        const size_t from = std::max(centre - 1, lowBin_);
        const size_t to = std::min(centre + 1, highBin_);
        double best = 0.0;
        for (size_t b = from; b <= to; ++b)
            best = std::max(best, static_cast<double>(levels[b]));
        // Key down for the held carrier is a good part of its own key-down level, so that the
        // noise's peaks near it neither keep it nor move it.
        const double onLevel = onLevel_;
        if (weak_) {
            // A weak carrier is active while its long statistics still show it keying, and
            // keys at every frame over kOnLevel (noise near it gets there once in a second
            // or so: the card hears no pause within an element).
            double level = 0.0;
            if (frames_ % 4 == 0) {
                bool longer = false;
                bool recent = false;
                for (size_t b = from; b <= to; ++b) {
                    longer = longer || keyedLong(b, level, true);
                    recent = recent || keyed(b, level, false);
                }
                if (longer && recent)
                    lastActiveFrame_ = frames_;
            }
            if (best > kOnLevel && frames_ - lastActiveFrame_ <= 4)
                lastKeyedFrame_ = frames_;
        } else {
            if (best > std::max(kKeyedOnLevel, kActiveLevelFraction * onLevel))
                lastActiveFrame_ = frames_;
            if (best > std::max(kKeyedOnLevel, kKeyedLevelFraction * onLevel))
                lastKeyedFrame_ = frames_;
        }
        if (weak_ && frames_ % 4 == 0) {
            // Noise's peaks near a weak carrier are as strong as its key-down frames: its
            // place is read from the long averages.
            size_t peak = from;
            for (size_t b = from; b <= to; ++b)
                if (longMean_[b] > longMean_[peak])
                    peak = b;
            const double bin = static_cast<double>(peak) + peakOffset(longMean_, peak, false);
            heldBin_ += std::clamp((bin - heldBin_) * kFollowWeight, -4.0 * followStepBins_,
                                   4.0 * followStepBins_);
            toneHz_ = heldBin_ * frameRateHz_ / static_cast<double>(frameLength_);
        } else if (!weak_ && best > std::max(kOnLevel, kHoldLevelFraction * onLevel)) {
            lastOnFrame_ = frames_;
            for (size_t b = std::max(centre - 2, lowBin_); b <= std::min(centre + 2, highBin_); ++b)
                onSpectrum_[b] += (levels[b] - onSpectrum_[b]) * kOnWeight;
            size_t peak = from;
            for (size_t b = from; b <= to; ++b)
                if (onSpectrum_[b] > onSpectrum_[peak])
                    peak = b;
            const double bin = static_cast<double>(peak) + peakOffset(onSpectrum_, peak, true);
            // A carrier drifts slowly; what moves faster (speech) is not followed.
            heldBin_ +=
                std::clamp((bin - heldBin_) * kFollowWeight, -followStepBins_, followStepBins_);
            toneHz_ = heldBin_ * frameRateHz_ / static_cast<double>(frameLength_);
            setSnrDb(10.0 * std::log10(std::max(onSpectrum_[peak], 1e-3)));
        }
        // Let go when it has been silent for long, or has not looked like a keyed carrier in
        // several looks in a row (a lock on noise, or on speech).
        // Only while it is active: a station that pauses keeps its lock for kGoneSeconds.
        // From half a history after the lock on: a lock on noise or speech is let go about
        // 1.5 s after it is taken, where the signal path, the look-ahead behind, has heard
        // little of it (from a whole history on, 2.5 s: FM voice read 2.6 characters a minute,
        // noise through an 1800 Hz filter with AGC 3.4, against 1.0 and 2.4; a chirp of 60 Hz
        // with clicks, let go now and then as it starts, 23.5 % CER against 21.6).
        if (!weak_ && frames_ - lockedAt_ >= historyFrames_ / 2 && frames_ % 4 == 0 &&
            frames_ - lastActiveFrame_ <= activeFrames_) {
            double level = 0.0;
            failedLooks_ =
                keyedNow(static_cast<size_t>(std::lround(heldBin_)), level) ? 0 : failedLooks_ + 1;
        }
        double weakLevel = 0.0;
        if (frames_ - lastActiveFrame_ > goneFrames_) {
            locked_ = false;
            // The long statistics still show the carrier that has stopped (and a receiver's
            // AGC lifts the noise where it was): a weak one is looked for in new ones.
            forgetLong();
        } else if (failedLooks_ >= kFailedLooks) {
            // A carrier that keeps keying but has sunk too far into the noise for the
            // history's test is held on as a weak one.
            // (A strong one that fails it has stopped keying, or holds its key down.)
            if (crowdedShare_ <= kWeakMostCrowded && keyedLong(centre, weakLevel, true) &&
                weakLevel < kWeakestStrong) {
                weak_ = true;
                failedLooks_ = 0;
                setSnrDb(10.0 * std::log10(weakLevel));
            } else {
                locked_ = false;
                // Statistics not yet long enough show little of what was held: kept.
                if (longFrames_ >= longMinimumFrames_)
                    forgetLong();
            }
        }
    }

    // The keyed carriers: while searching at every frame, while holding one every fourth.
    if (locked_ && frames_ % 4 != 0)
        return;
    carriers_.clear();
    double bestLevel = 0.0;
    size_t bestBin = 0;
    const double binHz = frameRateHz_ / static_cast<double>(frameLength_);
    for (size_t b = lowBin_; b <= highBin_; ++b) {
        if (meanSpectrum_[b] < kCandidateMean)
            continue;
        // Judged against its own noise, a bin is looked at once the trackers have settled.
        if (frames_ < kSettlingFrames && !uniformRefs_ && ref_[b] > floor_ * kLocalMargin)
            continue;
        bool peak = true;
        for (size_t k = b > kPeakSpan ? b - kPeakSpan : 0; k <= b + kPeakSpan && k < bins; ++k)
            if (k != b && !steady_[k] &&
                (meanSpectrum_[k] > meanSpectrum_[b] ||
                 (meanSpectrum_[k] == meanSpectrum_[b] && k < b)))
                peak = false;
        double onLevel = 0.0;
        if (!peak || !keyedNow(b, onLevel))
            continue;
        const double offset = peakOffset(meanPower_, b, false);
        carriers_.push_back(
            {(static_cast<double>(b) + offset) * binHz, 10.0 * std::log10(onLevel)});
        if (onLevel > bestLevel) {
            bestLevel = onLevel;
            bestBin = b;
        }
    }
    // A carrier is taken when none is held, when the one held has been silent for a while and
    // another keys, or when it was only just taken and another keys far stronger (not when the
    // operator jumped to it). Past that, a stronger station never pulls the receiver away from
    // one that keeps keying.
    const bool silent = locked_ && frames_ - lastActiveFrame_ > silentFrames_;
    // Stronger over the noise, or, where both stand far over a noiseless floor, in power.
    const auto heldAt = static_cast<size_t>(std::lround(heldBin_));
    const bool outdone = locked_ && mayBeOutdone_ && frames_ - lockedAt_ < earlyFrames_ &&
                         bestLevel > 0.0 &&
                         (bestLevel > kStrongerRatio * heldLevel_ ||
                          meanPower_[bestBin] > kStrongerRatio * meanPower_[heldAt]);
    // The same carrier must come out best in several analyses in a row: speech that looks
    // keyed for a moment does not.
    const bool same =
        bestLevel > 0.0 && candidateRuns_ > 0 &&
        (bestBin > candidateBin_ ? bestBin - candidateBin_ : candidateBin_ - bestBin) <= 1;
    candidateRuns_ = bestLevel > 0.0 ? (same ? candidateRuns_ + 1 : 1) : 0;
    candidateBin_ = bestBin;
    if (candidateRuns_ >= kConfirmations && frames_ >= minimumFrames_ &&
        (!locked_ || silent || outdone) &&
        (!locked_ || std::abs(static_cast<double>(bestBin) - heldBin_) > kPeakSpan))
        hold(bestBin, bestLevel, true);
    else if (!locked_)
        searchWeak();
}

void ToneFinder::forgetLong()
{
    std::fill(longMean_.begin(), longMean_.end(), 0.0);
    std::fill(longOn_.begin(), longOn_.end(), 0.0);
    std::fill(longOff_.begin(), longOff_.end(), 0.0);
    std::fill(longPair_.begin(), longPair_.end(), 0.0);
    crowdedShare_ = 0.0;
    longFrames_ = 0;
    weakRuns_ = 0;
}

// The long statistics of a bin show a keyed carrier; onLevel: its key-down level, from the
// share of key-down time that the key-up frames leave.
bool ToneFinder::keyedLong(size_t bin, double& onLevel, bool held) const
{
    // The carrier held is let go only when it has clearly gone: by laxer bars.
    const double margin = held ? kWeakHeldMargin : 1.0;
    onLevel = 0.0;
    if (longFrames_ < longMinimumFrames_ || steady_[bin])
        return false;
    const double mean = longMean_[bin];
    const double on = longOn_[bin];
    const double off = longOff_[bin];
    if (mean < kWeakMean * margin || on < kWeakLeastOn * margin || off < kWeakLeastOff ||
        off > kWeakMostOff || longPair_[bin] < (held ? 1.0 : kWeakPairing) * on * on ||
        longPair_[bin] > kWeakMostPairing * on * on || 1.0 - on - off > kWeakMostBetween)
        return false;
    // Well over the bins around it: noise whose level a receiver's AGC swings lifts them all.
    double around[2 * kWeakAround];
    size_t count = 0;
    for (size_t k = bin > lowBin_ + kWeakAround ? bin - kWeakAround : lowBin_;
         k <= std::min(bin + kWeakAround, highBin_); ++k)
        if (k + kPeakSpan < bin || k > bin + kPeakSpan)
            around[count++] = longMean_[k];
    if (count < kWeakAround / 2)
        return false;
    std::nth_element(around, around + count / 2, around + count);
    if (mean < kWeakContrast * margin * around[count / 2])
        return false;
    const double down = std::clamp(1.0 - off / kNoiseOffShare, 0.05, 1.0);
    onLevel = std::max(kOnLevel, (mean - (1.0 - down) * kNoiseMeanLevel) / down);
    return true;
}

// Nothing held and nothing keyed in the history: the strongest carrier in the long statistics,
// the best in several looks in a row.
void ToneFinder::searchWeak()
{
    if (longFrames_ < longMinimumFrames_ || crowdedShare_ > kWeakMostCrowded) {
        weakRuns_ = 0;
        return;
    }
    double bestMean = 0.0;
    double bestLevel = 0.0;
    size_t bestBin = 0;
    for (size_t b = lowBin_; b <= highBin_; ++b) {
        if (longMean_[b] < kWeakMean || longMean_[b] <= bestMean)
            continue;
        bool peak = true;
        for (size_t k = b > kPeakSpan ? b - kPeakSpan : 0; k <= b + kPeakSpan && k <= highBin_; ++k)
            if (k != b && !steady_[k] && longMean_[k] > longMean_[b])
                peak = false;
        // Keying in the history too: the long statistics of a carrier that has stopped
        // still show it for a few seconds.
        double onLevel = 0.0;
        double recent = 0.0;
        if (!peak || !keyedLong(b, onLevel, false) || !keyed(b, recent, false))
            continue;
        bestMean = longMean_[b];
        bestLevel = onLevel;
        bestBin = b;
    }
    const bool same = bestMean > 0.0 && weakRuns_ > 0 &&
                      (bestBin > weakBin_ ? bestBin - weakBin_ : weakBin_ - bestBin) <= 1;
    weakRuns_ = bestMean > 0.0 ? (same ? weakRuns_ + 1 : 1) : 0;
    weakBin_ = bestBin;
    if (weakRuns_ >= kConfirmations) {
        hold(bestBin, bestLevel, true);
        weak_ = true;
        weakRuns_ = 0;
    }
}

// Each bin's noise, as the band's floor is measured (a median of noise powers): from two low
// quantiles of the bin's own power, followed frame by frame, and their ratio, which tells noise
// (exponential powers: the 20 % quantile 4.35 times the 5 %) from a steady line (about 1).
// A bin's noise is its own or, if lower, that of the louder of the bins kPeakSpan away, so
// that a carrier's key-down frames do not raise its own.
void ToneFinder::trackNoise(double least)
{
    if (frames_ == 0) {
        for (size_t b = lowBin_; b <= highBin_; ++b) {
            lowQuantile_[b] = powerF_[b] * static_cast<float>(kNoiseLowQuantile);
            highQuantile_[b] = powerF_[b] * static_cast<float>(kNoiseHighQuantile);
        }
    }
    const bool settling = frames_ < kSettlingFrames;
    // In single precision and without branches, so that the loop runs four bins at a time.
    {
        const auto ld = static_cast<float>(kLowDown);
        const auto lu = static_cast<float>(kLowUp);
        const auto hd = static_cast<float>(kHighDown);
        const auto hu = static_cast<float>(kHighUp);
        float* __restrict low = lowQuantile_.data();
        float* __restrict high = highQuantile_.data();
        float* __restrict blockLeast = blockLeast_.data();
        const float* __restrict power = powerF_.data();
        for (size_t b = lowBin_; b <= highBin_; ++b) {
            const float p = power[b];
            low[b] *= p < low[b] ? ld : lu;
            high[b] = std::max(high[b] * (p < high[b] ? hd : hu), low[b]);
            blockLeast[b] = std::min(blockLeast[b], p);
        }
    }
    // The trackers rise slowly; when a bin's power has stayed far above its low quantile over a
    // whole block of frames (noise that has grown, or the first noise after silence), they
    // start again from the block's least.
    if (++blockFrames_ == kBlockFrames) {
        blockFrames_ = 0;
        for (size_t b = lowBin_; b <= highBin_; ++b) {
            if (blockLeast_[b] > kRestartRatio * lowQuantile_[b]) {
                lowQuantile_[b] = blockLeast_[b];
                highQuantile_[b] =
                    blockLeast_[b] * static_cast<float>(kNoiseHighQuantile / kNoiseLowQuantile);
            }
            blockLeast_[b] = std::numeric_limits<float>::max();
        }
    }
    // The trackers move by a fraction of a decibel a frame: what is made of them is made
    // again every kNoiseEvery frames.
    if (!settling && frames_ % kNoiseEvery != 0)
        return;
    for (size_t b = lowBin_; b <= highBin_; ++b) {
        const double ratio = static_cast<double>(highQuantile_[b]) / lowQuantile_[b];
        own_[b] = highQuantile_[b] * std::clamp(kMedianOverMean * ratio * std::sqrt(ratio),
                                                kMedianOverMean, kHighNoiseFactor);
        steady_[b] = ratio < kSteadyRatio && lowQuantile_[b] > kSteadyOverFloor * least ? 1 : 0;
    }
    // Each bin's own noise is a rough estimate (about 2 dB either way); the second largest of
    // five neighbours' a finer one, which inside an IF filter is not pulled down by the
    // filter's skirts beside it.
    for (size_t b = lowBin_; b <= highBin_; ++b) {
        const size_t from = b >= lowBin_ + 2 ? b - 2 : lowBin_;
        const size_t to = std::min(b + 2, highBin_);
        double first = 0.0;
        double second = 0.0;
        for (size_t k = from; k <= to; ++k) {
            second = std::max(second, std::min(first, own_[k]));
            first = std::max(first, own_[k]);
        }
        smooth_[b] = to > from ? second : first;
    }
    double loudest = 0.0;
    for (size_t b = lowBin_; b <= highBin_; ++b) {
        const double below = b >= lowBin_ + kAside ? smooth_[b - kAside] : 0.0;
        const double above = b + kAside <= highBin_ ? smooth_[b + kAside] : 0.0;
        noise_[b] = std::min(smooth_[b], std::max(below, above));
        loudest = std::max(loudest, noise_[b]);
    }
    loudestNoise_ = loudest;
}

// The held carrier's bin is looked at twice in a frame, by the hold and by the search: once.
bool ToneFinder::keyedNow(size_t bin, double& onLevel)
{
    if (memo_.frame != frames_ || memo_.bin != bin || memo_.locked != locked_) {
        memo_.frame = frames_;
        memo_.bin = bin;
        memo_.locked = locked_;
        memo_.keyed = keyed(bin, memo_.onLevel, true);
    }
    onLevel = memo_.onLevel;
    return memo_.keyed;
}

// Key down often enough and key up often enough, in the frames of the history; and, for a
// carrier to be taken (strict), a line that stays in its place, alone.
bool ToneFinder::keyed(size_t bin, double& onLevel, bool strict) const
{
    const auto frames = static_cast<size_t>(std::min<uint64_t>(frames_, historyFrames_));
    const float* row = levels_.data() + bin * historyFrames_;
    size_t on = 0;
    size_t off = 0;
    double onSum = 0.0;
    double strongest = 0.0;
    for (size_t f = 0; f < frames; ++f) {
        const double level = row[f];
        if (level > kOnLevel) {
            ++on;
            onSum += level;
            strongest = std::max(strongest, level);
        } else if (level < kOffLevel) {
            ++off;
        }
    }
    onLevel = on > 0 ? onSum / static_cast<double>(on) : 0.0;
    if (!keyed_carrier::finderKeyed(on, off, frames))
        return false;
    if (!strict)
        return true;
    if (onLevel < kKeyedOnLevel)
        return false;
    // Voiced speech: many other lines about as strong in the key-down frames.
    size_t crowded = 0;
    for (size_t f = 0; f < frames; ++f) {
        const double level = row[f];
        if (level <= kOnLevel)
            continue;
        const auto comparable =
            static_cast<float>(std::max(kComparableLevel * level, kClearLineLevel));
        size_t others = 0;
        for (const Line& line : clearLines_[f])
            if ((line.bin + kPeakSpan < bin || line.bin > bin + kPeakSpan) &&
                line.level > comparable)
                ++others;
        crowded += others > kMostOtherLines ? 1 : 0;
    }
    if (crowded * 10 > on * kMostCrowdedTenths)
        return false;
    // A carrier's line stays where it is from frame to frame; a harmonic of speech glides.
    // Looked at in the frames wholly key down (those with a key edge inside are smeared).
    // The rows of the bins on either side (the edge bins have none beyond them: their own).
    // And a voice's harmonics come with their neighbours in the comb: the line at twice the
    // frequency keys with this one, in most of its frames wholly key down. A CW carrier has
    // none (clipping makes odd harmonics, not the second).
    const float* below = bin > 0 ? row - historyFrames_ : row;
    const float* above = (bin + 1) * historyFrames_ < levels_.size() ? row + historyFrames_ : row;
    const auto companion = [&](size_t f) {
        for (size_t k = 2 * bin - 1; k <= 2 * bin + 1; ++k)
            if (k <= highBin_ && levels_[k * historyFrames_ + f] > kCompanionLevel)
                return true;
        return false;
    };
    double offsetSum = 0.0;
    double offsetSquares = 0.0;
    size_t whole = 0;
    size_t companions = 0;
    for (size_t f = 0; f < frames; ++f) {
        const double level = row[f];
        if (level < kWholeFrameFraction * strongest || level <= kOnLevel)
            continue;
        if (companion(f))
            ++companions;
        // A frame's offset does not change once the frame is in the history: made once.
        double& offset = offsets_[f * (frameLength_ / 2 + 1) + bin];
        if (std::isnan(offset)) {
            const double a = std::log(std::max<double>(below[f], 1e-6));
            const double c = std::log(std::max<double>(above[f], 1e-6));
            const double d = a - 2.0 * std::log(level) + c;
            offset = d < 0.0 ? std::clamp(0.5 * (a - c) / d, -1.0, 1.0) : 0.0;
        }
        offsetSum += offset;
        offsetSquares += offset * offset;
        ++whole;
    }
    if (companions * 2 > whole)
        return false;
    if (whole > 0) {
        const double mean = offsetSum / static_cast<double>(whole);
        const double spread = offsetSquares / static_cast<double>(whole) - mean * mean;
        const double widest = locked_ ? kWidestHeldWobbleBins : kWidestWobbleBins;
        if (spread > widest * widest)
            return false;
    }
    return true;
}

// Where between its neighbours a peak lies, in bins (-0.5..0.5): the vertex of the parabola
// through the logarithms of the three powers. A spectrum of levels (over each bin's own noise)
// is made powers again with this frame's noise; the average powers give the finer place where
// the noise differs from bin to bin, beside a strong carrier (a strong neighbour's key edges
// are taken off the wanted signal by its mirror image about the neighbour's frequency, which
// must be known within a hertz or two).
double ToneFinder::peakOffset(const std::vector<double>& spectrum, size_t bin, bool levels) const
{
    if (bin <= lowBin_ || bin >= highBin_)
        return 0.0;
    const double below = levels ? ref_[bin - 1] / ref_[bin] : 1.0;
    const double above = levels ? ref_[bin + 1] / ref_[bin] : 1.0;
    const double a = std::log(std::max(spectrum[bin - 1], 1e-12) * below);
    const double b = std::log(std::max(spectrum[bin], 1e-12));
    const double c = std::log(std::max(spectrum[bin + 1], 1e-12) * above);
    const double d = a - 2.0 * b + c;
    if (d >= 0.0)
        return 0.0;
    return std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
}

void ToneFinder::hold(size_t bin, double onLevel, bool taken)
{
    locked_ = true;
    weak_ = false;
    heldLevel_ = onLevel;
    mayBeOutdone_ = taken;
    heldBin_ = static_cast<double>(bin) + peakOffset(meanPower_, bin, false);
    std::fill(onSpectrum_.begin(), onSpectrum_.end(), 0.0);
    for (size_t b = std::max(bin - 2, lowBin_); b <= std::min(bin + 2, highBin_); ++b)
        onSpectrum_[b] = meanSpectrum_[b] * onLevel / std::max(meanSpectrum_[bin], 1e-12);
    lastOnFrame_ = frames_;
    lastActiveFrame_ = frames_;
    lastKeyedFrame_ = frames_;
    lockedAt_ = frames_;
    failedLooks_ = 0;
    // The first key-down frame of the run of them that leads up to now, in the history: runs
    // are broken by gaps longer than kRunGapSeconds. Noise alone keys a frame now and then:
    // key down here is a good part of the carrier's own key-down level, and a frame with no
    // other key-down frame soon after it does not start a run.
    const double frameHz = frameRateHz_ / static_cast<double>(frameLength_);
    const auto runGap = static_cast<uint64_t>(std::lround(kRunGapSeconds * frameHz));
    const auto partner = static_cast<uint64_t>(std::lround(kRunPartnerSeconds * frameHz));
    const double down = std::max(kRunLevel, kRunLevelFraction * onLevel);
    const uint64_t oldest = frames_ > historyFrames_ ? frames_ - historyFrames_ : 0;
    uint64_t first = frames_ > 0 ? frames_ - 1 : 0;
    uint64_t next = first; // the key-down frame after f
    for (uint64_t f = first + 1; f-- > oldest;) {
        if (levels_[bin * historyFrames_ + f % historyFrames_] > down) {
            if (next <= f + partner)
                first = f;
            next = f;
        } else if (next > f + runGap) {
            break;
        }
    }
    keyedSince_ = first * frameLength_ * factor_;
    setSnrDb(10.0 * std::log10(onLevel));
    toneHz_ = heldBin_ * frameRateHz_ / static_cast<double>(frameLength_);
}

// The key-down level over the floor is read every frame while a carrier is held, and the
// carrier's power over the noise's density on every run of the signal path: both are made here,
// once for each change of the SNR.
void ToneFinder::setSnrDb(double snrDb)
{
    snrDb_ = snrDb;
    onLevel_ = std::pow(10.0, snrDb_ / 10.0);
    carrierOverDensityHz_ = onLevel_ * binHz_ / impulseNoise_;
}

bool ToneFinder::jump(int direction)
{
    const double binHz = frameRateHz_ / static_cast<double>(frameLength_);
    const Carrier* next = nullptr;
    for (const Carrier& c : carriers_) {
        const double d = (c.frequencyHz - toneHz_) * (direction > 0 ? 1.0 : -1.0);
        if (d > binHz &&
            (next == nullptr || d < (next->frequencyHz - toneHz_) * (direction > 0 ? 1.0 : -1.0)))
            next = &c;
    }
    if (next == nullptr)
        return false;
    const auto bin = static_cast<size_t>(std::lround(next->frequencyHz / binHz));
    hold(bin, std::pow(10.0, next->snrDb / 10.0), false);
    return true;
}

} // namespace radio
