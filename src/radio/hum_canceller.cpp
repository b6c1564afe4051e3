#include "radio/hum_canceller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace radio {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr std::array<double, 2> kMainsHz = {50.0, 60.0};
// The search: every sample at about this rate, bins, block length, harmonics up to this share
// of the rate, and blocks before a line counts.
constexpr double kSearchRateHz = 2000.0;
constexpr size_t kSearchBins = 128;
constexpr unsigned kSearchShift = 25; // 2^32 / kSearchBins
constexpr double kSearchBlockSeconds = 0.4;
constexpr double kSearchHighestShare = 0.4;
constexpr size_t kSearchLeastBlocks = 5;
// Of the strongest line's power, what the others must hold together: a machine-keyed carrier
// on a harmonic (700 Hz at 40 WPM, its dots 30 ms) reads as a line in blocks that hold a
// dozen elements, and its keying puts lines 50 Hz apart beside it, 17 dB down and less; a
// comb spreads its power (a 50 Hz hum's fundamental has 61 %, above 300 Hz the lowest line a
// quarter).
constexpr double kLeastRestShare = 0.25;
// Of the input's power, what the comb holds at least: one weaker than a tenth of it (a 50 Hz
// hum 10 dB under the carrier) leaves the lines near the tone 25 dB under it, and a clean
// keyed carrier's sidebands on the harmonics never hold that much.
constexpr double kLeastCombShare = 0.1;
// The fundamental holds still: its error under this in so many blocks in a row.
constexpr double kStillHz = 0.02;
constexpr size_t kStillBlocks = 4;
// The canceller: the decimation keeps its rate above this (harmonics up to 3 kHz clear of
// its half, of which the box filter's alias from above folds onto the top kHighestShare).
constexpr double kCancelRateHz = 11000.0;
constexpr size_t kCancelBins = 1024;
constexpr double kCancelBlockSeconds = 0.2;
constexpr double kHighestHz = 3200.0; // past the tone finder's 3000 Hz, however the comb drifts
constexpr double kHighestShare = 0.45;
constexpr size_t kCancelLeastBlocks = 4; // the search has found the comb
constexpr size_t kTableSamples = 4096;   // one period of the subtracted waveform
// Once found, the comb is taken off gradually over this long: the band the tone finder sees
// changes as from a slow fade, not from one block to the next (a 50 Hz comb taken off at once
// lost the carrier for 6 s).
constexpr double kRampSeconds = 1.5;
// With fewer lines than this for kGoneBlocks (3 s) the comb has gone.
constexpr size_t kGoneLines = 2;
constexpr size_t kGoneBlocks = 15;
// The average follows the blocks over a few seconds, the spread over about a second.
constexpr double kMeanSeconds = 2.5;
constexpr double kSpreadSeconds = 0.6;
// Of the fundamental's error measured in a block, the share corrected, and the share added to
// its drift per block (a second-order loop: a drift of 0.3 % over a minute is followed
// without lag).
constexpr double kFollowShare = 1.0;
constexpr double kDriftShare = 0.2;
// The harmonics whose turn refines the fundamental, in stages: up to these, then all.
constexpr std::array<size_t, 5> kRefineUpTo = {2, 4, 8, 16, 32};

double sinc(double x)
{
    return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

double magnitude(std::complex<double> z)
{
    return std::sqrt(std::norm(z));
}
} // namespace

HumCanceller::Estimator::Estimator(double rate, uint32_t decimation, size_t bins, double seconds,
                                   double highest, double overNoise, size_t least, bool shared)
    : rateHz(rate), factor(decimation), lowRateHz(rate / decimation), binCount(bins),
      blockSamples(static_cast<size_t>(std::lround(seconds * rate / decimation))),
      blockSeconds(static_cast<double>(blockSamples * decimation) / rate), highestHz(highest),
      lineOverNoise(overNoise), leastBlocks(least),
      meanShareOfBlock(1.0 - std::exp(-blockSeconds / kMeanSeconds)),
      spreadShareOfBlock(1.0 - std::exp(-blockSeconds / kSpreadSeconds)), window(blockSamples),
      undo(bins / 2), fft(bins), re(bins / 2 + 1), im(bins / 2 + 1)
{
    double windowSum = 0.0;
    for (size_t i = 0; i < blockSamples; ++i) {
        window[i] =
            static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * (static_cast<double>(i) + 0.5) /
                                                    static_cast<double>(blockSamples)));
        windowSum += window[i];
    }
    // Shared between two bins: a triangle two bins wide about the sample's phase, a squared
    // sinc. Taken whole: the bin's centre, half a bin past its start, and a sinc.
    for (size_t k = 1; k < undo.size(); ++k) {
        const double x = static_cast<double>(k) / static_cast<double>(bins);
        undo[k] = shared ? std::complex<double>(2.0 / (windowSum * sinc(x) * sinc(x)))
                         : std::polar(2.0 / (windowSum * sinc(x)), -std::numbers::pi * x);
    }
}

void HumCanceller::Estimator::start(Tracker& t, double nominalHz, double hz) const
{
    t.nominalHz = nominalHz;
    t.hz = hz;
    t.driftHz = 0.0;
    t.phase = 0.0;
    t.step = hz / rateHz;
    t.turns = 0;
    t.turnStep = static_cast<uint32_t>(std::lround(hz / lowRateHz * 4294967296.0));
    const size_t harmonics =
        std::min(binCount / 2 - 1,
                 static_cast<size_t>(std::floor(highestHz / (nominalHz * (1.0 + kSpanShare)))));
    t.bins.assign(binCount, 0.0f);
    t.block.assign(harmonics + 1, {});
    t.before.assign(harmonics + 1, {});
    t.mean.assign(harmonics + 1, {});
    t.along.assign(harmonics + 1, 0.0);
    t.across.assign(harmonics + 1, 0.0);
    t.steady.assign(harmonics + 1, 0);
    t.blocks = 0;
    t.lines = 0;
    t.stillBlocks = 0;
    t.steadyPower = 0.0;
}

HumCanceller::HumCanceller(double rateHz)
    : out_(kPieceSamples),
      search_(
          rateHz, std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(rateHz / kSearchRateHz))),
          kSearchBins, kSearchBlockSeconds, 0.0, kSearchLineOverNoise, kSearchLeastBlocks, false),
      cancel_(rateHz, std::max<uint32_t>(1, static_cast<uint32_t>(rateHz / kCancelRateHz)),
              kCancelBins, kCancelBlockSeconds, 0.0, kLineOverNoise, kCancelLeastBlocks, true),
      was_(kTableSamples + 1, 0.0f), now_(kTableSamples + 1, 0.0f), tableFft_(kTableSamples),
      partsRe_(kTableSamples), partsIm_(kTableSamples), aRe_(kTableSamples / 2 + 1),
      aIm_(kTableSamples / 2 + 1), bRe_(kTableSamples / 2 + 1), bIm_(kTableSamples / 2 + 1),
      fadeStep_(1.0 / static_cast<double>(cancel_.blockSamples * cancel_.factor)),
      gainStep_(1.0 / (kRampSeconds * rateHz))
{
    search_.highestHz = kSearchHighestShare * search_.lowRateHz;
    cancel_.highestHz = std::min(kHighestHz, kHighestShare * cancel_.lowRateHz);
    search_.trackers.resize(kMainsHz.size());
    cancel_.trackers.resize(1);
    reset();
}

void HumCanceller::reset()
{
    for (size_t n = 0; n < kMainsHz.size(); ++n)
        search_.start(search_.trackers[n], kMainsHz[n], kMainsHz[n]);
    search_.inBlock = 0;
    searchSkip_ = 0;
    searchPower_ = 0.0;
    meanPower_ = 0.0;
    cancel_.start(cancel_.trackers[0], kMainsHz[0], kMainsHz[0]);
    cancel_.inBlock = 0;
    cancelling_ = false;
    idleBlocks_ = 0;
    boxSum_ = 0.0f;
    inBox_ = 0;
    std::fill(was_.begin(), was_.end(), 0.0f);
    std::fill(now_.begin(), now_.end(), 0.0f);
    fade_ = 1.0;
    gain_ = 0.0;
}

const float* HumCanceller::process(const float* in, size_t count)
{
    size_t at = cancelling_ ? 0 : search(in, count);
    if (at == count)
        return in;
    std::copy_n(in, count, out_.begin());
    while (at < count) {
        if (cancelling_)
            at += cancel(out_.data() + at, count - at);
        else
            at += search(out_.data() + at, count - at);
    }
    return out_.data();
}

// Up to the sample at which a comb is found.
size_t HumCanceller::search(const float* samples, size_t count)
{
    Estimator& e = search_;
    Tracker& fifty = e.trackers[0];
    Tracker& sixty = e.trackers[1];
    size_t i = searchSkip_;
    while (i < count) {
        // To the block's end or the piece's, the two trackers' state held in registers.
        float* bins50 = fifty.bins.data();
        float* bins60 = sixty.bins.data();
        uint32_t turns50 = fifty.turns;
        uint32_t turns60 = sixty.turns;
        const uint32_t step50 = fifty.turnStep;
        const uint32_t step60 = sixty.turnStep;
        const float* w = e.window.data();
        size_t at = e.inBlock;
        float power = 0.0f;
        for (; i < count && at < e.blockSamples; i += e.factor, ++at) {
            power += samples[i] * samples[i];
            const float y = samples[i] * w[at];
            bins50[turns50 >> kSearchShift] += y;
            bins60[turns60 >> kSearchShift] += y;
            turns50 += step50; // wraps at one cycle
            turns60 += step60;
        }
        fifty.turns = turns50;
        sixty.turns = turns60;
        e.inBlock = at;
        searchPower_ += power;
        if (e.inBlock < e.blockSamples)
            break;
        e.inBlock = 0;
        e.endBlock();
        const double blockPower = searchPower_ / static_cast<double>(e.blockSamples);
        searchPower_ = 0.0;
        meanPower_ += (fifty.blocks == 1 ? 1.0 : e.meanShareOfBlock) * (blockPower - meanPower_);
        // The comb with the most steady power, of those with enough lines, a fundamental that
        // holds still, power in more than one line, and a share of the input's (a line's
        // power is half its amplitude squared).
        const Tracker* best = nullptr;
        for (const Tracker& t : e.trackers)
            if (t.lines >= kLeastLines && t.stillBlocks >= kStillBlocks &&
                t.steadyPower - t.strongestLine >= kLeastRestShare * t.strongestLine &&
                t.steadyPower / 2.0 >= kLeastCombShare * meanPower_ &&
                (best == nullptr || t.steadyPower > best->steadyPower))
                best = &t;
        if (best != nullptr) {
            cancel_.start(cancel_.trackers[0], best->nominalHz, best->hz);
            cancel_.inBlock = 0;
            boxSum_ = 0.0f;
            inBox_ = 0;
            idleBlocks_ = 0;
            gain_ = 0.0;
            cancelling_ = true;
            return i - e.factor + 1;
        }
    }
    searchSkip_ = static_cast<uint32_t>(i - count);
    return count;
}

// Up to the sample at which the comb has gone.
size_t HumCanceller::cancel(float* samples, size_t count)
{
    Estimator& e = cancel_;
    Tracker& t = e.trackers[0];
    const auto boxScale = 1.0f / static_cast<float>(e.factor);
    const auto bins = static_cast<double>(kCancelBins);
    const auto table = static_cast<double>(kTableSamples);
    for (size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        // A low-rate sample is the mean of a box, taken at the phase of its last sample.
        boxSum_ += x;
        if (++inBox_ == e.factor) {
            const float y = boxSum_ * boxScale * e.window[e.inBlock];
            boxSum_ = 0.0f;
            inBox_ = 0;
            const double at = t.phase * bins;
            const auto j = static_cast<size_t>(at);
            const auto f = static_cast<float>(at - static_cast<double>(j));
            t.bins[j] += y - f * y;
            t.bins[(j + 1) & (kCancelBins - 1)] += f * y;
            if (++e.inBlock == e.blockSamples) {
                e.inBlock = 0;
                endCancelBlock();
                if (!cancelling_) {
                    samples[i] = x;
                    searchSkip_ = 0;
                    return i + 1;
                }
            }
        }
        const double at = t.phase * table;
        const auto j = static_cast<size_t>(at);
        const auto f = static_cast<float>(at - static_cast<double>(j));
        const float a = was_[j] + f * (was_[j + 1] - was_[j]);
        const float b = now_[j] + f * (now_[j + 1] - now_[j]);
        samples[i] = x - static_cast<float>(gain_) * (a + static_cast<float>(fade_) * (b - a));
        fade_ = std::min(1.0, fade_ + fadeStep_);
        if (gain_ < 1.0 && t.lines > 0)
            gain_ = std::min(1.0, gain_ + gainStep_);
        t.phase += t.step;
        if (t.phase >= 1.0)
            t.phase -= 1.0;
    }
    return count;
}

void HumCanceller::endCancelBlock()
{
    cancel_.endBlock();
    const Tracker& t = cancel_.trackers[0];
    idleBlocks_ = t.lines < kGoneLines ? idleBlocks_ + 1 : 0;
    was_.swap(now_);
    fade_ = 0.0;
    if (idleBlocks_ < kGoneBlocks) {
        synthesise(t);
        return;
    }
    // Gone: the table fades out, then the search starts afresh.
    std::fill(now_.begin(), now_.end(), 0.0f);
    if (std::all_of(was_.begin(), was_.end(), [](float v) { return v == 0.0f; })) {
        cancelling_ = false;
        for (size_t n = 0; n < kMainsHz.size(); ++n)
            search_.start(search_.trackers[n], kMainsHz[n], kMainsHz[n]);
        search_.inBlock = 0;
        searchPower_ = 0.0;
        meanPower_ = 0.0;
    }
}

void HumCanceller::Estimator::endBlock()
{
    for (Tracker& t : trackers) {
        measure(t);
        follow(t);
        judge(t);
        t.before.swap(t.block);
        std::fill(t.bins.begin(), t.bins.end(), 0.0f);
        ++t.blocks;
    }
}

// Each harmonic's amplitude and phase in the block, against the tracker's phase: the bins'
// transform over the window's sum, undone for the bins and for the box filter (its mean over
// the box, taken at the box's last sample), where there is one.
void HumCanceller::Estimator::measure(Tracker& t)
{
    fft.forward(t.bins.data(), re.data(), im.data());
    const size_t harmonics = t.block.size() - 1;
    for (size_t k = 1; k <= harmonics; ++k)
        t.block[k] = std::complex<double>(re[k], im[k]) * undo[k];
    if (binCount != kCancelBins || factor == 1)
        return;
    // sum over u of e^(-j 2 pi k u step) / factor, by powers
    std::array<std::complex<double>, 64> base{}, power{}; // factors up to 64: 704 kHz
    const uint32_t n = std::min<uint32_t>(factor, static_cast<uint32_t>(base.size()));
    for (uint32_t u = 0; u < n; ++u) {
        base[u] = std::polar(1.0, -kTwoPi * static_cast<double>(u) * t.step);
        power[u] = 1.0;
    }
    for (size_t k = 1; k <= harmonics; ++k) {
        std::complex<double> box{};
        for (uint32_t u = 0; u < n; ++u) {
            power[u] *= base[u];
            box += power[u];
        }
        t.block[k] *= static_cast<double>(n) / box;
    }
}

// The fundamental from the harmonics' turn since the last block: harmonic k turns through
// 2 pi k e T for an error of e hertz over a block of T seconds. Consecutive harmonics turn
// apart by 2 pi e T, whatever k, which holds for errors up to half a block's inverse (past
// the span); then the harmonics themselves, the lowest first, each stage taking the rest of
// the error to a share that the next stage's harmonics read without wrapping. Each turn is
// weighted by its harmonic's power (its phase's noise falls with it).
void HumCanceller::Estimator::follow(Tracker& t) const
{
    if (t.blocks == 0)
        return;
    const size_t harmonics = t.block.size() - 1;
    std::complex<double> apart{};
    for (size_t k = 1; k < harmonics; ++k) {
        const std::complex<double> turn = t.block[k] * std::conj(t.before[k]);
        const std::complex<double> next = t.block[k + 1] * std::conj(t.before[k + 1]);
        apart += next * std::conj(turn);
    }
    double error = std::arg(apart) / (kTwoPi * blockSeconds);
    for (size_t stage = 0; stage <= kRefineUpTo.size(); ++stage) {
        const size_t upTo =
            stage < kRefineUpTo.size() ? std::min(kRefineUpTo[stage], harmonics) : harmonics;
        const std::complex<double> back = std::polar(1.0, -kTwoPi * error * blockSeconds);
        std::complex<double> backK = 1.0;
        double sum = 0.0;
        double weight = 0.0;
        for (size_t k = 1; k <= upTo; ++k) {
            const auto kd = static_cast<double>(k);
            backK *= back;
            const std::complex<double> turn = t.block[k] * std::conj(t.before[k]) * backK;
            // The turn's sine for its angle (small once the stage before has taken most of
            // it off, and the loop drives it to nothing either way), by its power.
            sum += kd * turn.imag();
            weight += magnitude(turn) * kd * kd;
        }
        if (weight > 0.0)
            error += sum / (kTwoPi * blockSeconds * weight);
        if (upTo == harmonics)
            break;
    }
    // The average turns with the comb, so that it does not lag.
    const std::complex<double> on = std::polar(1.0, kTwoPi * error * blockSeconds);
    std::complex<double> onK = 1.0;
    for (size_t k = 1; k <= harmonics; ++k) {
        onK *= on;
        t.mean[k] *= onK;
    }
    t.stillBlocks = std::abs(error) < kStillHz ? t.stillBlocks + 1 : 0;
    t.driftHz += kDriftShare * error;
    const double low = t.nominalHz * (1.0 - kSpanShare);
    const double high = t.nominalHz * (1.0 + kSpanShare);
    t.hz = std::clamp(t.hz + kFollowShare * error + t.driftHz, low, high);
    if (t.hz == low || t.hz == high)
        t.driftHz = 0.0;
    t.step = t.hz / rateHz;
    t.turnStep = static_cast<uint32_t>(std::lround(t.hz / lowRateHz * 4294967296.0));
}

void HumCanceller::Estimator::judge(Tracker& t) const
{
    t.lines = 0;
    t.steadyPower = 0.0;
    t.strongestLine = 0.0;
    const size_t harmonics = t.block.size() - 1;
    for (size_t k = 1; k <= harmonics; ++k) {
        if (t.blocks == 0) {
            t.mean[k] = t.block[k];
            t.along[k] = t.across[k] = 0.0;
            continue;
        }
        // A plain mean over the first blocks, then an exponential one.
        const auto n = static_cast<double>(t.blocks);
        const double meanShare = std::max(meanShareOfBlock, 1.0 / (n + 1.0));
        const double spreadShare = std::max(spreadShareOfBlock, 1.0 / n);
        const double before = magnitude(t.mean[k]);
        const std::complex<double> d =
            before > 0.0 ? (t.block[k] - t.mean[k]) * std::conj(t.mean[k]) / before : t.block[k];
        t.along[k] += spreadShare * (d.real() * d.real() - t.along[k]);
        t.across[k] += spreadShare * (d.imag() * d.imag() - t.across[k]);
        t.mean[k] += meanShare * (t.block[k] - t.mean[k]);
        const double power = std::norm(t.mean[k]);
        const double swing = (t.along[k] - t.across[k]) / std::max(power, 1e-30);
        t.steady[k] = t.blocks >= leastBlocks && power > lineOverNoise * 2.0 * t.across[k] &&
                      swing < (t.steady[k] ? kSteadyOffShare : kSteadyOnShare);
        if (t.steady[k]) {
            ++t.lines;
            t.steadyPower += power;
            t.strongestLine = std::max(t.strongestLine, power);
        }
    }
}

// One period of the steady lines' sum, as the tracker's phase indexes it:
// T[i] = sum over k of Re(m_k e^(j 2 pi k i / N)), by two real transforms of the averages'
// real and imaginary parts a and b (a direct sum over 50 lines costs six times the rest of
// the receiver): with A and B their transforms, T[i] = Re A[i] + Im B[i], and above N / 2
// A[i] = conj A[N - i].
void HumCanceller::synthesise(const Tracker& t)
{
    std::fill(partsRe_.begin(), partsRe_.end(), 0.0f);
    std::fill(partsIm_.begin(), partsIm_.end(), 0.0f);
    for (size_t k = 1; k < t.mean.size(); ++k) {
        if (t.steady[k]) {
            partsRe_[k] = static_cast<float>(t.mean[k].real());
            partsIm_[k] = static_cast<float>(t.mean[k].imag());
        }
    }
    tableFft_.forward(partsRe_.data(), aRe_.data(), aIm_.data());
    tableFft_.forward(partsIm_.data(), bRe_.data(), bIm_.data());
    constexpr size_t half = kTableSamples / 2;
    for (size_t i = 0; i <= half; ++i)
        now_[i] = aRe_[i] + bIm_[i];
    for (size_t i = half + 1; i < kTableSamples; ++i)
        now_[i] = aRe_[kTableSamples - i] - bIm_[kTableSamples - i];
    now_[kTableSamples] = now_[0];
}

} // namespace radio
