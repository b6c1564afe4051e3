#pragma once
// Raw signed 16-bit little-endian mono samples from a file descriptor (standard input for
// `--input -`), at the rate the user gives (`--input-rate`, 48000 by default).

#include <cstdint>
#include <vector>

#include "host/audio_source.h"

namespace host {

class StdinReader final : public AudioSource {
public:
    // fd stays open and owned by the caller. Throws InputError for a rate of 0.
    explicit StdinReader(int fd = 0, uint32_t rateHz = 48000);

    double rateHz() const override { return rateHz_; }
    // Blocks until count samples have come or the input has ended (a last odd byte is
    // dropped). Throws InputError when reading fails.
    size_t read(float* samples, size_t count) override;

private:
    int fd_;
    double rateHz_;
    bool ended_ = false;
    std::vector<uint8_t> bytes_;
    size_t held_ = 0; // bytes of bytes_ read but not yet turned into samples (0 or 1)
};

} // namespace host
