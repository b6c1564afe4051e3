#include "host/audio/stdin_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "host/audio/input_error.h"
#include "host/audio/wait_interrupt.h"

namespace host {

namespace {
// The most read from the descriptor at once.
constexpr size_t kBlockBytes = 1 << 16;
} // namespace

StdinReader::StdinReader(int fd, uint32_t rateHz, int interruptFd, std::vector<uint8_t> head)
    : fd_(fd), rateHz_(rateHz), interruptFd_(interruptFd), bytes_(std::move(head)),
      end_(bytes_.size())
{
    bytes_.resize(std::max(bytes_.size(), kBlockBytes));
    if (rateHz == 0)
        throw InputError("bad --input-rate 0: give the rate of the samples on standard input in "
                         "Hz, such as 48000");
}

// One read of whatever the descriptor has, up to a block, behind the bytes not yet taken (at
// most the first byte of a sample).
void StdinReader::readMore()
{
    const size_t held = end_ - at_;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), held, bytes_.begin());
    at_ = 0;
    end_ = held;
    for (;;) {
        if (!waitReadable(fd_, interruptFd_)) {
            ended_ = true;
            return;
        }
        const ssize_t got = ::read(fd_, bytes_.data() + end_, bytes_.size() - end_);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue; // back to the wait, which sees an interrupt
            throw InputError(std::string("cannot read standard input: ") + std::strerror(errno));
        }
        if (got == 0)
            ended_ = true;
        end_ += static_cast<size_t>(got);
        return;
    }
}

size_t StdinReader::read(float* samples, size_t count)
{
    size_t n = 0;
    while (n < count) {
        if (availableNow() == 0) {
            if (ended_)
                break;
            readMore();
            continue;
        }
        const size_t take = std::min(count - n, availableNow());
        const uint8_t* bytes = bytes_.data() + at_;
        for (size_t i = 0; i < take; ++i) {
            const auto word = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            samples[n + i] = static_cast<float>(static_cast<int16_t>(word)) / 32768.0f;
        }
        at_ += 2 * take;
        n += take;
    }
    return n;
}

} // namespace host
