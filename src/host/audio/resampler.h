#pragma once
// Audio at the source's rate turned into the card's samples at the card's exact rate,
// 1000000 / divisor samples per second (a fraction such as 45454.54...), through libsoxr.
//
// When the source's integer rate is the card's integer rate (1000000 / divisor truncated, the
// rate the DSP reports, such as 45454 or 22222), samples pass through one for one, untouched.
// When the card's rate changes, the stream in use is drained first (every input sample it took
// comes out at the old rate) and a new one starts with the next input sample, so no stretch of
// audio is lost or repeated; only the filter's own edge at the join is heard.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/audio/gain.h"
#include "pc/sample_source.h"
#include "station/audio_source.h"

namespace host {

// The card's rate for a time-constant divisor (256 - time constant, 1..256).
inline double cardRateHz(uint32_t divisor)
{
    return 1000000.0 / divisor;
}
// The integer rate the DSP reports for it.
inline uint32_t cardIntegerRateHz(uint32_t divisor)
{
    return 1000000u / divisor;
}

// Levels (in [-1, 1], before the gain) at the output rate.
class StreamResampler {
public:
    // The source stays owned by the caller and must outlive the resampler.
    explicit StreamResampler(station::AudioSource& source);
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    // Output at 1000000 / divisor samples per second. Throws InputError for a divisor outside
    // 1..256 or a ratio libsoxr refuses.
    void setCardRate(uint32_t divisor);
    // Fills up to count levels; fewer means the source has ended and everything is out.
    size_t read(float* levels, size_t count);
    // The same levels as read() without a copy: valid until the next call of either.
    std::span<const float> next(size_t count);

    bool passThrough() const { return passThrough_; }
    // Passing through with nothing held back: the source's next sample is the next one out.
    bool holdsNothing() const { return rateSet_ && passThrough_ && readyAt_ == readyEnd_; }

private:
    void fill(size_t wanted);
    void drain();
    float* roomFor(size_t count);

    station::AudioSource& source_;
    void* stream_ = nullptr; // soxr_t, kept out of this header
    bool passThrough_ = false;
    bool rateSet_ = false;
    uint32_t divisor_ = 0;
    double ratio_ = 1.0; // output samples per input sample
    bool sourceEnded_ = false;
    std::vector<float> input_;
    // Levels at the output rate not yet read are ready_[readyAt_, readyEnd_); the vector only
    // grows, so no call pays for clearing memory it is about to overwrite.
    std::vector<float> ready_;
    size_t readyAt_ = 0;
    size_t readyEnd_ = 0;
};

// The card's ADC input: a source's audio resampled to the card's rate, through the gain and
// the 8-bit conversion clamp(round(128 + 128 * x), 0, 255). Silence is 128.
class CardFeed : public pc::SampleSource {
public:
    CardFeed(std::unique_ptr<station::AudioSource> source, GainSetting gain = {});

    // Throws InputError as StreamResampler::setCardRate does.
    void setCardRate(uint32_t divisor) override;
    // Blocks while a live source waits for its samples. Throws InputError when the source fails.
    size_t read(uint8_t* samples, size_t count) override;

    const station::AudioSource& source() const { return *source_; }
    bool passThrough() const { return resampler_.passThrough(); }

protected:
    station::AudioSource& feedSource() { return *source_; }
    // The source's samples may go to the card as they are: passed through, at unity gain.
    bool unchanged() const { return resampler_.holdsNothing() && gain_.isUnity(); }

private:
    std::unique_ptr<station::AudioSource> source_;
    StreamResampler resampler_;
    GainStage gain_;
};

} // namespace host
