#include "host/audio/pipe_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/audio/input_error.h"
#include "host/audio/wait_interrupt.h"

namespace host {

namespace {

// The most read from the descriptor at once.
constexpr size_t kReadBytes = size_t{1} << 16;

bool startsWith(const std::vector<uint8_t>& bytes, size_t at, const char* text)
{
    const size_t n = std::strlen(text);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, text, n) == 0;
}

// The length in bytes of the MPEG audio frame whose 4-byte header is at h, or 0 when h is not
// a frame header (no sync, a reserved version, layer, rate or bit rate, or free format, which
// says nothing of the next frame).
size_t mpegFrameBytes(const uint8_t* h)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const unsigned version = (h[1] >> 3) & 3u; // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const unsigned layer = (h[1] >> 1) & 3u;   // 3 Layer I, 2 Layer II, 1 Layer III
    const unsigned bitrateIndex = h[2] >> 4;
    const unsigned rateIndex = (h[2] >> 2) & 3u;
    const unsigned padding = (h[2] >> 1) & 1u;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    // Bit rates in kbit/s by [MPEG-1?][layer I, II, III][index].
    static constexpr uint16_t kBitrates[2][3][15] = {
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    };
    static constexpr uint32_t kRatesHz[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const unsigned layerNumber = 4 - layer;
    const uint32_t bitrate =
        uint32_t{kBitrates[mpeg1 ? 1 : 0][layerNumber - 1][bitrateIndex]} * 1000u;
    const uint32_t rateHz = kRatesHz[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    if (layerNumber == 1)
        return (12u * bitrate / rateHz + padding) * 4u;
    const uint32_t perSlot = layerNumber == 3 && !mpeg1 ? 72u : 144u;
    return perSlot * bitrate / rateHz + padding;
}

} // namespace

PipeStream::PipeStream(int fd, int interruptFd) : fd_(fd), interruptFd_(interruptFd) {}

// Reads until the kept bytes reach count past start_, or the stream ends. False when it ended
// first.
bool PipeStream::fetch(size_t count)
{
    while (bytes_.size() < count && !ended_) {
        const size_t held = bytes_.size();
        bytes_.resize(held + std::max(kReadBytes, count - held));
        ssize_t got = 0;
        do {
            if (!waitReadable(fd_, interruptFd_)) {
                got = 0; // the run is ending: as at the end of the stream
                break;
            }
            got = ::read(fd_, bytes_.data() + held, bytes_.size() - held);
        } while (got < 0 && (errno == EINTR || errno == EAGAIN));
        if (got < 0) {
            const int error = errno;
            bytes_.resize(held);
            throw InputError(std::string("cannot read standard input: ") + std::strerror(error));
        }
        bytes_.resize(held + static_cast<size_t>(got));
        ended_ = got == 0;
    }
    return bytes_.size() >= count;
}

const std::vector<uint8_t>& PipeStream::head(size_t count)
{
    fetch(count);
    return bytes_;
}

int64_t PipeStream::seek(int64_t offset, int whence)
{
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target = position_ + offset;
    // The end is not known: a reader that asks for it (libmpg123 looking for a trailing tag) is
    // told that the stream cannot seek there, and takes it as a stream.
    else if (whence == SEEK_END)
        return -1;
    if (target < 0)
        return -1;
    position_ = target;
    return position_;
}

size_t PipeStream::read(void* out, size_t count)
{
    const int64_t end = start_ + static_cast<int64_t>(bytes_.size());
    // Behind the window kept, or too far ahead to read up to: nothing there.
    if (position_ < start_ || position_ > end + kMaxSkipBytes)
        return 0;
    const auto at = static_cast<size_t>(position_ - start_);
    fetch(at + count);
    const size_t n = std::min(count, bytes_.size() - std::min(at, bytes_.size()));
    std::memcpy(out, bytes_.data() + at, n);
    position_ += static_cast<int64_t>(n);
    if (!opening_)
        dropBehind();
    return n;
}

// Forgets the bytes more than kKeptBehindBytes behind the read position, once they are many
// enough for the move to cost little per byte read.
void PipeStream::dropBehind()
{
    const int64_t behind = position_ - start_ - static_cast<int64_t>(kKeptBehindBytes);
    if (behind < static_cast<int64_t>(4 * kKeptBehindBytes))
        return;
    const auto drop = static_cast<size_t>(behind);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
    start_ += behind;
}

std::vector<uint8_t> PipeStream::takeUnread()
{
    const auto at = static_cast<size_t>(
        std::clamp<int64_t>(position_ - start_, 0, static_cast<int64_t>(bytes_.size())));
    std::vector<uint8_t> rest(bytes_.begin() + static_cast<std::ptrdiff_t>(at), bytes_.end());
    bytes_.clear();
    ended_ = true;
    return rest;
}

bool looksLikeContainer(PipeStream& stream)
{
    const std::vector<uint8_t>& h = stream.head(12);
    if (((startsWith(h, 0, "RIFF") || startsWith(h, 0, "RF64")) && startsWith(h, 8, "WAVE")) ||
        (startsWith(h, 0, "FORM") && (startsWith(h, 8, "AIFF") || startsWith(h, 8, "AIFC"))) ||
        startsWith(h, 0, "fLaC") || startsWith(h, 0, "OggS") || startsWith(h, 0, "ID3"))
        return true;
    if (h.size() < 4)
        return false;
    const size_t first = mpegFrameBytes(h.data());
    if (first == 0)
        return false;
    const std::vector<uint8_t>& more = stream.head(first + 4);
    return more.size() >= first + 4 && mpegFrameBytes(more.data() + first) != 0 &&
           (more[1] & 0xFE) == (more[first + 1] & 0xFE) &&
           (more[2] & 0x0C) == (more[first + 2] & 0x0C);
}

} // namespace host
