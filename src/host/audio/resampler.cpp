#include "host/audio/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "host/audio/card_samples.h"
#include "host/audio/input_error.h"

namespace host {

namespace {

// The most input read from the source at once, the output that one round of resampling aims
// at, and the room given beyond a round's share for the filter's bursts.
constexpr size_t kInputChunk = 16384;
constexpr size_t kOutputChunk = 8192;
constexpr size_t kOutputSlack = 4096;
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

StreamResampler::StreamResampler(station::AudioSource& source)
    : source_(source), input_(kInputChunk)
{
}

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
    if (rateSet_ && divisor == divisor_)
        return;
    drain();
    rateSet_ = true;
    divisor_ = divisor;

    const double inRate = source_.rateHz();
    const double outRate = cardRateHz(divisor);
    ratio_ = outRate / inRate;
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

// Room for count more levels after the ready ones. The ready levels move to the front when
// the room behind them runs short, and the buffer grows only when that is not enough.
float* StreamResampler::roomFor(size_t count)
{
    if (readyAt_ == readyEnd_) {
        readyAt_ = 0;
        readyEnd_ = 0;
    } else if (readyAt_ > 0 && ready_.size() - readyEnd_ < count) {
        std::copy(ready_.begin() + static_cast<std::ptrdiff_t>(readyAt_),
                  ready_.begin() + static_cast<std::ptrdiff_t>(readyEnd_), ready_.begin());
        readyEnd_ -= readyAt_;
        readyAt_ = 0;
    }
    if (ready_.size() - readyEnd_ < count)
        ready_.resize(readyEnd_ + count);
    return ready_.data() + readyEnd_;
}

// Everything the current stream holds comes out (its input ends here), and the stream goes.
void StreamResampler::drain()
{
    if (stream_ == nullptr)
        return;
    soxr_t stream = streamOf(stream_);
    for (;;) {
        float* out = roomFor(kOutputChunk);
        size_t produced = 0;
        soxr_process(stream, nullptr, 0, nullptr, out, kOutputChunk, &produced);
        readyEnd_ += produced;
        if (produced == 0)
            break;
    }
    soxr_delete(stream);
    stream_ = nullptr;
}

// Reads the source until at least wanted levels are ready or the source has ended.
void StreamResampler::fill(size_t wanted)
{
    while (readyEnd_ - readyAt_ < wanted && !sourceEnded_) {
        const size_t missing = wanted - (readyEnd_ - readyAt_);
        if (passThrough_) {
            const size_t got = source_.read(roomFor(missing), missing);
            readyEnd_ += got;
            sourceEnded_ = got < missing;
            continue;
        }
        // At least the input these levels need, so that a live source is not waited for longer
        // than necessary (the resampler's bursts are made up by the next rounds), and as much
        // more as the source has at hand, up to a chunk: libsoxr then runs on long stretches.
        const double needed = std::ceil(static_cast<double>(missing) / ratio_) + 1.0;
        const size_t chunk = std::clamp<size_t>(
            static_cast<size_t>(static_cast<double>(kOutputChunk) / ratio_), 1, kInputChunk);
        const size_t asked = std::max(static_cast<size_t>(std::min(needed, double{kInputChunk})),
                                      std::min(source_.availableNow(), chunk));
        const size_t got = source_.read(input_.data(), asked);
        sourceEnded_ = got < asked;
        soxr_t stream = streamOf(stream_);
        size_t taken = 0;
        while (taken < got) {
            const size_t room =
                static_cast<size_t>(std::ceil(static_cast<double>(got - taken) * ratio_)) +
                kOutputSlack;
            size_t consumed = 0;
            size_t produced = 0;
            soxr_process(stream, input_.data() + taken, got - taken, &consumed, roomFor(room), room,
                         &produced);
            readyEnd_ += produced;
            taken += consumed;
        }
        if (sourceEnded_)
            drain();
    }
}

std::span<const float> StreamResampler::next(size_t count)
{
    if (!rateSet_)
        setCardRate(kDefaultDivisor);
    fill(count);
    const size_t n = std::min(count, readyEnd_ - readyAt_);
    const float* levels = ready_.data() + readyAt_;
    readyAt_ += n;
    return {levels, n};
}

size_t StreamResampler::read(float* levels, size_t count)
{
    const std::span<const float> ready = next(count);
    std::copy(ready.begin(), ready.end(), levels);
    return ready.size();
}

CardFeed::CardFeed(std::unique_ptr<station::AudioSource> source, GainSetting gain)
    : source_(std::move(source)), resampler_(*source_), gain_(gain)
{
}

void CardFeed::setCardRate(uint32_t divisor)
{
    resampler_.setCardRate(divisor);
    gain_.setRateHz(cardRateHz(divisor));
}

size_t CardFeed::read(uint8_t* samples, size_t count)
{
    const std::span<const float> levels = resampler_.next(count);
    if (gain_.isUnity()) {
        toCardSamples(levels.data(), levels.size(), samples);
    } else {
        for (size_t i = 0; i < levels.size(); ++i)
            samples[i] = station::toCardSample(gain_.apply(levels[i]));
    }
    return levels.size();
}

} // namespace host
