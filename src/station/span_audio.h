#pragma once
// I/Q as the single-channel receiver reads it: a span of an SDR's I/Q around the dial, one part of
// it brought down to real audio (radio/span_tuner.h), at the tuner's audio rate.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "radio/iq.h"
#include "radio/span_tuner.h"
#include "station/audio_source.h"

namespace station {

// A span of I/Q as the host reads it: from an SDR, or raw I/Q on standard input, decimated.
class IqSource {
public:
    virtual ~IqSource() = default;
    virtual double rateHz() const = 0;
    // Up to count samples; fewer means the input has ended. Live sources block until they are
    // there. Throws InputError when the input fails.
    virtual size_t read(radio::Iq* out, size_t count) = 0;
    // Samples lost before they were read (the device overflowed, or was read too late); read
    // from any thread.
    virtual uint64_t dropped() const { return 0; }
};

class SpanAudio final : public AudioSource {
public:
    // automatic: the span's strongest keyed carrier; else the one at offsetHz from the dial.
    // live: the source comes as it happens (the audio cannot wait long for the first carrier).
    SpanAudio(std::unique_ptr<IqSource> source, bool automatic, double offsetHz, bool live);

    double rateHz() const override { return tuner_.audioRateHz(); }
    size_t read(float* samples, size_t count) override;
    size_t availableNow() const override { return audio_.size() - audioAt_; }

    // From any thread: the span's offset (Hz from the dial) of a frequency of the audio last
    // read, and the source's dropped samples.
    double spanOffsetHz(double audioHz) const
    {
        return audioHz - radio::SpanTuner::kCarrierAudioHz + offsetHz_.load();
    }
    uint64_t dropped() const { return source_->dropped(); }

private:
    std::unique_ptr<IqSource> source_;
    radio::SpanTuner tuner_;
    std::atomic<double> offsetHz_;
    bool ended_ = false;
    std::vector<radio::Iq> span_;
    std::vector<float> audio_; // audio_[audioAt_, end) not yet read
    size_t audioAt_ = 0;
};

} // namespace station
