/*
 * Lowers the sample rate of a complex stream in two steps: half-band filters halve it while the
 * result stays at or above the wanted span, then a polyphase resampler covers the remaining ratio,
 * if there is one. The constructor designs the taps as Kaiser-windowed low-passes and sizes the
 * buffers, and reset() puts silence into them. process() sends the input through the stages in
 * pieces of at most kPiece samples. Each stage keeps the tail of its input and its place in the
 * output pattern between calls, so the way a stream is cut into calls does not change the result.
 */
#include "radio/decimator.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace radio {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Sums the power series, each term made from the last by the factor (x / 2k)^2, until a term no
// longer matters to the sum.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k) {
        const double half = x / (2.0 * k);
        term *= half * half;
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

// Kaiser's estimate of the window's shape for a stopband attenuation of stopDb.
double kaiserBeta(double stopDb)
{
    return stopDb > 50.0 ? 0.1102 * (stopDb - 8.7)
                         : 0.5842 * std::pow(stopDb - 21.0, 0.4) + 0.07886 * (stopDb - 21.0);
}
} // namespace

size_t kaiserLength(double stopDb, double widthShare)
{
    return static_cast<size_t>(std::ceil((stopDb - 8.0) / (2.285 * 2.0 * kPi * widthShare))) + 1;
}

// The windowed sinc has its cutoff given as a share of the rate it runs at. Dividing by the sum at
// the end makes the gain at 0 Hz exactly the one asked for, whatever the window did to it.
std::vector<double> lowPass(size_t length, double cutoffShare, double stopDb, double gain)
{
    std::vector<double> h(length);
    const double centre = static_cast<double>(length - 1) / 2.0;
    const double beta = kaiserBeta(stopDb);
    const double norm = besselI0(beta);
    double sum = 0.0;
    for (size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) - centre;
        const double x = 2.0 * cutoffShare * t;
        const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        // A single tap has its centre at 0, so the division is avoided; below, the max keeps
        // rounding at the end taps from giving sqrt a negative number.
        const double r = centre > 0.0 ? t / centre : 0.0;
        h[n] = 2.0 * cutoffShare * sinc * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) /
               norm;
        sum += h[n];
    }
    for (double& v : h)
        v *= gain / sum;
    return h;
}

namespace {

// The fraction m / l nearest to ratio with l <= kMaxPhases (the continued fraction's last
// convergent within the bound, or the semiconvergent between it and the one before).
void nearestRatio(double ratio, uint64_t& l, uint64_t& m)
{
    // With ratio 1.5 the first step gives 1/1 and the second 3/2, so m = 3 and l = 2. The first
    // step leaves the denominator at 1, so q1 is not zero when the bound is met.
    uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0; // convergents p/q
    double x = ratio;
    for (int step = 0; step < 64; ++step) {
        const double whole = std::floor(x);
        const auto a = static_cast<uint64_t>(whole);
        if (q0 + a * q1 > Decimator::kMaxPhases) {
            const uint64_t b = (Decimator::kMaxPhases - q0) / q1;
            const uint64_t ps = p0 + b * p1, qs = q0 + b * q1;
            const bool semi = std::fabs(static_cast<double>(ps) / static_cast<double>(qs) - ratio) <
                              std::fabs(static_cast<double>(p1) / static_cast<double>(q1) - ratio);
            m = semi ? ps : p1;
            l = semi ? qs : q1;
            return;
        }
        const uint64_t p2 = p0 + a * p1, q2 = q0 + a * q1;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        if (x - whole < 1e-12)
            break;
        x = 1.0 / (x - whole);
    }
    m = p1;
    l = q1;
}

} // namespace

Decimator::Decimator(double inputRateHz, double spanHz)
    : inputRateHz_(inputRateHz), outputRateHz_(spanHz)
{
    // Written as negations so that a NaN rate is refused too.
    if (!(spanHz > 0.0) || !(inputRateHz >= spanHz))
        throw std::invalid_argument("the decimator lowers the rate: input at least the span");
    // kPassShare has to stay under one half: the transition widths below shrink to nothing as 2
    // passHz nears the span.
    const double passHz = kPassShare * spanHz;
    double rate = inputRateHz;
    while (rate / 2.0 >= spanHz) {
        // What folds onto +-passHz lies from rate/2 - passHz up: the stopband's edge.
        const double widthShare = (rate / 2.0 - 2.0 * passHz) / rate;
        const size_t k = (kaiserLength(kStopDb, widthShare) + 4) / 4; // 4 K - 1 >= the estimate
        HalfBand stage;
        stage.length = 4 * k - 1;
        // A cutoff at a quarter of the rate makes every tap at an even distance from the centre
        // zero. With 4 K - 1 taps the outermost ones lie at an odd distance, so the centre and the
        // K odd taps of one side are all that is stored.
        const std::vector<double> h = lowPass(stage.length, 0.25, kStopDb, 1.0);
        const size_t c = 2 * k - 1;
        stage.taps.resize(k + 1);
        stage.taps[0] = static_cast<float>(h[c]);
        for (size_t j = 0; j < k; ++j)
            stage.taps[j + 1] = static_cast<float>(h[c + 1 + 2 * j]);
        halfBands_.push_back(std::move(stage));
        rate /= 2.0;
    }
    // Halving a double is exact, so this comparison holds when the span is the input rate over a
    // power of two. From 2400000 to 48000, five halvings leave 75000, and the greatest common
    // divisor 3000 gives l = 16, m = 25.
    if (rate != spanHz) {
        // The exact ratio of whole rates, or the nearest with kMaxPhases phases.
        const double whole = std::round(rate), span = std::round(spanHz);
        uint64_t l = 0, m = 0;
        if (whole == rate && span == spanHz && whole < 1e12) {
            const auto a = static_cast<uint64_t>(whole), b = static_cast<uint64_t>(span);
            const uint64_t g = std::gcd(a, b);
            l = b / g;
            m = a / g;
        }
        // l is still 0 here when either rate is not whole.
        if (l == 0 || l > kMaxPhases)
            nearestRatio(rate / spanHz, l, m);
        l_ = static_cast<uint32_t>(l);
        m_ = static_cast<uint32_t>(m);
        // The rate really produced, which differs slightly from the span when the ratio had to be
        // approximated.
        outputRateHz_ = rate * static_cast<double>(l_) / static_cast<double>(m_);
        const double widthShare = (spanHz - 2.0 * passHz) / rate;
        tapsPerPhase_ = kaiserLength(kStopDb, widthShare);
        // The prototype runs at l times the rate; its gain of l makes up for each phase using only
        // one tap in l.
        const std::vector<double> h =
            lowPass(tapsPerPhase_ * l_, spanHz / 2.0 / (rate * l_), kStopDb, l_);
        phases_.resize(h.size());
        // Each phase is stored backwards, so that resample() can run it straight over samples held
        // oldest first.
        for (size_t p = 0; p < l_; ++p)
            for (size_t j = 0; j < tapsPerPhase_; ++j)
                phases_[p * tapsPerPhase_ + j] =
                    static_cast<float>(h[p + (tapsPerPhase_ - 1 - j) * l_]);
    }
    for (HalfBand& stage : halfBands_)
        stage.buffer.resize(stage.length - 1 + kPiece);
    if (l_ != m_ || m_ != 1)
        history_.resize(tapsPerPhase_ - 1 + kPiece);
    for (auto& w : work_)
        w.resize(kPiece);
    reset();
}

void Decimator::reset()
{
    for (HalfBand& stage : halfBands_) {
        std::fill(stage.buffer.begin(), stage.buffer.end(), Iq{});
        stage.held = stage.length - 1;
        stage.odd = false;
    }
    std::fill(history_.begin(), history_.end(), Iq{});
    held_ = tapsPerPhase_ > 0 ? tapsPerPhase_ - 1 : 0;
    phase_ = 0;
    skip_ = 0;
}

// The slack covers outputs that fall early in a call: a half-band can give one output for a single
// input.
size_t Decimator::maxOutput(size_t count) const
{
    return static_cast<size_t>(
               std::ceil(static_cast<double>(count) * outputRateHz_ / inputRateHz_)) +
           4;
}

size_t Decimator::HalfBand::run(const Iq* in, size_t count, Iq* out)
{
    // buffer: held samples (the last length - 1 taken, oldest first), then the new ones. An
    // output falls on every second input sample; its window ends at that sample.
    std::copy(in, in + count, buffer.begin() + static_cast<std::ptrdiff_t>(held));
    const size_t end = held + count;
    const size_t c = (length - 1) / 2;
    const size_t k = taps.size() - 1;
    size_t written = 0;
    // With odd false, 5 new samples give outputs at the first, third and fifth; odd then becomes
    // true and the next call skips its first sample.
    for (size_t e = held + (odd ? 1 : 0); e < end; e += 2) {
        const Iq* centre = buffer.data() + (e - c);
        float si = taps[0] * centre->i, sq = taps[0] * centre->q;
        for (size_t j = 0; j < k; ++j) {
            const Iq a = centre[-static_cast<std::ptrdiff_t>(2 * j + 1)];
            const Iq b = centre[2 * j + 1];
            si += taps[j + 1] * (a.i + b.i);
            sq += taps[j + 1] * (a.q + b.q);
        }
        out[written++] = {si, sq};
    }
    odd = ((count + (odd ? 1u : 0u)) % 2) == 1;
    // The tail moves towards the front, so a forward copy is right even where the ranges overlap.
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(end - (length - 1)),
              buffer.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin());
    held = length - 1;
    return written;
}

size_t Decimator::resample(const Iq* in, size_t count, Iq* out)
{
    std::copy(in, in + count, history_.begin() + static_cast<std::ptrdiff_t>(held_));
    const size_t end = held_ + count;
    const size_t taps = tapsPerPhase_;
    size_t written = 0;
    // pos: the newest input sample of the next output's window, as an index in history_.
    size_t pos = held_ + static_cast<size_t>(skip_);
    while (pos < end) {
        const float* c = phases_.data() + static_cast<size_t>(phase_) * taps;
        const Iq* x = history_.data() + (pos + 1 - taps);
        float si = 0.0f, sq = 0.0f;
        for (size_t j = 0; j < taps; ++j) {
            si += c[j] * x[j].i;
            sq += c[j] * x[j].q;
        }
        out[written++] = {si, sq};
        // The next output lies m / l inputs further on: whole inputs move pos, the remainder picks
        // the phase. With l = 16, m = 25, phase 0 goes to phase 9 one input on, then to phase 2
        // two inputs on.
        const uint64_t next = static_cast<uint64_t>(phase_) + m_;
        pos += static_cast<size_t>(next / l_);
        phase_ = static_cast<uint32_t>(next % l_);
    }
    // The next window may end beyond this piece; the distance is carried into the next call.
    skip_ = pos - end;
    std::copy(history_.begin() + static_cast<std::ptrdiff_t>(end - (taps - 1)),
              history_.begin() + static_cast<std::ptrdiff_t>(end), history_.begin());
    held_ = taps - 1;
    return written;
}

size_t Decimator::process(const Iq* in, size_t count, Iq* out)
{
    if (halfBands_.empty() && tapsPerPhase_ == 0) {
        std::copy(in, in + count, out);
        return count;
    }
    size_t written = 0;
    // The stage buffers have room for only kPiece new samples beside their history.
    for (size_t at = 0; at < count; at += kPiece) {
        size_t n = std::min(kPiece, count - at);
        const Iq* from = in + at;
        int w = 0;
        for (HalfBand& stage : halfBands_) {
            n = stage.run(from, n, work_[w].data());
            from = work_[w].data();
            // The two work buffers take turns, so a stage does not write over the samples it is
            // reading.
            w ^= 1;
        }
        if (tapsPerPhase_ > 0) {
            written += resample(from, n, out + written);
        } else {
            std::copy(from, from + n, out + written);
            written += n;
        }
    }
    return written;
}

} // namespace radio
