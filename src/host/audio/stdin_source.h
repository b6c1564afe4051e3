#pragma once
// Raw signed 16-bit little-endian mono samples from a file descriptor (standard input for
// `--input -`), at the rate the user gives (`--input-rate`, 48000 by default).

#include <cstdint>
#include <vector>

#include "station/audio_source.h"

namespace host {

class StdinReader final : public station::AudioSource {
public:
    // fd stays open and owned by the caller. A read that waits for the writer returns as at
    // the end of the input once interruptFd (a WaitInterrupt's, or -1) is readable. head holds
    // the stream's first bytes when they have been read from it already. Throws InputError for
    // a rate of 0.
    explicit StdinReader(int fd = 0, uint32_t rateHz = 48000, int interruptFd = -1,
                         std::vector<uint8_t> head = {});

    double rateHz() const override { return rateHz_; }
    // Blocks until count samples have come or the input has ended (a last odd byte is
    // dropped). Throws InputError when reading fails.
    size_t read(float* samples, size_t count) override;
    // The samples already read from the descriptor and not yet taken.
    size_t availableNow() const override { return (end_ - at_) / 2; }

private:
    void readMore();

    int fd_;
    double rateHz_;
    int interruptFd_;
    bool ended_ = false;
    // Bytes come from the descriptor in reads of up to a block, each taking whatever is there;
    // bytes_[at_, end_) are read and not yet taken.
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
    size_t end_ = 0;
};

} // namespace host
