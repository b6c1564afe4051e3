/*
 * Turns a byte stream into float samples, looping over short reads until the request is filled or
 * the input ends, and carrying a split sample's first byte into the next call.
 */
#include "host/stdin_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/input_error.h"

namespace host {

StdinReader::StdinReader(int fd, uint32_t rateHz) : fd_(fd), rateHz_(rateHz)
{
    if (rateHz == 0)
        throw InputError("bad --input-rate 0: give the rate of the samples on standard input in "
                         "Hz, such as 48000");
}

size_t StdinReader::read(float* samples, size_t count)
{
    const size_t wanted = 2 * count;
    bytes_.resize(wanted);
    size_t have = held_;
    while (have < wanted && !ended_) {
        const ssize_t got = ::read(fd_, bytes_.data() + have, wanted - have);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw InputError(std::string("cannot read standard input: ") + std::strerror(errno));
        }
        if (got == 0)
            ended_ = true;
        have += static_cast<size_t>(got);
    }
    const size_t n = have / 2;
    for (size_t i = 0; i < n; ++i) {
        // Low byte first: 0x00 0x80 gives 0x8000, which is -32768 as signed, hence -1.0.
        const auto word = static_cast<uint16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8));
        samples[i] = static_cast<float>(static_cast<int16_t>(word)) / 32768.0f;
    }
    // With 5 bytes, two samples come out and the fifth byte moves to the front, where the next
    // read appends to it.
    held_ = have % 2;
    if (held_ != 0)
        bytes_[0] = bytes_[have - 1];
    if (ended_)
        held_ = 0;
    return n;
}

} // namespace host
