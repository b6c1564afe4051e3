#include "radio/receiver.h"

#include <algorithm>
#include <cmath>

namespace radio {

namespace {
// The finder searches from here up to kHighestToneHz or just below half the input's rate.
constexpr double kLowestToneHz = 200.0;
constexpr double kHighestToneHz = 3000.0;
// The rate after the first decimation: a few kilohertz, an integer factor below the input's.
constexpr double kBasebandRateHz = 1500.0;
// The narrowest automatic filter.
constexpr double kNarrowestFilterHz = 25.0;
constexpr double kSameCarrierHz = 40.0; // a carrier this close is the one held
// The squelch opens this long before the first key-down frame the finder saw.
constexpr double kSquelchLeadSeconds = 0.05;
// A change of tone this large is another station.
constexpr double kNewStationHz = 30.0;
// The delay ring holds the look-ahead and at least this much more.
constexpr size_t kDelayPieceSamples = 4096;

size_t powerOfTwoAbove(size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

uint32_t basebandFactor(double rateHz)
{
    return std::max<uint32_t>(1, static_cast<uint32_t>(rateHz / kBasebandRateHz));
}

BasebandSettings chainSettings(const ReceiverSettings& settings)
{
    BasebandSettings s;
    s.filterAuto = settings.filterAuto;
    s.filterHz = settings.filterHz;
    s.narrowestHz = kNarrowestFilterHz;
    s.level = settings.level;
    return s;
}
} // namespace

Receiver::Receiver(double inputRateHz, const ReceiverSettings& settings)
    : squelchLeadSamples_(static_cast<uint64_t>(kSquelchLeadSeconds * inputRateHz)),
      levelDelaySamples_(settings.level.automatic
                             ? static_cast<uint64_t>(LevelControl::kLookAheadSeconds * inputRateHz)
                             : 0),
      inputRateHz_(inputRateHz), settings_(settings), fixedToneHz_(settings.toneHz),
      finder_(inputRateHz, kLowestToneHz, kHighestToneHz),
      down_(inputRateHz, basebandFactor(inputRateHz)),
      chain_(down_.outputRateHz(), chainSettings(settings)),
      lookAhead_(settings.tune == TuneMode::Auto
                     ? static_cast<size_t>(settings.lookAheadSeconds * inputRateHz)
                     : 0)
{
    if (lookAhead_ > 0)
        delay_.assign(powerOfTwoAbove(lookAhead_ + kDelayPieceSamples), 0.0f);
}

double Receiver::lookAheadSeconds() const
{
    return static_cast<double>(lookAhead_) / inputRateHz_;
}

void Receiver::setCardRateHz(double rateHz)
{
    if (rateHz == cardRateHz_)
        return;
    cardRateHz_ = rateHz;
    chain_.setCardRateHz(rateHz);
}

void Receiver::setTargetHz(double targetHz)
{
    if (targetHz == targetHz_)
        return;
    targetHz_ = targetHz;
    chain_.setTargetHz(targetHz);
}

double Receiver::toneForPath() const
{
    switch (settings_.tune) {
    case TuneMode::Auto:
        return finder_.toneHz();
    case TuneMode::Fixed:
        return fixedToneHz_;
    case TuneMode::Off:
        break;
    }
    return targetHz_;
}

void Receiver::push(const float* in, size_t count)
{
    // The finder runs in every mode, so the operator can jump to a carrier it has seen.
    finder_.process(in, count);
    if (lookAhead_ == 0) {
        runSignalPath(in, count);
        return;
    }
    // Through the delay ring in pieces that fit beside the look-ahead it holds.
    while (count > 0) {
        const size_t piece = std::min(count, delay_.size() - lookAhead_);
        const size_t first = std::min(piece, delay_.size() - delayIn_);
        std::copy_n(in, first, delay_.begin() + static_cast<std::ptrdiff_t>(delayIn_));
        std::copy_n(in + first, piece - first, delay_.begin());
        delayIn_ = (delayIn_ + piece) & (delay_.size() - 1);
        delayHeld_ += piece;
        in += piece;
        count -= piece;
        if (delayHeld_ > lookAhead_)
            runDelayed(delayHeld_ - lookAhead_);
    }
}

// The oldest count samples of the delay ring through the signal path, in at most two runs.
void Receiver::runDelayed(size_t count)
{
    const size_t first = std::min(count, delay_.size() - delayAt_);
    runSignalPath(delay_.data() + delayAt_, first);
    if (count > first)
        runSignalPath(delay_.data(), count - first);
    delayAt_ = (delayAt_ + count) & (delay_.size() - 1);
    delayHeld_ -= count;
}

void Receiver::end()
{
    // What the look-ahead holds comes out.
    if (delayHeld_ > 0)
        runDelayed(delayHeld_);
    // Then silence enough for what the level control and the filter still hold, and for the
    // last interpolation.
    const auto tail = static_cast<size_t>(kEndSilenceSeconds * inputRateHz_);
    std::vector<float> silence(tail + 2 * down_.factor(), 0.0f);
    runSignalPath(silence.data(), silence.size());
}

void Receiver::runSignalPath(const float* in, size_t count)
{
    // The squelch opens a little before the held carrier's first key-down frame leaves the
    // level control (which holds its look-ahead back): split the run there.
    if (settings_.tune == TuneMode::Auto && finder_.locked()) {
        const uint64_t opensAt =
            (finder_.keyedSince() > squelchLeadSamples_ ? finder_.keyedSince() - squelchLeadSamples_
                                                        : 0) +
            levelDelaySamples_;
        if (pathPosition_ < opensAt && pathPosition_ + count > opensAt) {
            const auto first = static_cast<size_t>(opensAt - pathPosition_);
            runSignalPath(in, first);
            in += first;
            count -= first;
        }
    }
    const double tone = toneForPath();
    // A jump to another station: its level is measured afresh.
    if (std::abs(tone - down_.toneHz()) > kNewStationHz)
        chain_.forgetSignal();
    down_.setToneHz(tone);
    baseband_.resize(count / down_.factor() + 2);
    const size_t n = down_.process(in, count, baseband_.data());
    const bool squelched = settings_.tune == TuneMode::Auto &&
                           (!finder_.locked() || pathPosition_ + squelchLeadSamples_ <
                                                     finder_.keyedSince() + levelDelaySamples_);
    pathPosition_ += count;
    chain_.process(baseband_.data(), n, squelched, widthBounds());
}

// What bounds the automatic width besides the speed: the carrier's power over the noise's
// density from the finder when it holds the carrier the signal path hears (the level
// control's key-up samples hold the key edges too, which fast keying makes many of), and the
// nearest other carrier the finder knows.
WidthBounds Receiver::widthBounds() const
{
    WidthBounds bounds;
    if (finder_.locked() && std::abs(finder_.toneHz() - down_.toneHz()) < kSameCarrierHz)
        bounds.carrierOverDensityHz = finder_.carrierOverDensityHz();
    if (settings_.tune == TuneMode::Auto && finder_.locked()) {
        const double tone = finder_.toneHz();
        for (const Carrier& c : finder_.carriers()) {
            const double distance = std::abs(c.frequencyHz - tone);
            if (distance > kSameCarrierHz &&
                (bounds.neighbourHz == 0.0 || distance < bounds.neighbourHz))
                bounds.neighbourHz = distance;
        }
    }
    return bounds;
}

size_t Receiver::produce(uint8_t* out, size_t count)
{
    return chain_.produce(out, count);
}

size_t Receiver::inputFor(size_t cardSamples) const
{
    if (cardRateHz_ <= 0.0)
        return 0;
    const double seconds = static_cast<double>(cardSamples) / cardRateHz_;
    return static_cast<size_t>(std::ceil(seconds * inputRateHz_)) + 2 * down_.factor();
}

void Receiver::jump(int direction)
{
    if (settings_.tune != TuneMode::Auto && !finder_.locked())
        return;
    settings_.tune = TuneMode::Auto;
    finder_.jump(direction);
}

void Receiver::nudge(double hertz)
{
    fixedToneHz_ = toneForPath() + hertz;
    settings_.tune = TuneMode::Fixed;
}

ReceiverStatus Receiver::status() const
{
    ReceiverStatus s{};
    s.squelched = chain_.squelched();
    s.toneHz = down_.toneHz();
    s.targetHz = targetHz_;
    s.filterHz = chain_.filterPassesAll() ? 0.0 : chain_.filterHz();
    s.gainDb = chain_.gainDb();
    s.wpm = chain_.wpm();
    s.timing = chain_.timing();
    s.snrDb = finder_.snrDb();
    return s;
}

} // namespace radio
