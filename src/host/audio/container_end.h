#pragma once
// Whether an Ogg or MPEG audio file was cut, from its bytes: a decoder cannot tell, since a
// stream's length is unknown and an MP3 header's frame count is an estimate.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The length in bytes of the MPEG audio frame whose 4-byte header is at h, or 0 when h is not
// a frame header (no sync, a reserved version, layer, rate or bit rate, or free format, which
// says nothing of the next frame).
size_t mpegFrameBytes(const uint8_t* h);

// Follows the bytes of an Ogg or MPEG audio file as they pass, page by page or frame by frame,
// to judge at their end whether the file was cut: Ogg's last page carries the end-of-stream
// flag, and an MPEG file ends where a frame (or its trailing ID3v1 tag) does, with as many
// frames as its Xing or Info frame counts. A decoder cannot tell these: a stream's length is
// unknown, and an MP3 header's frame count is an estimate.
class ContainerEnd {
public:
    void feed(const uint8_t* bytes, size_t count);
    // Why the bytes fed so far end a cut file; empty when they end a whole one, and when they
    // are not followed to their end (not Ogg or MPEG, or bytes between pages or frames that
    // are neither, such as APE tags), so that no whole file is taken for a cut one.
    std::string cut() const;
    // The bytes so far end a whole file, whatever follows: an Ogg page that ends the stream, or
    // as many MPEG frames as the Xing frame counts.
    bool whole() const;

private:
    enum class Kind { Unknown, Ogg, Mpeg, Lost };
    void parse();
    void parseOgg();
    void parseMpeg();
    Kind kind_ = Kind::Unknown;
    std::vector<uint8_t> unit_; // the head of the page, frame or tag being read
    size_t want_ = 0;           // bytes of unit_ needed to go on
    uint64_t skip_ = 0;         // bytes still to pass before the next unit
    bool started_ = false;      // past a leading ID3v2 tag, at the first frame
    bool firstSeen_ = false;    // the first MPEG frame has been read
    bool lastPageEnds_ = false; // the last whole Ogg page has the end-of-stream flag
    uint64_t pages_ = 0;
    uint64_t frames_ = 0;        // MPEG frames after the Xing or Info frame, or all of them
    int64_t countedFrames_ = -1; // the Xing or Info frame's count, -1 when there is none
    bool inTag_ = false;         // in an ID3v1 tag, which ends the file
    bool tagEnded_ = false;
};

// ContainerEnd::cut for the file at path, read to its end; empty when it cannot be read.
std::string cutFileEnd(const std::string& path);

} // namespace host
