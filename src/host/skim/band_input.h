#pragma once
// The skimmer's input as I/Q blocks: a file (any format libsndfile reads; stereo I/Q with --iq,
// else its channels averaged into the in-phase part) or raw signed 16-bit little-endian samples
// on standard input (interleaved I and Q with --iq). With --lsb, I/Q's spectrum is turned back
// (Q negated) as it is read.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/cli/options.h"
#include "radio/iq.h"

namespace host {

class BandInput {
public:
    // Throws std::runtime_error with a one-line reason for an input it cannot read.
    explicit BandInput(const Options& options);
    ~BandInput();
    BandInput(const BandInput&) = delete;
    BandInput& operator=(const BandInput&) = delete;

    double rateHz() const { return rateHz_; }

    // Up to count samples; fewer at the end.
    size_t read(radio::Iq* out, size_t count);

private:
    bool iq_;
    bool lsb_;
    bool raw_ = false;
    SNDFILE* file_ = nullptr;
    double rateHz_ = 0.0;
    size_t channels_ = 1;
    std::vector<float> buffer_;
    std::vector<int16_t> raw16_;
};

} // namespace host
