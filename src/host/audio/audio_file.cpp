#include "host/audio/audio_file.h"

#include <cstdio>

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "host/audio/card_samples.h"
#include "host/audio/input_error.h"
#include "host/audio/pipe_stream.h"
#include "host/cli/options.h"
#include "station/printable.h"

namespace host {

namespace {

// Frames decoded from the file at a time, and the request from which they are decoded straight
// into the caller's buffer.
constexpr size_t kChunkFrames = 16384;
constexpr size_t kDirectFrames = 4096;
SNDFILE* fileOf(void* file)
{
    return static_cast<SNDFILE*>(file);
}

// The message for a file that libsndfile would not open, from its error code and reason.
// libsndfile's code for "File does not exist or is not a regular file (possibly a pipe?)."
constexpr int kNotRegularFileError = 7;

std::string openFailure(const std::string& path, int error, const char* reason)
{
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return "cannot read " + station::quotedPrintable(path) +
               ": it is a folder, not an audio file";
    if (exists && S_ISREG(info.st_mode) && info.st_size == 0)
        return "cannot read " + station::quotedPrintable(path) + ": the file is empty (" + reason +
               ")";
    switch (error) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "cannot read " + station::quotedPrintable(path) +
               ": not an audio file libsndfile knows (" + reason + ")";
    case SF_ERR_MALFORMED_FILE:
        return station::quotedPrintable(path) + ": truncated or corrupt audio (" + reason + ")";
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "cannot read " + station::quotedPrintable(path) +
               ": its audio encoding is not supported (" + reason + ")";
    default:
        // A decoder that gives up on a regular file says it "does not exist" (libmpg123 on
        // random bytes named .mp3): it is simply not audio that can be read.
        if (exists && S_ISREG(info.st_mode) && error == kNotRegularFileError)
            return "cannot read " + station::quotedPrintable(path) +
                   ": not an audio file libsndfile can decode";
        return "cannot open " + station::quotedPrintable(path) + ": " + reason;
    }
}

// libsndfile's virtual I/O over a PipeStream.
sf_count_t streamLength(void* stream)
{
    return static_cast<PipeStream*>(stream)->length();
}
sf_count_t streamSeek(sf_count_t offset, int whence, void* stream)
{
    return static_cast<PipeStream*>(stream)->seek(offset, whence);
}
sf_count_t streamRead(void* out, sf_count_t count, void* stream)
{
    return static_cast<sf_count_t>(static_cast<PipeStream*>(stream)->read(
        out, static_cast<size_t>(std::max<sf_count_t>(count, 0))));
}
sf_count_t streamWrite(const void*, sf_count_t, void*)
{
    return 0;
}
sf_count_t streamTell(void* stream)
{
    return static_cast<PipeStream*>(stream)->tell();
}

// The frames of a float decode as the reader hands them on: non-finite samples as silence,
// finite ones within +-limit.
void sanitize(float* samples, size_t count, float limit)
{
    for (size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        if (!(x >= -limit && x <= limit))
            samples[i] = !std::isfinite(x) ? 0.0f : x > 0.0f ? limit : -limit;
    }
}

// The audio chunk (WAV's data, AIFF's SSND) as libsndfile's log reports it: its length as its
// header gives it, and whether the file holds less.
struct AudioChunk {
    bool found = false;
    uint64_t headerBytes = 0;
    bool cut = false;
};

// A writer that does not know the length of what it streams writes 0 or about the most the
// field holds into the header.
constexpr uint64_t kPlaceholderChunkBytes = 0x7FFF0000;

AudioChunk audioChunkOf(SNDFILE* file)
{
    std::string log(1 << 14, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    std::istringstream lines(log.c_str());
    AudioChunk chunk;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos ||
            (line.compare(at, 6, "data :") != 0 && line.compare(at, 6, "SSND :") != 0))
            continue;
        chunk.found = true;
        chunk.headerBytes = std::strtoull(line.c_str() + at + 6, nullptr, 10);
        chunk.cut = line.find("(should be") != std::string::npos;
    }
    return chunk;
}

} // namespace

SoundFileReader::SoundFileReader(const std::string& path) : path_(path)
{
    keepAudioLibraryQuirks();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw InputError(openFailure(path, sf_error(nullptr), sf_strerror(nullptr)));
    if (info.frames == 0) {
        sf_close(file);
        throw InputError("cannot read " + station::quotedPrintable(path) +
                         ": the file holds no audio (0 frames)");
    }
    adopt(file, info.samplerate, info.channels, info.format, info.frames);
}

SoundFileReader::SoundFileReader(std::unique_ptr<PipeStream> stream, const std::string& name)
    : path_(name), stream_(std::move(stream))
{
    SF_VIRTUAL_IO io{&streamLength, &streamSeek, &streamRead, &streamWrite, &streamTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, stream_.get());
    if (file == nullptr)
        throw InputError("cannot read " + name + ": " + sf_strerror(nullptr));
    stream_->endOpening();
    // A stream's header may not know its length (0 frames, or libsndfile's most; an Ogg
    // stream's is never known, as its last page is not looked for): it is read to its end.
    adopt(file, info.samplerate, info.channels, info.format, info.frames);
}

void SoundFileReader::adopt(void* file, int rateHz, int channels, int format, int64_t frames)
{
    file_ = file;
    try {
        checkHeader(path_, rateHz, channels);
    } catch (const InputError&) {
        sf_close(fileOf(file_));
        file_ = nullptr;
        throw;
    }
    rateHz_ = rateHz;
    channels_ = channels;
    format_ = format;
    headerFrames_ = frames == SF_COUNT_MAX ? 0 : frames;
    // sf_read_raw hands out the data bytes themselves only where they are plain unsigned bytes.
    const int major = format & SF_FORMAT_TYPEMASK;
    rawBytes_ = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8 && channels == 1 &&
                (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RAW);
    // libsndfile's levels of 16-bit samples are s / 32768 exactly, whatever holds them.
    rawShorts_ = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && channels == 1;
    if (channels_ > 1)
        frames_.resize(kChunkFrames * static_cast<size_t>(channels_));
}

SoundFileReader::~SoundFileReader()
{
    if (file_ != nullptr)
        sf_close(fileOf(file_));
}

void checkHeader(const std::string& path, int rateHz, int channels)
{
    if (channels < 1 || rateHz < 1)
        throw InputError("cannot read " + station::quotedPrintable(path) +
                         ": it has no channels or no rate");
    if (rateHz < static_cast<int>(station::kLowestInputRateHz) ||
        rateHz > static_cast<int>(station::kHighestInputRateHz))
        throw InputError("cannot read " + station::quotedPrintable(path) +
                         ": its header gives a rate of " + std::to_string(rateHz) +
                         " Hz, outside the " + std::to_string(station::kLowestInputRateHz) +
                         " to " + std::to_string(station::kHighestInputRateHz) +
                         " Hz that can be read (the header is damaged, or resample the file)");
}

std::string endedEarlyBecause(const EndedDecode& decode)
{
    auto* file = static_cast<SNDFILE*>(decode.sndfile);
    if (sf_error(file) != SF_ERR_NO_ERROR)
        return sf_strerror(file);
    // A streamed WAV or AIFF file gives no length: it ends where it ends.
    const int major = decode.format & SF_FORMAT_TYPEMASK;
    const AudioChunk chunk = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX ||
                                     major == SF_FORMAT_RF64 || major == SF_FORMAT_AIFF
                                 ? audioChunkOf(file)
                                 : AudioChunk{};
    if (chunk.found && (chunk.headerBytes == 0 || chunk.headerBytes >= kPlaceholderChunkBytes))
        return "";
    int64_t missing = decode.headerFrames > 0 ? decode.headerFrames - decode.framesRead : 0;
    if (major == SF_FORMAT_MPEG && missing <= decode.headerFrames / 100)
        missing = 0;
    if (missing > 0)
        return std::to_string(decode.framesRead) + " of the " +
               std::to_string(decode.headerFrames) + " frames its header gives";
    if (chunk.cut)
        return "shorter than its header gives";
    // libsndfile finds the length of an Ogg file in its last page; a file cut short has none.
    if (!decode.streamed && major == SF_FORMAT_OGG && decode.headerFrames <= 0)
        return "its last page is missing";
    if (major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG)
        return decode.stream != nullptr ? decode.stream->cutAtEnd()
               : decode.path.empty()    ? ""
                                        : cutFileEnd(decode.path);
    return "";
}

std::string SoundFileReader::damage()
{
    return endedEarlyBecause({file_, format_, headerFrames_, framesRead_, stream_ != nullptr,
                              stream_.get(), stream_ != nullptr ? "" : path_});
}

// The end of a decode that gave got of wanted frames at out: nothing to do while the file
// lasts or where it ends cleanly. Where it ends early the rest of the request is silence, for
// at least kDamageSilenceSeconds in all, and the next request throws.
template <typename T> size_t SoundFileReader::ended(T* out, size_t got, size_t wanted, T silence)
{
    framesRead_ += static_cast<int64_t>(got);
    if (got == wanted)
        return got;
    if (!endSeen_) {
        endSeen_ = true;
        damage_ = damage();
        if (!damage_.empty())
            silenceOwed_ = static_cast<size_t>(kDamageSilenceSeconds * rateHz_) + 1;
    }
    if (damage_.empty())
        return got;
    if (silenceOwed_ == 0)
        throw InputError(station::quotedPrintable(path_) + " ended early, truncated or corrupt (" +
                         damage_ + "): the audio before that was decoded");
    std::fill(out + got, out + wanted, silence);
    silenceOwed_ -= std::min(silenceOwed_, wanted - got);
    return wanted;
}

// Decodes up to frames (at most a chunk) into mono samples at out. A short result is the end of
// the file.
size_t SoundFileReader::decode(float* out, size_t frames)
{
    const auto channels = static_cast<size_t>(channels_);
    const auto wanted = static_cast<sf_count_t>(frames);
    size_t got = 0;
    if (rawBytes_) {
        // 8-bit unsigned mono: the bytes as stored, each level (byte - 128) / 128 exactly.
        bytes_.resize(kChunkFrames);
        got = takeStoredBytes(bytes_.data(), frames);
        for (size_t f = 0; f < got; ++f)
            out[f] = static_cast<float>(bytes_[f] - 128) / 128.0f;
    } else if (rawShorts_) {
        got = takeStoredShorts(frames, [out](const short* s, size_t n, size_t at) {
            for (size_t i = 0; i < n; ++i)
                out[at + i] = static_cast<float>(s[i]) / 32768.0f;
        });
    } else if (channels == 1) {
        got = static_cast<size_t>(
            std::max<sf_count_t>(sf_readf_float(fileOf(file_), out, wanted), 0));
        sanitize(out, got, kLevelLimit);
        got = ended(out, got, frames, 0.0f);
    } else {
        got = static_cast<size_t>(
            std::max<sf_count_t>(sf_readf_float(fileOf(file_), frames_.data(), wanted), 0));
        sanitize(frames_.data(), got * channels, kLevelLimit);
        for (size_t f = 0; f < got; ++f) {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                sum += frames_[f * channels + c];
            out[f] = sum / static_cast<float>(channels);
        }
        got = ended(out, got, frames, 0.0f);
    }
    ended_ = got < frames;
    return got;
}

void SoundFileReader::decodeChunk()
{
    mono_.resize(kChunkFrames);
    mono_.resize(decode(mono_.data(), kChunkFrames));
    monoAt_ = 0;
}

size_t SoundFileReader::read(float* samples, size_t count)
{
    size_t n = 0;
    // A 16-bit mono file's samples straight from what was read into the levels asked for.
    if (rawShorts_ && monoAt_ == mono_.size())
        return takeStoredShorts(count, [samples](const short* s, size_t run, size_t at) {
            for (size_t i = 0; i < run; ++i)
                samples[at + i] = static_cast<float>(s[i]) / 32768.0f;
        });
    while (n < count) {
        if (monoAt_ == mono_.size()) {
            if (ended_)
                break;
            // Long requests are decoded in place, short ones through a chunk.
            if (count - n >= kDirectFrames) {
                n += decode(samples + n, std::min(count - n, kChunkFrames));
                continue;
            }
            decodeChunk();
        }
        const size_t take = std::min(count - n, mono_.size() - monoAt_);
        std::copy_n(mono_.begin() + static_cast<std::ptrdiff_t>(monoAt_), take, samples + n);
        monoAt_ += take;
        n += take;
    }
    return n;
}

// The stored bytes of an 8-bit file, read from the file in large pieces.
size_t SoundFileReader::takeStoredBytes(uint8_t* bytes, size_t count)
{
    size_t n = 0;
    while (n < count) {
        if (storedAt_ == stored_.size()) {
            if (storedEnded_)
                break;
            stored_.resize(kStoredChunkBytes);
            const sf_count_t got = std::max<sf_count_t>(
                sf_read_raw(fileOf(file_), stored_.data(), kStoredChunkBytes), 0);
            stored_.resize(
                ended(stored_.data(), static_cast<size_t>(got), kStoredChunkBytes, uint8_t{128}));
            storedAt_ = 0;
            storedEnded_ = stored_.size() < kStoredChunkBytes;
            continue;
        }
        const size_t take = std::min(count - n, stored_.size() - storedAt_);
        std::copy_n(stored_.begin() + static_cast<std::ptrdiff_t>(storedAt_), take, bytes + n);
        storedAt_ += take;
        n += take;
    }
    return n;
}

// The stored samples of a 16-bit file, read from the file in large pieces and handed to
// sink(samples, n, position) in runs, up to count in all.
template <typename Sink> size_t SoundFileReader::takeStoredShorts(size_t count, Sink sink)
{
    constexpr auto kChunk = static_cast<sf_count_t>(kStoredChunkBytes / 2);
    size_t n = 0;
    while (n < count) {
        if (storedShortsAt_ == storedShorts_.size()) {
            if (storedShortsEnded_)
                break;
            storedShorts_.resize(kChunk);
            const sf_count_t got =
                std::max<sf_count_t>(sf_read_short(fileOf(file_), storedShorts_.data(), kChunk), 0);
            storedShorts_.resize(ended(storedShorts_.data(), static_cast<size_t>(got),
                                       static_cast<size_t>(kChunk), short{0}));
            storedShortsAt_ = 0;
            storedShortsEnded_ = storedShorts_.size() < static_cast<size_t>(kChunk);
            continue;
        }
        const size_t take = std::min(count - n, storedShorts_.size() - storedShortsAt_);
        sink(storedShorts_.data() + storedShortsAt_, take, n);
        storedShortsAt_ += take;
        n += take;
    }
    return n;
}

size_t SoundFileReader::readBytes(uint8_t* bytes, size_t count)
{
    size_t n = 0;
    // First what an earlier read() decoded and did not deliver: levels (byte - 128) / 128.
    for (; n < count && monoAt_ < mono_.size(); ++n)
        bytes[n] = static_cast<uint8_t>(mono_[monoAt_++] * 128.0f + 128.0f);
    return n + takeStoredBytes(bytes + n, count - n);
}

size_t SoundFileReader::readCardSamples(uint8_t* samples, size_t count)
{
    if (rawBytes_)
        return readBytes(samples, count);
    size_t n = 0;
    while (n < count) {
        // First what an earlier read() decoded and did not deliver.
        if (monoAt_ == mono_.size()) {
            if (rawShorts_ || ended_)
                break;
            decodeChunk();
            continue;
        }
        const size_t take = std::min(count - n, mono_.size() - monoAt_);
        toCardSamples(mono_.data() + monoAt_, take, samples + n);
        monoAt_ += take;
        n += take;
    }
    if (rawShorts_)
        n += takeStoredShorts(count - n, [samples, n](const short* s, size_t run, size_t at) {
            s16ToCardSamples(s, run, samples + n + at);
        });
    return n;
}

FileSource::FileSource(const std::string& path, GainSetting gain)
    : FileSource(std::make_unique<SoundFileReader>(path), gain)
{
}

FileSource::FileSource(std::unique_ptr<SoundFileReader> reader, GainSetting gain)
    : CardFeed(std::move(reader), gain), reader_(static_cast<SoundFileReader*>(&feedSource()))
{
}

size_t FileSource::read(uint8_t* samples, size_t count)
{
    if (unchanged())
        return reader_->readCardSamples(samples, count);
    return CardFeed::read(samples, count);
}

} // namespace host
