#include "radio/keying_estimator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace radio {

namespace {
constexpr double kNever = -1e300;
// A segment length below this log-probability is not looked at.
constexpr double kLeastLogProbability = -30.0;
// The mixture's weights: dots and dashes about as many; of the gaps, about half inside
// characters, a third between letters, the rest between words.
constexpr double kDotWeight = 0.5;
constexpr double kElementGapWeight = 0.55;
constexpr double kLetterGapWeight = 0.33;
constexpr double kWordGapWeight = 0.12;
// The spread of a length: at least this share of it, and at least kLeastSpreadSteps (the
// sender's own spread, as the meter shows it, where larger). 0.15 against 0.2 on the white-noise
// corpus with the tone fixed, -8 / -10 dB: 6.3 / 31.9 % CER against 6.5 / 35.2; hand-sent
// sigma 25 % reads the same.
constexpr double kLeastRelativeSpread = 0.15;
constexpr double kLeastSpreadSteps = 1.5;
// A pause after a mark, of any length: what it costs to begin, and each step of it.
constexpr double kPauseBegins = -9.0;
constexpr double kPauseStep = -0.002;
// The powers of the decided steps are means over this long.
constexpr double kLevelSeconds = 2.0;
constexpr uint64_t kEdgeSteps = 3;
// The gap the output's delay begins in: this many dots (until the speed is known, dots of
// kFirstDotSeconds).
constexpr double kWordGapDots = 5.0;
constexpr double kFirstDotSeconds = 0.06;
// The decided keying's own dot is taken from this many dots on, within this share of the
// meter's.
constexpr uint32_t kOwnPairs = 8;
// The levels settle for this many steps of a new search before they decide.
constexpr uint64_t kSettleSteps = 400;
constexpr double kOwnFurthest = 0.45;
// How fast the carrier's offset is followed: this share of each mark step's turn.
constexpr double kTurnGain = 0.01;
constexpr size_t kMostRetunes = 64;

// log I0(z), the modified Bessel function's logarithm: a table up to kBesselTop, the
// asymptotic form above it.
constexpr double kBesselStep = 1.0 / 16.0;
constexpr double kBesselTop = 64.0;
constexpr size_t kBesselEntries = static_cast<size_t>(kBesselTop / kBesselStep) + 2;

const std::array<double, kBesselEntries>& besselTable()
{
    static const std::array<double, kBesselEntries> table = [] {
        std::array<double, kBesselEntries> t{};
        for (size_t n = 0; n < kBesselEntries; ++n) {
            const double z = static_cast<double>(n) * kBesselStep;
            // The series sum_k (z^2/4)^k / (k!)^2, scaled by exp(-z) as it goes so that it
            // stays finite.
            double term = std::exp(-z);
            double sum = term;
            const double quarter = z * z / 4.0;
            for (int k = 1; k < 400; ++k) {
                term *= quarter / (static_cast<double>(k) * static_cast<double>(k));
                sum += term;
                if (term < sum * 1e-17)
                    break;
            }
            t[n] = z + std::log(sum);
        }
        return t;
    }();
    return table;
}

double logBessel0(double z)
{
    if (z >= kBesselTop)
        return z - 0.5 * std::log(2.0 * 3.14159265358979323846 * z) + 1.0 / (8.0 * z);
    const double at = z / kBesselStep;
    const auto n = static_cast<size_t>(at);
    const double f = at - static_cast<double>(n);
    const auto& t = besselTable();
    return t[n] + f * (t[n + 1] - t[n]);
}

size_t powerOfTwoAbove(size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

double decibels(double ratio)
{
    return 10.0 * std::log10(std::max(ratio, 1e-12));
}
} // namespace

KeyingEstimator::KeyingEstimator(double rateHz, double level, RegenMode mode)
    : rateHz_(rateHz), level_(level), mode_(mode),
      stepSamples_(std::max<size_t>(1, static_cast<size_t>(std::lround(rateHz * kStepSeconds)))),
      lagSteps_(
          static_cast<size_t>(std::ceil(kLagSeconds * rateHz / static_cast<double>(stepSamples_)))),
      delay_((lagSteps_ + 1) * stepSamples_), evidence_(kRingSteps), markEnds_(kRingSteps),
      gapEnds_(kRingSteps), pauseEnds_(kRingSteps), markLengths_(kRingSteps),
      gapLengths_(kRingSteps), markFromPause_(kRingSteps), pauseFromMark_(kRingSteps),
      powers_(kRingSteps), keyed_(kRingSteps), ring_(powerOfTwoAbove(delay_ + 1)),
      evidenceRing_(std::max<size_t>(1, static_cast<size_t>(kEvidenceDelaySeconds * rateHz))),
      heard_(kRingSteps, Heard::Input), sumI_(kRingSteps), sumQ_(kRingSteps), raw_(kRingSteps)
{
    besselTable();
    reset();
}

void KeyingEstimator::reset()
{
    std::fill(ring_.begin(), ring_.end(), Iq{});
    std::fill(heard_.begin(), heard_.end(), Heard::Input);
    std::fill(evidenceRing_.begin(), evidenceRing_.end(), Iq{});
    retunes_.clear();
    evidenceAt_ = 0;
    silentStep_ = false;
    ringAt_ = 0;
    samples_ = 0;
    delayFrom_ = kNotDelayed;
    quietSamples_ = 0;
    sum_ = {};
    inStep_ = 0;
    outLevel_ = 0.0f;
    steps_ = 0;
    origin_ = 0;
    searching_ = false;
    regenerating_ = mode_ == RegenMode::Always;
    wanted_ = regenerating_;
    trusted_ = false;
    markPower_ = 1.05;
    gapPower_ = 0.05;
    dotSteps_ = 0.0;
    timing_ = {};
}

double KeyingEstimator::independentShare() const
{
    const double stepSeconds = static_cast<double>(stepSamples_) / rateHz_;
    return std::min(1.0, noiseBandwidthHz_ * stepSeconds);
}

double KeyingEstimator::snrDb() const
{
    const double a2 = std::max(markPower_ - gapPower_, 0.0);
    return decibels(a2 / gapPower_);
}

double KeyingEstimator::carrierDensityDb() const
{
    const double a2 = std::max(markPower_ - gapPower_, 0.0);
    return decibels(a2 / gapPower_ * noiseBandwidthHz_);
}

double KeyingEstimator::dotSnrDb() const
{
    if (dotSteps_ <= 0.0)
        return decibels(0.0);
    const double a2 = std::max(markPower_ - gapPower_, 0.0);
    const double dotSeconds = dotSteps_ * static_cast<double>(stepSamples_) / rateHz_;
    return decibels(a2 / gapPower_ * noiseBandwidthHz_ * dotSeconds);
}

void KeyingEstimator::setCarrierSnrDb(double db)
{
    if (mode_ != RegenMode::Auto)
        return;
    if (wanted_ && db > kSearchBelowDb + kHysteresisDb)
        wanted_ = false;
    else if (!wanted_ && db < kSearchBelowDb)
        wanted_ = true;
    carrierSnrDb_ = db;
}

void KeyingEstimator::retune(double hertz)
{
    if (hertz == 0.0 || mode_ == RegenMode::Off)
        return;
    const double stepSeconds = static_cast<double>(stepSamples_) / rateHz_;
    // The evidence reaches the steps evidenceRing_ samples later.
    const uint64_t at = (samples_ + evidenceRing_.size()) / stepSamples_ + 1;
    const double turn = -2.0 * 3.14159265358979323846 * hertz * stepSeconds;
    if (!retunes_.empty() && retunes_.back().atStep == at)
        retunes_.back().turn += turn;
    else if (retunes_.size() < kMostRetunes)
        retunes_.push_back({at, turn});
}

void KeyingEstimator::setStartLevels(double markPower, double noisePower)
{
    startMark_ = markPower;
    startNoise_ = noisePower;
}

void KeyingEstimator::setTiming(const SenderTiming& timing)
{
    if (timing.wpm <= 0.0)
        return;
    const double stepSeconds = static_cast<double>(stepSamples_) / rateHz_;
    double dot = 1.2 / timing.wpm / stepSeconds;
    // The decided keying's own period once it has enough dots, unless the meter has gone far
    // from it (another station): the noise's fragments leave the meter a sender some 30 %
    // faster at -8 dB.
    if (dotPairs_ >= kOwnPairs) {
        const double own = (dotMarkSteps_ + dotGapSteps_) / 2.0;
        if (std::abs(own - dot) < kOwnFurthest * dot)
            dot = own;
        else
            dotPairs_ = 0;
    }
    // Rebuilt when the speed or the sender's gaps move by some per cent.
    const auto moved = [](double a, double b) { return std::abs(a - b) > 0.03 * std::max(a, b); };
    if (dotSteps_ > 0.0 && !moved(dot, dotSteps_) &&
        !moved(timing.letterGaps.seconds, timing_.letterGaps.seconds) &&
        !moved(timing.wordGaps.seconds, timing_.wordGaps.seconds))
        return;
    dotSteps_ = dot;
    timing_ = timing;
    buildTables();
}

// The lengths' log-probabilities: a mixture of Gaussians around the nominal lengths.
void KeyingEstimator::buildTables()
{
    const double stepSeconds = static_cast<double>(stepSamples_) / rateHz_;
    const double dot = dotSteps_;
    struct Kind {
        double steps, spread, weight;
    };
    const auto spreadOf = [&](double steps, const TimingCluster& c) {
        double s = kLeastRelativeSpread * steps;
        if (c.count >= 4)
            s = std::max(s, c.spreadSeconds / stepSeconds);
        return std::max(s, kLeastSpreadSteps);
    };
    // Gaps as this sender stretches them (Farnsworth), never shorter than the nominal ones.
    const auto stretched = [&](double nominal, const TimingCluster& c) {
        if (c.count < 3)
            return nominal;
        return std::clamp(c.seconds / stepSeconds, nominal, 3.0 * nominal);
    };
    const double letter = stretched(3.0 * dot, timing_.letterGaps);
    const double word = std::max(stretched(7.0 * dot, timing_.wordGaps), letter * 7.0 / 3.0);
    const double b = biasSteps_;
    const Kind marks[] = {{dot + b, spreadOf(dot, timing_.dots), kDotWeight},
                          {3.0 * dot + b, spreadOf(3.0 * dot, timing_.dashes), 1.0 - kDotWeight}};
    const Kind gaps[] = {{dot - b, spreadOf(dot, timing_.elementGaps), kElementGapWeight},
                         {letter - b, spreadOf(letter, timing_.letterGaps), kLetterGapWeight},
                         {word - b, spreadOf(word, timing_.wordGaps), kWordGapWeight}};
    const size_t longest = kRingSteps - lagSteps_ - 2;
    const auto build = [&](const auto& kinds, std::vector<double>& length,
                           std::vector<double>& atLeast, size_t& least) {
        double top = 0.0;
        for (const Kind& k : kinds)
            top = std::max(top, k.steps + 5.0 * k.spread);
        const size_t n = std::min(longest, static_cast<size_t>(std::ceil(top)) + 1);
        std::vector<double> p(n + 1, 0.0);
        double total = 0.0;
        for (size_t d = 1; d <= n; ++d) {
            for (const Kind& k : kinds) {
                const double z = (static_cast<double>(d) - k.steps) / k.spread;
                p[d] += k.weight / k.spread * std::exp(-0.5 * z * z);
            }
            total += p[d];
        }
        length.assign(n + 1, kNever);
        atLeast.assign(n + 1, kNever);
        double tail = 0.0;
        for (size_t d = n; d >= 1; --d) {
            tail += p[d] / total;
            const double lp = std::log(std::max(p[d] / total, 1e-300));
            length[d] = lp >= kLeastLogProbability ? lp : kNever;
            atLeast[d] = std::log(std::max(tail, 1e-300));
        }
        least = 1;
        while (least < n && length[least] == kNever)
            ++least;
    };
    build(marks, markLength_, markAtLeast_, markMin_);
    build(gaps, gapLength_, gapAtLeast_, gapMin_);
}

// The evidence of one step: the log-likelihood ratio of a carrier of the marks' amplitude in
// the noise against the noise alone, its magnitude Rice against Rayleigh distributed.
double KeyingEstimator::llr(double power) const
{
    const double a2 = std::max(markPower_ - gapPower_, 0.01 * gapPower_);
    const double noise = gapPower_;
    const double z = 2.0 * std::sqrt(a2 * power) / noise;
    return independentShare() * (logBessel0(z) - a2 / noise);
}

// A run of the decided keying has ended at the step before the newest decision: a dot and the
// gap after it tell the period and how much longer than the gap the filter leaves the mark.
void KeyingEstimator::measureRun(bool keyed)
{
    const double length = static_cast<double>(decidedSteps_ - runStart_);
    if (!keyed) {
        lastMarkSteps_ = length;
        return;
    }
    const double dot = dotSteps_;
    if (lastMarkSteps_ <= 0.0 || lastMarkSteps_ > 2.0 * dot || length > 2.0 * dot) {
        lastMarkSteps_ = 0.0;
        return;
    }
    const double w = dotPairs_ < 8 ? 1.0 / (dotPairs_ + 1.0) : 0.1;
    ++dotPairs_;
    dotMarkSteps_ += w * (lastMarkSteps_ - dotMarkSteps_);
    dotGapSteps_ += w * (length - dotGapSteps_);
    lastMarkSteps_ = 0.0;
    if (dotPairs_ >= 4) {
        const double bias = std::clamp((dotMarkSteps_ - dotGapSteps_) / 2.0, -0.4 * dot, 0.4 * dot);
        if (std::abs(bias - biasSteps_) > 0.5) {
            biasSteps_ = bias;
            buildTables();
        }
    }
}

// The evidence of a mark over the d steps after step j up to step t: the steps' carrier
// summed with its phase (a transmitter holds it through an element; about 3 dB over the
// steps' own evidence summed), against noise alone; or the steps' own evidence summed where
// that is more (the phase jumped: a retune the offset does not follow). Measured on the
// white-noise corpus with the tone fixed, -8 dB: 17.2 % CER with the steps' own evidence,
// 6.0 % with the sums.
double KeyingEstimator::markEvidence(uint64_t t, uint64_t j, size_t d) const
{
    const size_t mask = kRingSteps - 1;
    const double incoherent = evidence_[t & mask] - evidence_[j & mask];
    const double si = sumI_[t & mask] - sumI_[j & mask];
    const double sq = sumQ_[t & mask] - sumQ_[j & mask];
    const double a2 = std::max(markPower_ - gapPower_, 0.01 * gapPower_);
    const double dd = static_cast<double>(d);
    // The noise of the sum: the steps are correlated over about 1 / share of them (taken so
    // for short sums too, so that parting a mark never gains evidence).
    const double noise = gapPower_ * dd * correlationSteps_;
    const double z = 2.0 * dd * std::sqrt(a2 * (si * si + sq * sq)) / noise;
    return std::max(incoherent, logBessel0(z) - dd * dd * a2 / noise);
}

void KeyingEstimator::start()
{
    searching_ = true;
    origin_ = steps_;
    phase_ = 0.0;
    turnPerStep_ = 0.0;
    turnI_ = 0.0;
    turnQ_ = 0.0;
    dotPairs_ = 0;
    lastMarkSteps_ = 0.0;
    // The levels the search starts from: the level control's, within reason (before the
    // signal is known it has little to say).
    gapPower_ = std::max(startNoise_, 1e-20);
    const double ratio = std::clamp(startMark_ / gapPower_, 4.0, 250.0);
    markPower_ = gapPower_ * (1.0 + ratio);
    const size_t at = origin_ & (kRingSteps - 1);
    evidence_[at] = 0.0;
    sumI_[at] = 0.0;
    sumQ_[at] = 0.0;
    correlationSteps_ = std::max(1.0, 1.0 / independentShare());
    markEnds_[at] = kNever;
    gapEnds_[at] = 0.0;
    pauseEnds_[at] = 0.0;
}

void KeyingEstimator::process(const Iq* evidence, Iq* samples, size_t count, bool silent)
{
    if (mode_ == RegenMode::Off)
        return;
    const size_t ringMask = ring_.size() - 1;
    if (!searchWanted() && !searching_) {
        // Never delayed yet: the samples pass as they are; only the count goes on (what the
        // delay reads once it begins is written from then on).
        if (delayFrom_ == kNotDelayed) {
            samples_ += count;
            inStep_ += count;
            steps_ += inStep_ / stepSamples_;
            inStep_ %= stepSamples_;
            sum_ = {};
            return;
        }
        passThrough(samples, count);
        return;
    }
    // The first search: the output runs delay_ behind from the next gap as long as a word's,
    // the card hearing silence for the samples it skips (a longer gap between words).
    const double dotSamples = dotSteps_ > 0.0 ? dotSteps_ * static_cast<double>(stepSamples_)
                                              : kFirstDotSeconds * rateHz_;
    const auto wordGap = static_cast<uint64_t>(kWordGapDots * dotSamples);
    const auto quietBelow = static_cast<float>(0.25 * level_ * level_);
    const auto ramp = static_cast<float>(level_ / static_cast<double>(stepSamples_));
    for (size_t n = 0; n < count; ++n) {
        const Iq x = samples[n];
        ring_[ringAt_] = x;
        const Iq e = evidenceRing_[evidenceAt_];
        evidenceRing_[evidenceAt_] = evidence[n];
        evidenceAt_ = evidenceAt_ + 1 == evidenceRing_.size() ? 0 : evidenceAt_ + 1;
        sum_ = sum_ + e;
        silentStep_ = silentStep_ || silent;
        ++samples_;
        if (++inStep_ == stepSamples_) {
            step(sum_ * (1.0f / static_cast<float>(stepSamples_)));
            sum_ = {};
            inStep_ = 0;
            silentStep_ = false;
        }
        Iq out{};
        if (delayFrom_ == kNotDelayed) {
            quietSamples_ = silent || power(x) < quietBelow ? quietSamples_ + 1 : 0;
            if (quietSamples_ >= wordGap)
                delayFrom_ = samples_;
            out = x;
        } else if (samples_ > delay_ && samples_ - 1 - delay_ >= delayFrom_) {
            const uint64_t j = samples_ - 1 - delay_;
            const uint64_t k = j / stepSamples_;
            switch (heard_[k & (kRingSteps - 1)]) {
            case Heard::Input:
                out = ring_[(ringAt_ - delay_) & ringMask];
                outLevel_ = std::sqrt(power(out));
                break;
            case Heard::Keying: {
                const float target =
                    keyed_[k & (kRingSteps - 1)] != 0 ? static_cast<float>(level_) : 0.0f;
                outLevel_ = outLevel_ < target ? std::min(target, outLevel_ + ramp)
                                               : std::max(target, outLevel_ - ramp);
                out = {outLevel_, 0.0f};
                break;
            }
            case Heard::Silence:
                outLevel_ = 0.0f;
                break;
            }
        }
        samples[n] = out;
        ringAt_ = (ringAt_ + 1) & ringMask;
    }
}

// No search: the input only delayed, and each step's decision that the card hears it (the
// evidence and the levels stand still).
void KeyingEstimator::passThrough(Iq* samples, size_t count)
{
    const size_t ringMask = ring_.size() - 1;
    const size_t mask = kRingSteps - 1;
    for (size_t n = 0; n < count; ++n) {
        const Iq x = samples[n];
        ring_[ringAt_] = x;
        if (delayFrom_ != kNotDelayed)
            samples[n] = samples_ >= delay_ && samples_ - delay_ >= delayFrom_
                             ? ring_[(ringAt_ - delay_) & ringMask]
                             : Iq{};
        ringAt_ = (ringAt_ + 1) & ringMask;
        ++samples_;
        if (++inStep_ == stepSamples_) {
            inStep_ = 0;
            sum_ = {};
            silentStep_ = false;
            ++steps_;
            powers_[steps_ & mask] = 0.0f;
            if (steps_ > lagSteps_)
                heard_[(steps_ - lagSteps_ - 1) & mask] = Heard::Input;
        }
    }
}

void KeyingEstimator::step(Iq mean)
{
    // The squelch's silence: no carrier, and no measure of the noise.
    const double p = silentStep_ ? 0.0 : power(mean);
    ++steps_;
    // A retune turns the carrier's offset by as much at once.
    while (!retunes_.empty() && retunes_.front().atStep <= steps_) {
        const double turn = retunes_.front().turn;
        turnPerStep_ += turn;
        const double c = std::cos(turn), s = std::sin(turn);
        const double i = turnI_ * c - turnQ_ * s;
        turnQ_ = turnI_ * s + turnQ_ * c;
        turnI_ = i;
        retunes_.erase(retunes_.begin());
    }
    const uint64_t t = steps_;
    const size_t mask = kRingSteps - 1;
    powers_[t & mask] = static_cast<float>(p);
    const bool wanted = (wanted_ || regenerating_) && dotSteps_ > 0.0;
    if (wanted && !searching_)
        start();
    if (!wanted) {
        searching_ = false;
        if (mode_ == RegenMode::Auto)
            regenerating_ = false;
    }
    if (searching_) {
        const size_t now = t & mask;
        const double c = evidence_[(t - 1) & mask] + llr(p);
        evidence_[now] = c;
        // The carrier turned back by the offset followed, for the coherent sums.
        phase_ -= turnPerStep_;
        if (phase_ < -3.14159265358979323846)
            phase_ += 2.0 * 3.14159265358979323846;
        const double ci = std::cos(phase_), cq = std::sin(phase_);
        const double yi = silentStep_ ? 0.0 : mean.i * ci - mean.q * cq;
        const double yq = silentStep_ ? 0.0 : mean.i * cq + mean.q * ci;
        raw_[now] = silentStep_ ? Iq{} : mean;
        sumI_[now] = sumI_[(t - 1) & mask] + yi;
        sumQ_[now] = sumQ_[(t - 1) & mask] + yq;
        const uint64_t span = t - origin_;
        // A mark ending now, after a gap or a pause.
        double best = kNever;
        uint16_t bestLength = 0;
        uint8_t fromPause = 0;
        const auto markTop = static_cast<size_t>(std::min<uint64_t>(markLength_.size() - 1, span));
        for (size_t d = markMin_; d <= markTop; ++d) {
            const size_t j = (t - d) & mask;
            const double before = std::max(gapEnds_[j], pauseEnds_[j]);
            const double s = before + markLength_[d] + markEvidence(t, t - d, d);
            if (s > best) {
                best = s;
                bestLength = static_cast<uint16_t>(d);
                fromPause = pauseEnds_[j] > gapEnds_[j] ? 1 : 0;
            }
        }
        markEnds_[now] = best;
        markLengths_[now] = bestLength;
        markFromPause_[now] = fromPause;
        // A gap ending now, after a mark.
        best = kNever;
        bestLength = 0;
        const auto gapTop = static_cast<size_t>(std::min<uint64_t>(gapLength_.size() - 1, span));
        for (size_t d = gapMin_; d <= gapTop; ++d) {
            const double s = markEnds_[(t - d) & mask] + gapLength_[d];
            if (s > best) {
                best = s;
                bestLength = static_cast<uint16_t>(d);
            }
        }
        gapEnds_[now] = best;
        gapLengths_[now] = bestLength;
        // A pause: begun after the mark before, or going on.
        const size_t previous = (t - 1) & mask;
        const double begins = markEnds_[previous] + kPauseBegins;
        const double goesOn = pauseEnds_[previous] + kPauseStep;
        pauseEnds_[now] = std::max(begins, goesOn);
        pauseFromMark_[now] = begins > goesOn ? 1 : 0;
    }
    decide();
}

// The step kLagSeconds back, as the best path through the newest step has it; the path's last
// segment may still go on.
void KeyingEstimator::decide()
{
    const size_t mask = kRingSteps - 1;
    const uint64_t t = steps_;
    if (t <= lagSteps_)
        return;
    const uint64_t k = t - lagSteps_; // the step decided
    decidedSteps_ = k;
    Heard& heard = heard_[(k - 1) & mask];
    if (!searching_ || k <= origin_) {
        heard = Heard::Input;
        return;
    }
    const uint64_t span = t - origin_;
    // The best path's open end: a mark or a gap that has lasted d steps so far, or a pause.
    enum class State { Mark, Gap, Pause };
    State state = State::Pause;
    double best = pauseEnds_[t & mask];
    uint64_t length = 0;
    bool markFromPause = false;
    const auto markTop = static_cast<size_t>(std::min<uint64_t>(markAtLeast_.size() - 1, span));
    for (size_t d = 1; d <= markTop; ++d) {
        const size_t j = (t - d) & mask;
        const double s =
            std::max(gapEnds_[j], pauseEnds_[j]) + markAtLeast_[d] + markEvidence(t, t - d, d);
        if (s > best) {
            best = s;
            state = State::Mark;
            length = d;
            markFromPause = pauseEnds_[j] > gapEnds_[j];
        }
    }
    const auto gapTop = static_cast<size_t>(std::min<uint64_t>(gapAtLeast_.size() - 1, span));
    for (size_t d = 1; d <= gapTop; ++d) {
        const double s = markEnds_[(t - d) & mask] + gapAtLeast_[d];
        if (s > best) {
            best = s;
            state = State::Gap;
            length = d;
        }
    }
    // Back along the path to the segment that holds step k.
    uint64_t end = t;
    bool keyed = false;
    while (end > origin_) {
        if (state == State::Pause) {
            if (end == k)
                break;
            state = pauseFromMark_[end & mask] != 0 ? State::Mark : State::Pause;
            end -= 1;
            if (state == State::Mark) {
                length = markLengths_[end & mask];
                markFromPause = markFromPause_[end & mask] != 0;
            }
            continue;
        }
        if (length == 0)
            break; // no path
        if (end - length < k) {
            keyed = state == State::Mark;
            break;
        }
        end -= length;
        if (state == State::Mark) {
            state = markFromPause ? State::Pause : State::Gap;
            length = state == State::Gap ? gapLengths_[end & mask] : 0;
        } else {
            state = State::Mark;
            length = markLengths_[end & mask];
            markFromPause = markFromPause_[end & mask] != 0;
        }
    }
    keyed_[(k - 1) & mask] = keyed ? 1 : 0;
    if (keyed != runKeyed_ || k <= origin_ + 1) {
        if (k > origin_ + 1)
            measureRun(keyed);
        runStart_ = k;
        runKeyed_ = keyed;
    }
    // The levels, from the decided steps kEdgeSteps from any other decision (the filter's
    // edges lie between the two levels), not from the squelch's silence.
    if (k > origin_ + 2 * kEdgeSteps) {
        const uint64_t e = k - kEdgeSteps;
        const uint8_t was = keyed_[(e - 1) & mask];
        bool inside = true;
        for (uint64_t n = e - kEdgeSteps; n <= k && inside; ++n)
            inside = keyed_[(n - 1) & mask] == was;
        const double p = powers_[e & mask];
        if (inside && p > 0.0) {
            const double stepSeconds = static_cast<double>(stepSamples_) / rateHz_;
            const double w = stepSeconds / kLevelSeconds;
            double& mean = was != 0 ? markPower_ : gapPower_;
            mean += w * (p - mean);
            // Inside a mark the carrier's turn from step to step is what is left of its
            // offset.
            if (was != 0 && keyed_[(e - 2) & mask] != 0) {
                const Iq a = raw_[e & mask];
                const Iq b = raw_[(e - 1) & mask];
                turnI_ += kTurnGain * (static_cast<double>(a.i * b.i + a.q * b.q) - turnI_);
                turnQ_ += kTurnGain * (static_cast<double>(a.q * b.i - a.i * b.q) - turnQ_);
                turnPerStep_ = std::atan2(turnQ_, turnI_);
            }
        }
    }
    const double dot = dotSnrDb();
    if (trusted_ && dot < kLeastDotSnrDb)
        trusted_ = false;
    else if (!trusted_ && dot >= kLeastDotSnrDb + kHysteresisDb)
        trusted_ = true;
    // The card hears the keying below kRegenBelowDbHz of carrier over the noise's density.
    if (mode_ == RegenMode::Auto) {
        const double density = carrierDensityDb();
        if (regenerating_ && density > kRegenBelowDbHz + kHysteresisDb)
            regenerating_ = false;
        else if (!regenerating_ && density < kRegenBelowDbHz && k > origin_ + kSettleSteps)
            regenerating_ = true;
    }
    heard = !regenerating_ ? Heard::Input : trusted_ ? Heard::Keying : Heard::Silence;
}

} // namespace radio
