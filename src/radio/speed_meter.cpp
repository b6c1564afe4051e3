#include "radio/speed_meter.h"

#include <algorithm>
#include <cmath>

namespace radio {

namespace {
constexpr double kOnFraction = 0.55;
constexpr double kOffFraction = 0.45;
// Shorter marks are noise; longer ones are a tuning carrier, not keying.
constexpr double kShortestMarkSeconds = 0.02;
constexpr double kLongestMarkSeconds = 1.0;
// Longer spaces are pauses, not the sender's gaps (Farnsworth spacing at 5 WPM has word gaps of
// 4 s).
constexpr double kLongestSpaceSeconds = 5.0;
// Spaces shorter than this part of a dot mark are the noise's dropouts inside a mark (or
// fragments of a strong neighbour's): a sender's gap inside a character is about as long as a
// dot mark, 0.55 of it with a weight of 0.3 dot, about 0.75 with the envelope's lengthening at
// 0 dB. (At 0.35, a station 20 dB stronger 100 Hz away read 20 % wrong; at 0.5, 10 %.)
constexpr double kShortestGapDots = 0.5;
// Marks needed before a speed is given: with fewer a slow sender is read sooner, and the first
// characters at 12 WPM begin to suffer (6: 0.1 % of them, 5: 0.8 %).
constexpr size_t kMarksForSpeed = 6;
// Gaps inside characters needed before they take part in the dot.
constexpr uint32_t kGapsForDot = 3;
constexpr double kWpmDotSeconds = 1.2;
// A hand's short dots: this many spreads below the typical one (about one in fifty), from so
// many dots; at most this much shorter than the dot.
constexpr double kShortDotSpreads = 2.0;
constexpr uint32_t kDotsForSpread = 6;
constexpr double kShortestDot = 0.4;
// Kinds of space are told apart where their typical lengths differ by this factor: a letter gap
// is 3 dots against 1, a word gap 7 against 3 (so too with Farnsworth spacing); one kind sent
// with a jitter of 25 % parts at about 1.5.
constexpr double kSeparation = 1.8;
// A standard deviation from the middle half of a normal distribution: its width over this.
constexpr double kIqrPerSigma = 1.349;

// Into the sorted [first, first + n) (n of them held; the ring is full when n == capacity): in
// comes added, out (if full) the value that left the ring.
template <size_t N>
void replaceSorted(std::array<double, N>& sorted, size_t n, bool full, double out, double added)
{
    const auto begin = sorted.begin();
    auto end = begin + static_cast<std::ptrdiff_t>(n);
    if (full) {
        const auto gone = std::lower_bound(begin, end, out);
        std::copy(gone + 1, end, gone);
        --end;
    }
    const auto place = std::upper_bound(begin, end, added);
    std::copy_backward(place, end, end + 1);
    *place = added;
}

// The cluster of the sorted lengths [first, last).
TimingCluster clusterOf(const double* first, const double* last)
{
    TimingCluster c;
    const auto n = static_cast<size_t>(last - first);
    c.count = static_cast<uint32_t>(n);
    if (n == 0)
        return c;
    const auto at = [&](double q) {
        const double place = q * static_cast<double>(n - 1);
        const auto below = static_cast<size_t>(place);
        const size_t above = std::min(below + 1, n - 1);
        return first[below] + (place - static_cast<double>(below)) * (first[above] - first[below]);
    };
    c.seconds = at(0.5);
    c.spreadSeconds = (at(0.75) - at(0.25)) / kIqrPerSigma;
    return c;
}
// Sums over the sorted values [0, n), for the spread (the sum of the squared distances from
// the mean) and the mean of any run of them, and the split of a run where the spread within
// its two parts is least.
template <size_t N> class Runs {
public:
    Runs(const double* sorted, size_t n)
    {
        for (size_t k = 0; k < n; ++k) {
            const double v = sorted[k];
            sum_[k + 1] = sum_[k] + v;
            squares_[k + 1] = squares_[k] + v * v;
        }
    }
    double spread(size_t from, size_t to) const
    {
        const double s = sum_[to] - sum_[from];
        return squares_[to] - squares_[from] - s * s / static_cast<double>(to - from);
    }
    double mean(size_t from, size_t to) const
    {
        return (sum_[to] - sum_[from]) / static_cast<double>(to - from);
    }
    // to: the run is best left whole.
    size_t split(size_t from, size_t to) const
    {
        size_t best = to;
        double least = spread(from, to);
        for (size_t i = from + 1; i < to; ++i)
            if (const double s = spread(from, i) + spread(i, to); s < least) {
                least = s;
                best = i;
            }
        return best;
    }

private:
    std::array<double, N + 1> sum_{}, squares_{};
};
} // namespace

SpeedMeter::SpeedMeter(double rateHz, double level)
    : rateHz_(rateHz), onPower_(kOnFraction * kOnFraction * level * level),
      offPower_(kOffFraction * kOffFraction * level * level)
{
}

void SpeedMeter::reset()
{
    down_ = false;
    length_ = 0;
    markCount_ = 0;
    spaceCount_ = 0;
    timing_ = SenderTiming{};
}

void SpeedMeter::process(const Iq* samples, size_t count)
{
    for (size_t n = 0; n < count; ++n) {
        const float p = power(samples[n]);
        ++length_;
        if (down_) {
            if (p < offPower_) {
                down_ = false;
                addMark(static_cast<double>(length_) / rateHz_);
                length_ = 0;
            }
        } else if (p > onPower_) {
            down_ = true;
            // The space before the first mark is no gap of the sender's.
            if (markCount_ > 0)
                addSpace(static_cast<double>(length_) / rateHz_);
            length_ = 0;
        }
    }
}

void SpeedMeter::addMark(double seconds)
{
    if (seconds < kShortestMarkSeconds || seconds > kLongestMarkSeconds)
        return;
    const bool full = markCount_ >= kMarks;
    replaceSorted(sortedMarks_, std::min(markCount_, kMarks), full, marks_[markCount_ % kMarks],
                  seconds);
    marks_[markCount_ % kMarks] = seconds;
    ++markCount_;
    if (markCount_ < kMarksForSpeed)
        return;
    measureMarks();
    updateSpeed();
}

void SpeedMeter::addSpace(double seconds)
{
    // A pause: the next over may be another station's, spaced its own way.
    if (seconds > kLongestSpaceSeconds) {
        spaceCount_ = 0;
        return;
    }
    const double logSeconds = std::log(seconds);
    const bool full = spaceCount_ >= kSpaces;
    replaceSorted(sortedSpaces_, std::min(spaceCount_, kSpaces), full,
                  spaces_[spaceCount_ % kSpaces], logSeconds);
    spaces_[spaceCount_ % kSpaces] = logSeconds;
    ++spaceCount_;
    if (markCount_ < kMarksForSpeed)
        return;
    measureSpaces();
    updateSpeed();
}

void SpeedMeter::measureMarks()
{
    // Two clusters, dots and dashes: the split of the sorted lengths where the spread within
    // the two parts is least. (From the two extremes, moving the split to the midpoint of the
    // means, one mark that a crash had joined to the gap and mark after it, over twice a dash,
    // took the dashes in with the dots: 9 WPM read for 27. On the logarithms the 250 Hz rig
    // filter at +10 dB read 2.5 % against 1.8.)
    const std::array<double, kMarks>& sorted = sortedMarks_;
    const size_t n = std::min(markCount_, kMarks);
    const Runs<kMarks> runs(sorted.data(), n);
    const size_t split = runs.split(0, n);
    double shortMean = 0.0, longMean = 0.0;
    if (split < n) {
        shortMean = runs.mean(0, split);
        longMean = runs.mean(split, n);
    }
    const TimingCluster all = clusterOf(sorted.data(), sorted.data() + n);
    if (split == 0 || split == n || longMean < 2.0 * shortMean) {
        // Marks all of one kind: dots if they are short for any speed, else dashes.
        const double lastDot = timing_.wpm > 0.0 ? kWpmDotSeconds / timing_.wpm : 0.0;
        const bool dashes = lastDot > 0.0 &&
                            std::abs(lastDot - all.seconds / 3.0) < std::abs(lastDot - all.seconds);
        timing_.dots = dashes ? TimingCluster{} : all;
        timing_.dashes = dashes ? all : TimingCluster{};
        return;
    }
    timing_.dots = clusterOf(sorted.data(), sorted.data() + split);
    timing_.dashes = clusterOf(sorted.data() + split, sorted.data() + n);
}

double SpeedMeter::dotMarkSeconds() const
{
    return timing_.dots.count > 0 ? timing_.dots.seconds : timing_.dashes.seconds / 3.0;
}

void SpeedMeter::measureSpaces()
{
    const double dotMark = dotMarkSeconds();
    // Logarithms, in order: those from the shortest on, the last part of the ones kept in
    // order as they come.
    const double shortest = std::log(kShortestGapDots * dotMark);
    const double* const held = sortedSpaces_.data();
    const size_t count = std::min(spaceCount_, kSpaces);
    const double* const sorted = std::lower_bound(held, held + count, shortest);
    const auto n = static_cast<size_t>(held + count - sorted);
    timing_.elementGaps = timing_.letterGaps = timing_.wordGaps = TimingCluster{};
    if (n == 0)
        return;
    // The lengths' logarithms parted in two where the spread within the parts is least
    // (jitter grows with the length, so its logarithm spreads alike at all lengths): the gaps
    // inside characters from the rest, then the letter gaps from the word gaps among the rest,
    // where they lie apart.
    const Runs<kSpaces> runs(sorted, n);
    const auto centre = [&](size_t from, size_t to) { return runs.mean(from, to); };
    // The split of [from, to) into two runs that lie apart, or to where there is none.
    const auto split = [&](size_t from, size_t to) {
        const size_t best = runs.split(from, to);
        if (best < to && centre(best, to) - centre(from, best) < std::log(kSeparation))
            return to;
        return best;
    };
    const auto cluster = [&](size_t from, size_t to) {
        TimingCluster c = clusterOf(sorted + from, sorted + to);
        const double half = c.spreadSeconds * kIqrPerSigma / 2.0;
        c.spreadSeconds = (std::exp(c.seconds + half) - std::exp(c.seconds - half)) / kIqrPerSigma;
        c.seconds = std::exp(c.seconds);
        return c;
    };
    // The gaps inside characters are about as long as a dot mark: a shorter run that lies
    // further from it than the next run up are the noise's dropouts, left out.
    const double logDotMark = std::log(dotMark);
    const auto fromDotMark = [&](size_t from, size_t to) {
        return std::abs(centre(from, to) - logDotMark);
    };
    size_t start = 0;
    size_t first = split(start, n);
    while (first < n) {
        const size_t next = split(first, n);
        if (fromDotMark(start, first) <= fromDotMark(first, next))
            break;
        start = first;
        first = next;
    }
    const TimingCluster shorter = cluster(start, first);
    // The gaps inside characters are shorter than the midpoint of a dot and a dash (with
    // weight or light keying too, where the dot grows by what its gap loses), letter gaps
    // longer.
    const double dashMark = timing_.dashes.count > 0 ? timing_.dashes.seconds : 3.0 * dotMark;
    if (shorter.seconds > (dotMark + dashMark) / 2.0) {
        // Not the gaps inside characters (none among the recent spaces: text of E's and T's,
        // or of a letter a word): letter gaps, and word gaps if there are two kinds.
        timing_.letterGaps = shorter;
        if (first < n)
            timing_.wordGaps = cluster(first, n);
        return;
    }
    timing_.elementGaps = shorter;
    if (first == n)
        return;
    const size_t second = split(first, n);
    timing_.letterGaps = cluster(first, second);
    if (second < n)
        timing_.wordGaps = cluster(second, n);
}

void SpeedMeter::updateSpeed()
{
    double dot = timing_.dots.count > 0 ? timing_.dots.seconds : timing_.dashes.seconds / 3.0;
    if (timing_.elementGaps.count >= kGapsForDot)
        dot = timing_.dots.count > 0 ? (timing_.dots.seconds + timing_.elementGaps.seconds) / 2.0
                                     : (timing_.dashes.seconds + timing_.elementGaps.seconds) / 4.0;
    if (dot <= 0.0)
        return;
    timing_.wpm = kWpmDotSeconds / dot;
    timing_.shortDotSeconds = dot;
    if (timing_.dots.count >= kDotsForSpread)
        timing_.shortDotSeconds =
            dot * std::max(kShortestDot, 1.0 - kShortDotSpreads * timing_.dots.spreadSeconds /
                                                   timing_.dots.seconds);
}

} // namespace radio
