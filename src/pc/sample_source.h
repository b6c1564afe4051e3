#pragma once
// What the card's ADC hears: a stream of 8-bit unsigned samples (silence 128) at the rate the card
// runs at. The emulated card pulls samples from it; the host provides files, stdin, the demo
// signal and live capture behind it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class SampleSource {
public:
    virtual ~SampleSource() = default;

    // The card now samples at 1000000 / divisor samples per second (divisor = 256 - time constant,
    // 1..256). Called before the first read and whenever the time constant changes.
    virtual void setCardRate(uint32_t divisor) = 0;

    // Fills up to count samples in order and returns how many were written. Fewer than count means
    // the input has ended (no sample will ever follow); in real time a source may block until
    // its samples are there.
    virtual size_t read(uint8_t* samples, size_t count) = 0;
};

// Samples held in memory, delivered once in order, whatever the rate. For tests.
class MemorySource final : public SampleSource {
public:
    explicit MemorySource(std::vector<uint8_t> samples) : samples_(std::move(samples)) {}
    void setCardRate(uint32_t divisor) override { lastDivisor_ = divisor; }
    size_t read(uint8_t* samples, size_t count) override
    {
        const size_t n = std::min(count, samples_.size() - position_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_), n, samples);
        position_ += n;
        return n;
    }
    uint32_t lastDivisor() const { return lastDivisor_; }
    size_t position() const { return position_; }

private:
    std::vector<uint8_t> samples_;
    size_t position_ = 0;
    uint32_t lastDivisor_ = 0;
};

} // namespace pc
