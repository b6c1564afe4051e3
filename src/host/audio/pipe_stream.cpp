#include "host/audio/pipe_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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
                interrupted_ = true;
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
        end_.feed(bytes_.data() + held, static_cast<size_t>(got));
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

std::string PipeStream::cutAtEnd()
{
    const size_t limit = bytes_.size() + static_cast<size_t>(kMaxSkipBytes);
    while (!ended_ && !end_.whole() && bytes_.size() < limit)
        fetch(bytes_.size() + 1);
    if (interrupted_ || (!ended_ && !end_.whole()))
        return "";
    return end_.cut();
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
