/*
 * Feeds the card with receiver output: read() finds the signal rows on the screen, aims the
 * receiver at their centre frequency, pushes source audio in until enough samples are ready, then
 * takes them out. The rate from setCardRate() enters that frequency, which comes out as 0 Hz until
 * it is set. One mutex guards the receiver, the rows and the rate, so that tuning calls and
 * status() can come from another thread while read() runs.
 */
#include "station/receiver_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "station/screen_map.h"
#include "station/whole_number.h"

namespace station {

namespace {
constexpr uint32_t kFrameSamples = 32;
// The most input read from the source at once, and the least.
constexpr size_t kLargestRead = 8192;
// Keeps the read loop moving: even when inputFor() asks for next to nothing, the source is asked
// for at least this much.
constexpr size_t kSmallestRead = 64;
} // namespace

SignalRows readSignalRows(const uint8_t* video, SignalRows last)
{
    using namespace screen_map;
    SignalRows rows = last;
    // The topmost marker decides; with none in the column, the last known row stays.
    for (uint32_t r = 0; r < kSpectrumRows; ++r) {
        if (glyphAt(video, {r, kSignalMarkerColumn}) == kSignalMarker) {
            rows.signalRow = r + kSignalRowBelowMarker;
            break;
        }
    }
    // A skip of 0 is refused because rowCentreHz() divides by it.
    if (const std::optional<uint32_t> skip = numberAt(video, kSkip); skip && *skip >= 1)
        rows.skip = *skip;
    return rows;
}

double rowCentreHz(const SignalRows& rows, double cardRateHz)
{
    // With divisor 22 the rate is about 45455 Hz; row 4 at skip 9 then gives 5 * 45455 / 288,
    // about 789 Hz.
    return (rows.signalRow + 1) * cardRateHz / (kFrameSamples * rows.skip);
}

ReceiverFeed::ReceiverFeed(std::unique_ptr<AudioSource> source,
                           const radio::ReceiverSettings& settings, const uint8_t* video)
    : source_(std::move(source)), receiver_(source_->rateHz(), settings), video_(video)
{
}

void ReceiverFeed::setCardRate(uint32_t divisor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cardRateHz_ = 1000000.0 / std::max<uint32_t>(divisor, 1);
    receiver_.setCardRateHz(cardRateHz_);
}

size_t ReceiverFeed::read(uint8_t* samples, size_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    rows_ = readSignalRows(video_, rows_);
    receiver_.setTargetHz(rowCentreHz(rows_, cardRateHz_));
    while (receiver_.available() < count && !ended_) {
        const size_t wanted = std::clamp(receiver_.inputFor(count - receiver_.available()),
                                         kSmallestRead, kLargestRead);
        input_.resize(wanted);
        // The source may block, so the lock is released for jump(), status() and the others.
        // input_ is used unlocked here, which relies on a single thread calling read().
        lock.unlock();
        const size_t got = source_->read(input_.data(), wanted);
        lock.lock();
        receiver_.push(input_.data(), got);
        // A short read marks the end of the input: end() is called once, and ended_ keeps later
        // calls from reading the source again.
        if (got < wanted) {
            ended_ = true;
            receiver_.end();
        }
    }
    return receiver_.produce(samples, count);
}

void ReceiverFeed::jump(int direction)
{
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_.jump(direction);
}

void ReceiverFeed::nudge(double hertz)
{
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_.nudge(hertz);
}

void ReceiverFeed::tuneTo(double hertz)
{
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_.tuneTo(hertz);
}

void ReceiverFeed::tuneAuto()
{
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_.tuneAuto();
}

radio::ReceiverStatus ReceiverFeed::status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return receiver_.status();
}

SignalRows ReceiverFeed::rows() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
}

std::string receiverLine(const radio::ReceiverStatus& status, const SignalRows& rows)
{
    char filter[24];
    if (status.filterHz > 0.0)
        std::snprintf(filter, sizeof filter, "%s Hz", wholeNumber(status.filterHz).c_str());
    else
        std::snprintf(filter, sizeof filter, "off");
    char speed[16];
    if (status.wpm > 0.0)
        std::snprintf(speed, sizeof speed, "%s WPM", wholeNumber(status.wpm).c_str());
    else
        std::snprintf(speed, sizeof speed, "-- WPM");
    char line[160];
    if (status.squelched)
        std::snprintf(line, sizeof line, "rx: searching for a keyed carrier   filter %s", filter);
    else
        std::snprintf(line, sizeof line, "rx: %s Hz > row %u (%s Hz)  filter %s  %s dB  %s",
                      wholeNumber(status.toneHz).c_str(), rows.signalRow,
                      wholeNumber(status.targetHz).c_str(), filter,
                      wholeNumber(status.gainDb, true).c_str(), speed);
    std::string text = line;
    // A weak signal the card hears regenerated, and how sure the estimate is.
    if (!status.squelched && status.regenerating)
        text += "  regen " + wholeNumber(status.regenDotSnrDb) + " dB";
    return text;
}

} // namespace station
