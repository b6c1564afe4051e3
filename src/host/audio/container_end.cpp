/*
 * Follows the bytes of an Ogg or MPEG audio file from header to header, without decoding, to tell
 * whether the file stops short. feed() gathers a header in unit_ until it holds want_ bytes;
 * parse() reads it and sets skip_ to the rest of the page or frame, which feed() then passes over.
 * This state lives between calls, so chunks may be split anywhere but must come in file order.
 * Bytes that fit neither format make kind_ Lost: feed() then ignores its input and cut() reports
 * nothing. cut() and whole() judge the end only once the last byte has been fed.
 */
#include "host/audio/container_end.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

// The most read from a file at once.
constexpr size_t kReadBytes = size_t{1} << 16;

uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// An Ogg page's header up to its segment count; an MPEG frame's head, far enough to hold a
// Xing or Info tag (after the side information, at most 32 bytes); an ID3v1 tag; an ID3v2
// tag's header.
constexpr size_t kOggHeaderBytes = 27;
// The last 12 bytes are the tag's name, its flags and its frame count, four bytes each.
constexpr size_t kMpegHeadBytes = 4 + 32 + 12;
constexpr size_t kId3v1Bytes = 128;
constexpr size_t kId3v2HeaderBytes = 10;

} // namespace

// Works out a frame's length in bytes, header included, from the header's first three bytes; 0
// means the header is invalid or gives no length, as with bit rate index 0. FF FB 90 is MPEG-1
// Layer III at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 gives 417, and the padding bit would
// add one.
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
    // MPEG-2 halves the MPEG-1 rates and MPEG-2.5 quarters them: 44100 becomes 22050 or 11025.
    const uint32_t rateHz = kRatesHz[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    if (layerNumber == 1)
        return (12u * bitrate / rateHz + padding) * 4u;
    const uint32_t perSlot = layerNumber == 3 && !mpeg1 ? 72u : 144u;
    return perSlot * bitrate / rateHz + padding;
}

void ContainerEnd::feed(const uint8_t* bytes, size_t count)
{
    while (count > 0 && kind_ != Kind::Lost) {
        if (tagEnded_) {
            kind_ = Kind::Lost; // bytes after the ID3v1 tag, which ends a file
            break;
        }
        if (skip_ > 0) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(skip_, count));
            skip_ -= n;
            bytes += n;
            count -= n;
            continue;
        }
        if (want_ == 0)
            want_ = 4;
        const size_t n = std::min(count, want_ - unit_.size());
        unit_.insert(unit_.end(), bytes, bytes + n);
        bytes += n;
        count -= n;
        // One unit can take several passes: parse() may raise want_ and keep the bytes, which ends
        // this loop until more arrive. Each pass raises want_, empties unit_, or sets Lost or
        // tagEnded_, so the loop cannot spin.
        while (unit_.size() == want_ && kind_ != Kind::Lost && !tagEnded_)
            parse();
    }
}

void ContainerEnd::parse()
{
    if (kind_ == Kind::Unknown) {
        if (std::memcmp(unit_.data(), "OggS", 4) == 0) {
            kind_ = Kind::Ogg;
            want_ = kOggHeaderBytes;
            return;
        }
        // started_ stays false here, which makes parseMpeg() read the tag's header before it looks
        // for frames.
        if (std::memcmp(unit_.data(), "ID3", 3) == 0) {
            kind_ = Kind::Mpeg;
            want_ = kId3v2HeaderBytes;
            return;
        }
        if (mpegFrameBytes(unit_.data()) == 0) {
            kind_ = Kind::Lost;
            return;
        }
        // These four bytes are already the first frame's header, so they go on to parseMpeg()
        // below.
        kind_ = Kind::Mpeg;
        started_ = true;
    }
    if (kind_ == Kind::Ogg)
        parseOgg();
    else
        parseMpeg();
}

void ContainerEnd::parseOgg()
{
    const uint8_t* h = unit_.data();
    if (unit_.size() == kOggHeaderBytes) {
        if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) {
            kind_ = Kind::Lost;
            return;
        }
        // A page without segments has no lacing values to wait for and falls through with an empty
        // body.
        if (h[26] > 0) {
            want_ = kOggHeaderBytes + h[26]; // then the lacing values
            return;
        }
    }
    // The lacing values add up to the body's length: 255, 255 and 90 make 600 bytes.
    uint64_t body = 0;
    for (size_t i = 0; i < h[26]; ++i)
        body += h[kOggHeaderBytes + i];
    // Set from the header, before the body has passed; cut() and whole() therefore test skip_
    // first.
    lastPageEnds_ = (h[5] & 0x04) != 0;
    ++pages_;
    skip_ = body;
    unit_.clear();
    want_ = kOggHeaderBytes;
}

void ContainerEnd::parseMpeg()
{
    const uint8_t* h = unit_.data();
    if (!started_) {
        // An ID3v2 tag: its size in 7-bit bytes, without the header, and a footer when flagged.
        if ((h[6] | h[7] | h[8] | h[9]) & 0x80) {
            kind_ = Kind::Lost;
            return;
        }
        // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257.
        const uint64_t size =
            uint64_t{h[6]} << 21 | uint64_t{h[7]} << 14 | uint64_t{h[8]} << 7 | h[9];
        skip_ = size + ((h[5] & 0x10) != 0 ? kId3v2HeaderBytes : 0);
        started_ = true;
        unit_.clear();
        want_ = 4;
        return;
    }
    // Reached only when all kId3v1Bytes are in; any byte after them makes the file Lost in feed().
    if (inTag_) {
        tagEnded_ = true;
        return;
    }
    if (unit_.size() == 4 && std::memcmp(h, "TAG", 3) == 0) {
        inTag_ = true;
        want_ = kId3v1Bytes;
        return;
    }
    const size_t frameBytes = mpegFrameBytes(h);
    // Besides rejecting a bad header, this keeps the subtraction for skip_ from wrapping.
    if (frameBytes < 4) {
        kind_ = Kind::Lost;
        return;
    }
    const bool first = frames_ == 0 && countedFrames_ < 0 && !firstSeen_;
    // A first frame too short for kMpegHeadBytes is counted as it is, without a search for a tag.
    if (first && unit_.size() == 4 && frameBytes >= kMpegHeadBytes) {
        want_ = kMpegHeadBytes;
        return;
    }
    firstSeen_ = true;
    bool counts = true;
    if (first && unit_.size() == kMpegHeadBytes) {
        // The Xing (or Info) tag follows the side information: 32 or 17 bytes for MPEG-1
        // stereo or mono, 17 or 9 for MPEG-2 and 2.5.
        const bool mpeg1 = ((h[1] >> 3) & 3u) == 3;
        const bool mono = (h[3] >> 6) == 3;
        const size_t at = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
        if (std::memcmp(h + at, "Xing", 4) == 0 || std::memcmp(h + at, "Info", 4) == 0) {
            // The frame that carries the tag stays out of frames_, which is compared with the
            // tag's own count.
            counts = false;
            if ((bigEndian32(h + at + 4) & 1u) != 0)
                countedFrames_ = bigEndian32(h + at + 8);
        }
    }
    if (counts)
        ++frames_;
    skip_ = frameBytes - unit_.size();
    unit_.clear();
    want_ = 4;
}

std::string ContainerEnd::cut() const
{
    if (kind_ == Kind::Ogg) {
        if (pages_ == 0)
            return "";
        // Leftover bytes count as a cut page only if they begin like one; other trailing bytes do
        // not.
        if (skip_ > 0 || (!unit_.empty() && std::memcmp(unit_.data(), "OggS",
                                                        std::min<size_t>(unit_.size(), 4)) == 0))
            return "it ends inside an Ogg page";
        if (!lastPageEnds_)
            return "its last Ogg page, which ends the stream, is missing";
        return "";
    }
    if (kind_ != Kind::Mpeg || !started_ || !firstSeen_)
        return "";
    if (inTag_)
        return tagEnded_ ? "" : "it ends inside its ID3v1 tag";
    // The size test must come first: it leaves at most three bytes for the comparison with "TAG".
    if (skip_ > 0 || unit_.size() >= 4 ||
        (!unit_.empty() &&
         (unit_[0] == 0xFF || std::memcmp(unit_.data(), "TAG", unit_.size()) == 0)))
        return "it ends inside an MPEG frame";
    if (countedFrames_ >= 0 && static_cast<int64_t>(frames_) < countedFrames_)
        return std::to_string(frames_) + " of the " + std::to_string(countedFrames_) +
               " frames its Xing header counts";
    return "";
}

bool ContainerEnd::whole() const
{
    if (skip_ > 0 || !unit_.empty())
        return false;
    if (kind_ == Kind::Ogg)
        return pages_ > 0 && lastPageEnds_;
    // Without a Xing count nothing says how many frames to expect, so such an MPEG file is not
    // called whole.
    return kind_ == Kind::Mpeg && countedFrames_ >= 0 &&
           static_cast<int64_t>(frames_) >= countedFrames_;
}

std::string cutFileEnd(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "";
    ContainerEnd end;
    std::vector<uint8_t> chunk(kReadBytes);
    size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0)
        end.feed(chunk.data(), got);
    // fread returns 0 at the end and on an error alike; after an error the bytes seen prove
    // nothing about the file's end.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? "" : end.cut();
}

} // namespace host
