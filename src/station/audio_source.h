#pragma once
// Audio as the host hears it before it reaches the card: mono samples, nominally in [-1, 1]
// (1 is full scale), at the source's own rate. Files, standard input, the demo signal, live
// capture and the page's audio all deliver it; the receiver (station/receiver_feed.h), or with
// --receiver off the card feed (host/audio/resampler.h), turns it into the card's samples.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace station {

// The rates, in hertz, of the audio that can be read: of raw samples (--input-rate) and of
// files alike. Below them a header is damaged rather than the audio slow.
constexpr uint32_t kLowestInputRateHz = 1000;
constexpr uint32_t kHighestInputRateHz = 384000;

class AudioSource {
public:
    virtual ~AudioSource() = default;

    // Samples per second; files, standard input and capture have integer rates.
    virtual double rateHz() const = 0;

    // Fills up to count samples in order and returns how many were written. Fewer than count
    // means the input has ended. Live sources block until the samples are there. Throws
    // InputError when the input fails (a corrupt file, a lost device).
    virtual size_t read(float* samples, size_t count) = 0;

    // Samples a read can deliver now, without waiting for live audio: what a live source holds,
    // SIZE_MAX for files and generated signals, which never wait. Readers ask for more than
    // they need only up to this, so a source that says nothing is taken as live.
    virtual size_t availableNow() const { return 0; }
};

// One level as the card's 8-bit unsigned ADC gives it: clamp(round(128 + 128 * x), 0, 255),
// halves rounding up. An 8-bit file's level (byte - 128) / 128 comes back as the same byte.
inline uint8_t toCardSample(double x)
{
    double level = 128.0 + 128.0 * x;
    level = level > 0.0 ? level : 0.0; // also NaN
    level = level < 255.0 ? level : 255.0;
    return static_cast<uint8_t>(static_cast<int>(level + 0.5)); // level >= 0: truncation floors
}

} // namespace station
