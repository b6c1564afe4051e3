#pragma once
// A byte stream that cannot seek (standard input) as libsndfile's virtual I/O: the head of the
// stream is kept while a file is opened, since libsndfile's readers seek back and forth in it
// then; afterwards only a short window behind the read position is kept, so a long stream is
// decoded as it comes, in constant memory.
//
// libsndfile takes every virtual stream for a seekable file and, while opening, skips ahead
// past the audio (a WAV reader looks for chunks after the data) or to the end (an Ogg or MP3
// reader looks for the last page or a trailing tag). A seek no further ahead than kMaxSkipBytes
// is served by reading the stream there; one further than that finds nothing (the stream seems
// to end there), so no reader waits for, or buffers, the whole stream before its first sample.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/audio/container_end.h"

namespace host {

class PipeStream {
public:
    // fd stays open and owned by the caller. A read that waits for the writer finds the end of
    // the stream once interruptFd (a WaitInterrupt's, or -1) is readable.
    explicit PipeStream(int fd, int interruptFd = -1);

    // The first count bytes of the stream (fewer when it is shorter), read as needed. Throws
    // InputError when reading fails.
    const std::vector<uint8_t>& head(size_t count);
    // From here on, only the window behind the read position is kept.
    void endOpening() { opening_ = false; }

    // libsndfile's virtual I/O: the length it is told (the stream's true length is unknown
    // until its end), seek and tell in the stream, and a read at the position.
    static constexpr int64_t kUnknownLength = int64_t{1} << 50;
    static constexpr int64_t kMaxSkipBytes = int64_t{1} << 20;
    static constexpr size_t kKeptBehindBytes = size_t{1} << 16;
    int64_t length() const { return kUnknownLength; }
    int64_t seek(int64_t offset, int whence);
    int64_t tell() const { return position_; }
    size_t read(void* out, size_t count);

    // The bytes kept and not yet read, for a reader that takes the stream as raw samples after
    // its head has been looked at; the stream gives nothing more.
    std::vector<uint8_t> takeUnread();
    // Why the stream is a cut Ogg or MPEG file (ContainerEnd::cut), once its decoder has ended:
    // what the decoder left unread is read first, up to kMaxSkipBytes, unless the bytes read
    // already end a whole file (a writer may keep the stream open after it).
    std::string cutAtEnd();

private:
    bool fetch(size_t count);
    void dropBehind();

    int fd_;
    int interruptFd_;
    bool opening_ = true;
    bool ended_ = false;
    bool interrupted_ = false; // the stream was ended by the interrupt, not by its writer
    int64_t position_ = 0;
    // bytes_ holds the stream's bytes [start_, start_ + bytes_.size()); all of them are read
    // from the descriptor.
    std::vector<uint8_t> bytes_;
    int64_t start_ = 0;
    ContainerEnd end_; // every byte read from the descriptor
};

// The stream begins like an audio file libsndfile reads: RIFF/RF64 WAVE, FLAC, Ogg, AIFF, or
// MP3 (an ID3 tag, or two MPEG audio frame headers in a row, as raw samples seldom are).
// Reads as much of the head as that needs.
bool looksLikeContainer(PipeStream& stream);

} // namespace host
