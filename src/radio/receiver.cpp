#include "radio/receiver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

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
// A stronger carrier bounds the filter this long after the finder last listed it; one no more
// than kNeighbourSlackHz farther than the one held counts as seen again.
constexpr double kNeighbourHoldSeconds = 5.0;
constexpr double kNeighbourSlackHz = 15.0;
// A neighbour this much over the wanted station (in the finder's levels) is stronger.
constexpr double kStrongerNeighbourDb = 6.0;
// The squelch opens this long before the first key-down frame the finder saw.
constexpr double kSquelchLeadSeconds = 0.05;
// The card hears a pause this long after the held carrier's last key-down frame, unless the
// finder has seen it key again (it looks ahead by more than the longest gap in a text).
constexpr double kPauseAfterSeconds = 0.3;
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
    s.blanker = true;
    s.regen = settings.regen;
    return s;
}
} // namespace

Receiver::Receiver(double inputRateHz, const ReceiverSettings& settings)
    : squelchLeadSamples_(static_cast<uint64_t>(kSquelchLeadSeconds * inputRateHz)),
      pauseAfterSamples_(static_cast<uint64_t>(kPauseAfterSeconds * inputRateHz)),
      levelDelaySamples_(settings.level.automatic
                             ? static_cast<uint64_t>(LevelControl::kLookAheadSeconds * inputRateHz)
                             : 0),
      inputRateHz_(inputRateHz), settings_(settings), fixedToneHz_(settings.toneHz),
      hum_(inputRateHz), finder_(inputRateHz, kLowestToneHz, kHighestToneHz),
      down_(inputRateHz, basebandFactor(inputRateHz)),
      chain_(down_.outputRateHz(), chainSettings(settings), FilterShape::SharpNearNeighbour),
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
    while (count > 0) {
        const size_t piece = std::min(count, HumCanceller::kPieceSamples);
        pushClean(hum_.process(in, piece), piece);
        in += piece;
        count -= piece;
    }
}

void Receiver::pushClean(const float* in, size_t count)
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
    const auto tail = static_cast<size_t>(chain_.endSilenceSeconds() * inputRateHz_);
    std::vector<float> silence(tail + 2 * down_.factor(), 0.0f);
    runSignalPath(silence.data(), silence.size());
}

void Receiver::runSignalPath(const float* in, size_t count)
{
    // The squelch opens a little before the held carrier's first key-down frame leaves the
    // level control (which holds its look-ahead back), and the card hears a pause from a while
    // after its last one: split the run there.
    uint64_t pausesAt = std::numeric_limits<uint64_t>::max();
    if (settings_.tune == TuneMode::Auto && finder_.locked()) {
        const uint64_t opensAt =
            (finder_.keyedSince() > squelchLeadSamples_ ? finder_.keyedSince() - squelchLeadSamples_
                                                        : 0) +
            levelDelaySamples_;
        pausesAt = finder_.keyedUntil() + levelDelaySamples_ + pauseAfterSamples_;
        for (const uint64_t at : {std::min(opensAt, pausesAt), std::max(opensAt, pausesAt)}) {
            if (pathPosition_ < at && pathPosition_ + count > at) {
                const auto first = static_cast<size_t>(at - pathPosition_);
                runSignalPath(in, first);
                in += first;
                count -= first;
            }
        }
    }
    const double tone = toneForPath();
    // A jump to another station: its level is measured afresh.
    if (std::abs(tone - down_.toneHz()) > kNewStationHz)
        chain_.forgetSignal();
    chain_.retune(tone - down_.toneHz());
    down_.setToneHz(tone);
    chain_.setImageHz(-2.0 * tone);
    baseband_.resize(count / down_.factor() + 2);
    const size_t n = down_.process(in, count, baseband_.data());
    const bool squelched = settings_.tune == TuneMode::Auto &&
                           (!finder_.locked() || pathPosition_ + squelchLeadSamples_ <
                                                     finder_.keyedSince() + levelDelaySamples_);
    // What the finder has seen ahead of the path shows when the carrier stops keying (a
    // receiver's AGC lifts the noise then, which the card would read as dots): the card hears
    // silence from kPauseAfterSeconds after its last key-down frame until the look-ahead before
    // its next one.
    chain_.setPaused(!squelched && pathPosition_ >= pausesAt);
    pathPosition_ += count;
    updateNeighbour();
    chain_.process(baseband_.data(), n, squelched, widthBounds());
}

// What bounds the automatic width besides the speed: the carrier's power over the noise's
// density from the finder when it holds the carrier the signal path hears (the level
// control's key-up samples hold the key edges too, which fast keying makes many of), and the
// nearest other carrier; and its offset when it is stronger than the wanted station, for the
// filter to take its key edges' splash off (through a third of its distance the splash is
// about 0.08 of its amplitude: an equal neighbour's is under the noise of a +10 dB signal, and
// the four poles read a weak signal better).
WidthBounds Receiver::widthBounds() const
{
    WidthBounds bounds;
    if (finder_.locked() && std::abs(finder_.toneHz() - down_.toneHz()) < kSameCarrierHz)
        bounds.carrierOverDensityHz = finder_.carrierOverDensityHz();
    bounds.neighbourHz = neighbourHz_;
    if (neighbourStronger_)
        bounds.neighbourOffsetHz = neighbourOffsetHz_;
    return bounds;
}

// The nearest other keyed carrier the finder lists, in every mode (with automatic tuning
// around the carrier it holds, else around the tone the path hears). The list comes from one
// analysis and a carrier can miss one now and then: a stronger one is held a while after it was
// last seen, and only a nearer one or none for that long changes it (a weaker one bounds the
// width only while listed: what the finder lists beside a held carrier for a moment, a coding
// artefact, would keep the filter narrow as a station starts). While the finder searches there
// is no carrier to be beside.
void Receiver::updateNeighbour()
{
    const double tone =
        settings_.tune == TuneMode::Auto && finder_.locked() ? finder_.toneHz() : down_.toneHz();
    double nearest = 0.0;
    double offset = 0.0;
    double nearestDb = 0.0;
    // The wanted station's level: as listed, or as held; unknown (a station that masks it
    // in the finder's spectrum, or it does not key): the other one is taken as stronger.
    std::optional<double> wantedDb;
    if (settings_.tune == TuneMode::Auto && finder_.locked())
        wantedDb = finder_.snrDb();
    static const std::vector<Carrier> kNone;
    const bool searching = settings_.tune == TuneMode::Auto && !finder_.locked();
    for (const Carrier& c : searching ? kNone : finder_.carriers()) {
        const double distance = std::abs(c.frequencyHz - tone);
        if (distance <= kSameCarrierHz) {
            wantedDb = std::max(wantedDb.value_or(c.snrDb), c.snrDb);
        } else if (nearest == 0.0 || distance < nearest) {
            nearest = distance;
            offset = c.frequencyHz - tone;
            nearestDb = c.snrDb;
        }
    }
    const auto hold =
        neighbourStronger_ ? static_cast<uint64_t>(kNeighbourHoldSeconds * inputRateHz_) : 0;
    const bool stale = pathPosition_ > neighbourSeenAt_ + hold;
    if (nearest > 0.0 &&
        (neighbourHz_ == 0.0 || nearest < neighbourHz_ + kNeighbourSlackHz || stale)) {
        neighbourHz_ = nearest;
        neighbourOffsetHz_ = offset;
        neighbourStronger_ = !wantedDb || nearestDb > *wantedDb + kStrongerNeighbourDb;
        neighbourSeenAt_ = pathPosition_;
    } else if (nearest == 0.0 && stale) {
        neighbourHz_ = 0.0;
        neighbourOffsetHz_ = 0.0;
        neighbourStronger_ = false;
    }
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
    tuneTo(toneForPath() + hertz);
}

void Receiver::tuneTo(double hertz)
{
    fixedToneHz_ = hertz;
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
    s.regenerating = chain_.regenerating();
    s.regenDotSnrDb = chain_.regenDotSnrDb();
    return s;
}

} // namespace radio
