/*
 * Brings audio from its source's rate to the card's and turns it into the card's 8-bit samples.
 * CardFeed::read() asks StreamResampler for float levels, applies the gain and converts each one.
 * The resampler either passes the source through or runs it through a soxr stream, whose surplus
 * output waits in ready_, with readyAt_ marking the first level not yet handed out. A change of
 * rate empties the old stream into ready_, so nothing already read is lost.
 */
#include "host/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "host/input_error.h"

namespace host {

namespace {

// The most input read from the source at once.
constexpr size_t kInputChunk = 4096;
// The divisor assumed when samples are read before any rate is set: time constant 234.
constexpr uint32_t kDefaultDivisor = 22;

soxr_t streamOf(void* stream)
{
    return static_cast<soxr_t>(stream);
}

std::string hertz(double rateHz)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f Hz", rateHz);
    return text;
}

} // namespace

StreamResampler::StreamResampler(AudioSource& source) : source_(source) {}

StreamResampler::~StreamResampler()
{
    if (stream_ != nullptr)
        soxr_delete(streamOf(stream_));
}

void StreamResampler::setCardRate(uint32_t divisor)
{
    if (divisor < 1 || divisor > 256)
        throw InputError("the card asked for time-constant divisor " + std::to_string(divisor) +
                         ", outside 1..256");
    // The same divisor again leaves the running stream alone; rateSet_ makes sure that the first
    // call still sets everything up.
    if (rateSet_ && divisor == divisor_)
        return;
    // Must come before the new rate takes effect: the old stream's remaining levels join ready_
    // and are played ahead of the new ones.
    drain();
    rateSet_ = true;
    divisor_ = divisor;

    const double inRate = source_.rateHz();
    const double outRate = cardRateHz(divisor);
    ratio_ = outRate / inRate;
    // When the source has exactly the card's whole-number rate no stream is made, and stream_
    // stays null after the drain.
    passThrough_ = inRate == std::floor(inRate) && inRate == cardIntegerRateHz(divisor);
    if (passThrough_)
        return;

    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t stream = soxr_create(inRate, outRate, 1, &error, &io, &quality, &runtime);
    if (stream == nullptr || error != nullptr) {
        if (stream != nullptr)
            soxr_delete(stream);
        throw InputError("cannot resample " + hertz(inRate) + " to the card's " + hertz(outRate) +
                         ": " + (error != nullptr ? error : "libsoxr refused") +
                         " (give the input's true rate)");
    }
    stream_ = stream;
}

// Everything the current stream holds comes out (its input ends here), and the stream goes.
void StreamResampler::drain()
{
    if (stream_ == nullptr)
        return;
    soxr_t stream = streamOf(stream_);
    for (;;) {
        const size_t old = ready_.size();
        ready_.resize(old + kInputChunk);
        size_t produced = 0;
        // A null input tells soxr that no more is coming; it is called until it produces nothing,
        // as one call may not empty it.
        soxr_process(stream, nullptr, 0, nullptr, ready_.data() + old, kInputChunk, &produced);
        ready_.resize(old + produced);
        if (produced == 0)
            break;
    }
    soxr_delete(stream);
    stream_ = nullptr;
}

// Reads the source until at least wanted levels are ready or the source has ended.
void StreamResampler::fill(size_t wanted)
{
    // Levels already handed out are dropped first, so that the size of ready_ below counts only
    // those still to come.
    if (readyAt_ > 0) {
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyAt_));
        readyAt_ = 0;
    }
    while (ready_.size() < wanted && !sourceEnded_) {
        const size_t missing = wanted - ready_.size();
        if (passThrough_) {
            const size_t old = ready_.size();
            ready_.resize(old + missing);
            const size_t got = source_.read(ready_.data() + old, missing);
            ready_.resize(old + got);
            sourceEnded_ = got < missing;
            continue;
        }
        // Ask for about the input these levels need, so a live source is not waited for
        // longer than necessary; the resampler's bursts are made up by the next rounds.
        const double needed = std::ceil(static_cast<double>(missing) / ratio_) + 1.0;
        // For 1000 missing levels at a ratio of 0.5 this asks for 2000 + 1 = 2001 inputs. The cap
        // of one chunk is harmless, since the loop goes round again.
        const size_t asked = static_cast<size_t>(std::min(needed, double{kInputChunk}));
        input_.resize(asked);
        const size_t got = source_.read(input_.data(), asked);
        sourceEnded_ = got < asked;
        soxr_t stream = streamOf(stream_);
        size_t taken = 0;
        // soxr may take only part of the input in one call, so the rest is offered again until all
        // of it is in.
        while (taken < got) {
            // The extra chunk leaves room for output that the stream held back from earlier input.
            const size_t room =
                static_cast<size_t>(std::ceil(static_cast<double>(got - taken) * ratio_)) +
                kInputChunk;
            const size_t old = ready_.size();
            ready_.resize(old + room);
            size_t consumed = 0;
            size_t produced = 0;
            soxr_process(stream, input_.data() + taken, got - taken, &consumed, ready_.data() + old,
                         room, &produced);
            ready_.resize(old + produced);
            taken += consumed;
        }
        // The last levels are still inside the stream when the source ends, and only draining
        // brings them out. The stream is gone afterwards, and sourceEnded_ keeps the loop from
        // using it again.
        if (sourceEnded_)
            drain();
    }
}

size_t StreamResampler::read(float* levels, size_t count)
{
    if (!rateSet_)
        setCardRate(kDefaultDivisor);
    // Levels left from before a change of rate have to go out first, so this short cut waits until
    // they are used up.
    if (passThrough_ && readyAt_ == ready_.size()) {
        // Nothing held back: straight from the source.
        const size_t got = sourceEnded_ ? 0 : source_.read(levels, count);
        sourceEnded_ = sourceEnded_ || got < count;
        return got;
    }
    fill(count);
    // fill() may leave more than count, which stays for the next call; fewer than count come back
    // only once the source has ended.
    const size_t n = std::min(count, ready_.size() - readyAt_);
    std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(readyAt_), n, levels);
    readyAt_ += n;
    return n;
}

// source_ has to be initialised before resampler_, which is built on the object it owns; the
// parameter itself is empty after the move.
CardFeed::CardFeed(std::unique_ptr<AudioSource> source, GainSetting gain)
    : source_(std::move(source)), resampler_(*source_), gain_(gain)
{
}

void CardFeed::setCardRate(uint32_t divisor)
{
    // The resampler goes first because it throws on a divisor out of range, and the gain then
    // keeps its old rate.
    resampler_.setCardRate(divisor);
    gain_.setRateHz(cardRateHz(divisor));
}

size_t CardFeed::read(uint8_t* samples, size_t count)
{
    levels_.resize(count);
    const size_t n = resampler_.read(levels_.data(), count);
    if (gain_.isUnity()) {
        for (size_t i = 0; i < n; ++i)
            samples[i] = toCardSample(levels_[i]);
    } else {
        for (size_t i = 0; i < n; ++i)
            samples[i] = toCardSample(gain_.apply(levels_[i]));
    }
    // Only the first n samples are written; the rest of the caller's buffer is left as it was.
    return n;
}

} // namespace host
