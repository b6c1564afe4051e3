#include "station/timing_assist.h"

#include <algorithm>
#include <cmath>

#include "station/bios_keys.h"
#include "station/screen_map.h"

namespace station {

namespace {
// From a dot this short (about 33 WPM) the shortest interval of 2 steps rejects dots; 1 takes
// them (and, in noise, more of the noise, which is why it is not the rule for slower senders).
constexpr double kShortDotSteps = 2.2;
// The program's own shortest interval.
constexpr uint32_t kShortestInterval = 2;
constexpr double kSamplesPerStep = 750.0; // one block
constexpr double kWpmDotSeconds = 1.2;
// The dot/dash boundary halfway between a dot and a dash. The character-gap threshold a little
// below two dots: between the gap inside a character (one dot) and the one between characters
// (three), and three times it, the word-gap boundary (5.4 dots), well inside the word gap of
// seven even when the speed is measured a little high.
constexpr double kMarkDots = 2.0;
constexpr double kSpaceDots = 1.8;
// The most keys typed for one threshold.
constexpr uint32_t kMostKeys = 40;
// The largest threshold the status panel shows.
constexpr uint32_t kLargestThreshold = 9999;
// What the program's count of a length adds to the spread the receiver measures, in steps: the
// blocks' places (a uniform step, 1 / 12 of a step squared) and its detector's own judgement of
// each block, a fifth of a step (from +10 dB up its counts follow the receiver's lengths; more
// of it puts the character gap of a hand whose gaps spread by 20 % a step too high, 11 % of
// characters wrong against 7 %); and a little of the length itself, for a sender whose spread
// the few recent intervals understate.
constexpr double kCountingVariance = 1.0 / 12.0 + 0.2 * 0.2;
constexpr double kLeastRelativeSpread = 0.03;
// Kinds not among the recent intervals: their lengths in dots (or, for word gaps, in letter
// gaps: ITU timing's 7 against 3, as Farnsworth stretches both), and their shares.
constexpr double kDashDots = 3.0;
constexpr double kLetterGapDots = 3.0;
constexpr double kWordGapLetterGaps = 7.0 / 3.0;
// In five-letter groups, per character: 2.6 gaps inside it, one letter gap and a fifth of a
// word gap, so about 0.3 and 0.06 of the spaces.
constexpr double kLetterGapShare = 0.26;
constexpr double kWordGapShare = 0.06;
constexpr double kHalfSqrt2 = 0.7071067811865476;
constexpr uint32_t kFewestMarks = 3;
constexpr double kWidestRelativeSpread = 0.35;
constexpr double kShortestDashDots = 2.0;
constexpr double kLongestDashDots = 5.0;
constexpr uint32_t kFewestElementGaps = 6;
constexpr uint32_t kFewestLetterGaps = 1;
constexpr uint32_t kFewestWordGaps = 1;

// The share of intervals of a kind that the program counts as threshold steps or more.
double atLeast(const TimingReading::Kind& kind, double threshold)
{
    return 0.5 * std::erfc((threshold - 0.5 - kind.steps) / kind.spread * kHalfSqrt2);
}

TimingReading::Kind kindOf(const radio::TimingCluster& cluster, double stepSeconds)
{
    TimingReading::Kind k;
    k.steps = cluster.seconds / stepSeconds;
    const double measured = cluster.spreadSeconds / stepSeconds;
    const double least = kLeastRelativeSpread * k.steps;
    k.spread = std::sqrt(measured * measured + least * least + kCountingVariance);
    k.weight = cluster.count;
    return k;
}

// A kind not seen: as long as the ITU timing makes it from another, as spread relative to its
// length, and with its usual share beside the other.
TimingReading::Kind likeAnother(const TimingReading::Kind& other, double lengthRatio,
                                double weightRatio)
{
    TimingReading::Kind k;
    k.steps = other.steps * lengthRatio;
    const double relative =
        std::sqrt(std::max(0.0, other.spread * other.spread - kCountingVariance)) / other.steps;
    const double spread = relative * k.steps;
    k.spread = std::sqrt(spread * spread + kCountingVariance);
    k.weight = other.weight * weightRatio;
    return k;
}

// The dot at the speed: the kind of a length given in dots, spread as little as a kind can be.
TimingReading::Kind fromDot(double dotSteps, double dots, double weight)
{
    TimingReading::Kind k;
    k.steps = dotSteps * dots;
    const double least = kLeastRelativeSpread * k.steps;
    k.spread = std::sqrt(least * least + kCountingVariance);
    k.weight = weight;
    return k;
}

// Whether the measured intervals look like a sender's: dots and dashes, and the gaps inside
// characters, each of one length give or take a third, dashes two to five dots long. A fading
// or a strong neighbour breaks marks and spaces into pieces that the measure cannot part
// (Rayleigh fading at 1 Hz read 58 % wrong by them, 53 % by the speed alone), so the
// thresholds then follow the speed alone.
bool measuredAlike(const radio::SenderTiming& t)
{
    const auto tight = [](const radio::TimingCluster& c) {
        return c.count > 0 && c.spreadSeconds <= kWidestRelativeSpread * c.seconds;
    };
    if (!tight(t.dots) || !tight(t.elementGaps))
        return false;
    if (t.dashes.count == 0)
        return true;
    const double ratio = t.dashes.seconds / t.dots.seconds;
    return ratio >= kShortestDashDots && ratio <= kLongestDashDots;
}

// The first threshold with the fewest errors from the shorter kind's length to one step past
// the longer's (beyond those, each step only adds errors).
template <typename Errors>
uint32_t fewestErrors(const TimingReading::Kind& shorter, const TimingReading::Kind& longer,
                      Errors errors)
{
    const auto place = [](double steps) {
        return static_cast<uint32_t>(
            std::clamp(steps, 1.0, static_cast<double>(kLargestThreshold)));
    };
    const uint32_t first = place(std::floor(shorter.steps));
    const uint32_t last = std::max(first, place(std::ceil(longer.steps) + 1.0));
    uint32_t best = first;
    double least = errors(first);
    for (uint32_t t = first + 1; t <= last; ++t)
        if (const double e = errors(t); e < least) {
            least = e;
            best = t;
        }
    return best;
}

// Types toward a value and returns where the keys take it: each key steps by one, and the
// program takes a decrement only while the value is above 1.
uint32_t typeToward(std::vector<uint16_t>& keys, uint32_t from, uint32_t to, char down, char up)
{
    const uint32_t count = std::min(from > to ? from - to : to - from, kMostKeys);
    for (uint32_t k = 0; k < count; ++k)
        keys.push_back(biosCodeForCharacter(static_cast<unsigned char>(from > to ? down : up)));
    return from > to ? std::max(from - count, 1u) : from + count;
}
} // namespace

TimingReading::TimingReading(const radio::SenderTiming& timing, double stepSeconds,
                             const TimingReading* previous)
    : timing_(timing), stepSeconds_(stepSeconds),
      dotSteps_(timing.wpm > 0.0 ? kWpmDotSeconds / timing.wpm / stepSeconds : 0.0)
{
    // A kind is taken as measured from a few of it on (fewer, early in a signal or among the
    // noise's fragments, mislead more than they tell), else from the dot by ITU timing.
    const bool dots = timing.dots.count >= kFewestMarks;
    const bool dashes = timing.dashes.count >= kFewestMarks;
    const bool elementGaps = timing.elementGaps.count >= kFewestElementGaps;
    const bool letterGaps = timing.letterGaps.count >= kFewestLetterGaps;
    const bool wordGaps = letterGaps && timing.wordGaps.count >= kFewestWordGaps;
    if (dots)
        dots_ = kindOf(timing.dots, stepSeconds);
    if (dashes)
        dashes_ = kindOf(timing.dashes, stepSeconds);
    if (!dots)
        dots_ = dashes ? likeAnother(dashes_, 1.0 / kDashDots, 1.0) : fromDot(dotSteps_, 1.0, 1.0);
    if (!dashes)
        dashes_ = likeAnother(dots_, kDashDots, 1.0);
    elementGaps_ =
        elementGaps ? kindOf(timing.elementGaps, stepSeconds) : fromDot(dotSteps_, 1.0, 1.0);
    letterGaps_ = letterGaps
                      ? kindOf(timing.letterGaps, stepSeconds)
                      : fromDot(dotSteps_, kLetterGapDots, elementGaps_.weight * kLetterGapShare);
    if (wordGaps) {
        wordGaps_ = kindOf(timing.wordGaps, stepSeconds);
        // The few word gaps among the recent spaces understate their spread: at least as wide,
        // for their length, as the letter gaps'.
        const Kind widest = likeAnother(letterGaps_, wordGaps_.steps / letterGaps_.steps, 1.0);
        wordGaps_.spread = std::max(wordGaps_.spread, widest.spread);
    } else {
        wordGaps_ = likeAnother(letterGaps_, kWordGapLetterGaps, kWordGapShare / kLetterGapShare);
    }
    // Shares within marks and within spaces.
    const double markTotal = dots_.weight + dashes_.weight;
    dots_.weight /= markTotal;
    dashes_.weight /= markTotal;
    const double spaceTotal = elementGaps_.weight + letterGaps_.weight + wordGaps_.weight;
    elementGaps_.weight /= spaceTotal;
    letterGaps_.weight /= spaceTotal;
    wordGaps_.weight /= spaceTotal;
    // The search depends on nothing but the kinds.
    bestMark_ = previous && sameMarks(*previous)
                    ? previous->bestMark_
                    : fewestErrors(dots_, dashes_, [this](uint32_t t) { return markErrors(t); });
    bestSpace_ = previous && sameSpaces(*previous)
                     ? previous->bestSpace_
                     : fewestErrors(elementGaps_, letterGaps_,
                                    [this](uint32_t t) { return spaceErrors(t); });
}

double TimingReading::markErrors(uint32_t threshold) const
{
    const double t = threshold;
    return dots_.weight * atLeast(dots_, t) + dashes_.weight * (1.0 - atLeast(dashes_, t));
}

double TimingReading::spaceErrors(uint32_t threshold) const
{
    const double t = threshold;
    return 2.0 * elementGaps_.weight * atLeast(elementGaps_, t) +
           2.0 * letterGaps_.weight * (1.0 - atLeast(letterGaps_, t)) +
           letterGaps_.weight * atLeast(letterGaps_, 3.0 * t) +
           wordGaps_.weight * (1.0 - atLeast(wordGaps_, 3.0 * t));
}

std::optional<TimingThresholds> readTimingThresholds(const uint8_t* video)
{
    namespace map = screen_map;
    const std::optional<uint32_t> mark = thresholdAfter(video, map::kMarkSlash);
    const std::optional<uint32_t> space = thresholdAfter(video, map::kSpaceSlash);
    const std::optional<uint32_t> shortest = numberAt(video, map::kShortestInterval);
    if (!mark || !space || !shortest)
        return std::nullopt;
    return TimingThresholds{*mark, *space, *shortest,
                            glyphAt(video, map::kAutoTrack) == map::kAutoTrackOn};
}

std::vector<uint16_t> TimingAssist::keys(const uint8_t* video, const radio::ReceiverStatus& status,
                                         double cardRateHz)
{
    // A new signal is helped afresh.
    if (status.squelched && !wasSquelched_)
        steppedBack_ = false;
    wasSquelched_ = status.squelched;
    std::vector<uint16_t> keys;
    if (steppedBack_ || status.squelched || status.wpm <= 0.0 || cardRateHz <= 0.0)
        return keys;
    const std::optional<TimingThresholds> shown = readTimingThresholds(video);
    if (!shown)
        return keys;
    // Someone else has changed what the assist holds: the operator takes over.
    if (holding_ && !(*shown == held_)) {
        holding_ = false;
        steppedBack_ = true;
        return keys;
    }
    const double stepSeconds = kSamplesPerStep / cardRateHz;
    const double dotSteps = kWpmDotSeconds / status.wpm / stepSeconds;
    held_ = *shown;
    if (shown->autoTrack)
        keys.push_back(biosCodeForCharacter('?'));
    held_.autoTrack = false;
    if (measuredAlike(status.timing)) {
        // The sender's intervals measured: the thresholds that read them best, moved when
        // they read them noticeably better than those held. The measure changes with every
        // interval, the thresholds seldom: it is looked at again every few calls, and what it
        // says about the thresholds held only when it or they have changed.
        if (!reading_ || !holding_ ||
            (++callsSinceReading_ >= kCallsPerReading &&
             !reading_->sameAs(status.timing, stepSeconds))) {
            const TimingReading next(status.timing, stepSeconds, reading_ ? &*reading_ : nullptr);
            markSettled_ = markSettled_ && reading_ && next.sameMarks(*reading_);
            spaceSettled_ = spaceSettled_ && reading_ && next.sameSpaces(*reading_);
            reading_.emplace(next);
            callsSinceReading_ = 0;
            settled_ = false;
        }
        if (!settled_) {
            const TimingReading& reading = *reading_;
            // A threshold held where the same errors kept it stays there: not looked at again.
            if (!holding_ || !markSettled_ || shown->mark != markAt_) {
                const uint32_t mark = reading.bestMark();
                if (!holding_ ||
                    reading.markErrors(shown->mark) - reading.markErrors(mark) > kFollowErrors)
                    held_.mark = typeToward(keys, shown->mark, mark, 'i', 'o');
            }
            if (!holding_ || !spaceSettled_ || shown->space != spaceAt_) {
                const uint32_t space = reading.bestSpace();
                if (!holding_ ||
                    reading.spaceErrors(shown->space) - reading.spaceErrors(space) > kFollowErrors)
                    held_.space = typeToward(keys, shown->space, space, 'k', 'l');
            }
            markSettled_ = held_.mark == shown->mark;
            spaceSettled_ = held_.space == shown->space;
            markAt_ = shown->mark;
            spaceAt_ = shown->space;
            settled_ = markSettled_ && spaceSettled_;
        }
    } else {
        const double markTarget = kMarkDots * dotSteps;
        const double spaceTarget = kSpaceDots * dotSteps;
        const auto step = [](double t) {
            return static_cast<uint32_t>(std::max(1.0, std::round(t)));
        };
        const auto away = [&](uint32_t v, double target) {
            return !holding_ || std::abs(static_cast<double>(v) - target) >= kFollowSteps;
        };
        if (away(shown->mark, markTarget))
            held_.mark = typeToward(keys, shown->mark, step(markTarget), 'i', 'o');
        if (away(shown->space, spaceTarget))
            held_.space = typeToward(keys, shown->space, step(spaceTarget), 'k', 'l');
    }
    const uint32_t shortest = dotSteps < kShortDotSteps ? 1 : kShortestInterval;
    held_.shortest = typeToward(keys, shown->shortest, shortest, 'z', 'x');
    holding_ = true;
    return keys;
}

void TimingAssist::serve(pc::Keyboard& keyboard, const uint8_t* video,
                         const radio::ReceiverStatus& status, double cardRateHz)
{
    if (next_ == pending_.size() && keyboard.empty()) {
        pending_ = keys(video, status, cardRateHz);
        next_ = 0;
    }
    while (next_ < pending_.size() && keyboard.size() < pc::Keyboard::kCapacity)
        keyboard.type(pending_[next_++]);
}

} // namespace station
