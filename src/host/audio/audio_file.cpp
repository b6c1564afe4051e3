#include "host/audio/audio_file.h"

#include <cstdio>

#include <unistd.h>

#include <fcntl.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/audio/card_samples.h"
#include "host/audio/input_error.h"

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

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

int16_t toS16(float x)
{
    const double level = std::round(32768.0 * static_cast<double>(x));
    if (!(level > -32768.0))
        return -32768;
    return static_cast<int16_t>(std::min(level, 32767.0));
}

// The rates of MPEG-1, 2 and 2.5. libsndfile checks them itself, but only after its encoder has
// been set up, which it then leaks.
bool isMpegRate(uint32_t rateHz)
{
    for (const uint32_t rate :
         {8000u, 11025u, 12000u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
        if (rateHz == rate)
            return true;
    return false;
}

// The message for a file that libsndfile would not open, from its error code and reason.
// libsndfile's code for "File does not exist or is not a regular file (possibly a pipe?)."
constexpr int kNotRegularFileError = 7;

std::string openFailure(const std::string& path, int error, const char* reason)
{
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return "cannot read " + quoted(path) + ": it is a folder, not an audio file";
    if (exists && S_ISREG(info.st_mode) && info.st_size == 0)
        return "cannot read " + quoted(path) + ": the file is empty (" + reason + ")";
    switch (error) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "cannot read " + quoted(path) + ": not an audio file libsndfile knows (" + reason +
               ")";
    case SF_ERR_MALFORMED_FILE:
        return path + ": truncated or corrupt audio (" + reason + ")";
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "cannot read " + quoted(path) + ": its audio encoding is not supported (" + reason +
               ")";
    default:
        // A decoder that gives up on a regular file says it "does not exist" (libmpg123 on
        // random bytes named .mp3): it is simply not audio that can be read.
        if (exists && S_ISREG(info.st_mode) && error == kNotRegularFileError)
            return "cannot read " + quoted(path) + ": not an audio file libsndfile can decode";
        return "cannot open " + quoted(path) + ": " + reason;
    }
}

// Some decoders behind libsndfile print notes of their own on standard error while a file is
// opened; the reader reports in one line of its own instead.
SNDFILE* openQuietly(const std::string& path, SF_INFO& info)
{
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && quiet >= 0)
        ::dup2(quiet, STDERR_FILENO);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (saved >= 0 && quiet >= 0)
        ::dup2(saved, STDERR_FILENO);
    if (quiet >= 0)
        ::close(quiet);
    if (saved >= 0)
        ::close(saved);
    return file;
}

} // namespace

AudioFormat parseAudioFormat(const std::string& name)
{
    const std::pair<const char*, AudioFormat> names[] = {
        {"u8", AudioFormat::U8},     {"s16", AudioFormat::S16}, {"float", AudioFormat::Float},
        {"flac", AudioFormat::Flac}, {"ogg", AudioFormat::Ogg}, {"mp3", AudioFormat::Mp3},
    };
    for (const auto& [text, format] : names)
        if (name == text)
            return format;
    throw std::invalid_argument("unknown format '" + name +
                                "': use u8, s16, float, flac, ogg or mp3");
}

void writeAudioFile(const std::string& path, const std::vector<float>& samples, uint32_t rateHz,
                    AudioFormat format)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(rateHz);
    info.channels = 1;
    bool shorts = false;
    switch (format) {
    case AudioFormat::U8:
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
        shorts = true;
        break;
    case AudioFormat::S16:
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        shorts = true;
        break;
    case AudioFormat::Float:
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        break;
    case AudioFormat::Flac:
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        shorts = true;
        break;
    case AudioFormat::Ogg:
        info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        break;
    case AudioFormat::Mp3:
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        break;
    }
    if (format == AudioFormat::Mp3 && !isMpegRate(rateHz))
        throw InputError("cannot write " + quoted(path) + " at " + std::to_string(rateHz) +
                         " Hz: MP3 takes only 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
                         "44100 and 48000 Hz (choose one, or another format)");
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw InputError("cannot write " + quoted(path) + " at " + std::to_string(rateHz) +
                         " Hz: " + sf_strerror(nullptr));
    sf_count_t written = 0;
    const auto total = static_cast<sf_count_t>(samples.size());
    if (shorts) {
        // libsndfile stores a short s as the byte (s >> 8) + 128 in an 8-bit file, so the byte
        // is exactly clamp(round(128 + 128 * x), 0, 255).
        std::vector<short> levels(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            levels[i] = format == AudioFormat::U8
                            ? static_cast<short>((toCardSample(samples[i]) - 128) * 256)
                            : toS16(samples[i]);
        written = sf_write_short(file, levels.data(), total);
    } else {
        written = sf_write_float(file, samples.data(), total);
    }
    const std::string reason = sf_strerror(file);
    const int closed = sf_close(file);
    if (written != total || closed != 0)
        throw InputError("cannot write " + quoted(path) + ": " + reason);
}

SoundFileReader::SoundFileReader(const std::string& path) : path_(path)
{
    SF_INFO info{};
    SNDFILE* file = openQuietly(path, info);
    if (file == nullptr)
        throw InputError(openFailure(path, sf_error(nullptr), sf_strerror(nullptr)));
    file_ = file;
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        file_ = nullptr;
        throw InputError("cannot read " + quoted(path) + ": it has no channels or no rate");
    }
    if (info.frames == 0) {
        sf_close(file);
        file_ = nullptr;
        throw InputError("cannot read " + quoted(path) + ": the file holds no audio (0 frames)");
    }
    rateHz_ = info.samplerate;
    channels_ = info.channels;
    // sf_read_raw hands out the data bytes themselves only where they are plain unsigned bytes.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    rawBytes_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8 && info.channels == 1 &&
                (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RAW);
    // libsndfile's levels of 16-bit samples are s / 32768 exactly, whatever holds them.
    rawShorts_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && info.channels == 1;
    if (channels_ > 1)
        frames_.resize(kChunkFrames * static_cast<size_t>(channels_));
}

SoundFileReader::~SoundFileReader()
{
    if (file_ != nullptr)
        sf_close(fileOf(file_));
}

// Decodes up to frames (at most a chunk) into mono samples at out. A short result is the end of
// the file, or the decoder giving up on damage it does not always report any other way: see
// failIfDamaged.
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
    } else {
        got = static_cast<size_t>(
            std::max<sf_count_t>(sf_readf_float(fileOf(file_), frames_.data(), wanted), 0));
        for (size_t f = 0; f < got; ++f) {
            float sum = 0.0f;
            for (size_t c = 0; c < channels; ++c)
                sum += frames_[f * channels + c];
            out[f] = sum / static_cast<float>(channels);
        }
    }
    ended_ = got < frames;
    return got;
}

void SoundFileReader::failIfDamaged()
{
    if (ended_ && sf_error(fileOf(file_)) != SF_ERR_NO_ERROR)
        throw InputError(path_ + ": truncated or corrupt audio (" + sf_strerror(fileOf(file_)) +
                         ")");
}

void SoundFileReader::decodeChunk()
{
    mono_.resize(kChunkFrames);
    mono_.resize(decode(mono_.data(), kChunkFrames));
    monoAt_ = 0;
    failIfDamaged();
}

size_t SoundFileReader::read(float* samples, size_t count)
{
    size_t n = 0;
    while (n < count) {
        if (monoAt_ == mono_.size()) {
            if (ended_)
                break;
            // Long requests are decoded in place, short ones through a chunk.
            if (count - n >= kDirectFrames) {
                n += decode(samples + n, std::min(count - n, kChunkFrames));
                failIfDamaged();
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
            stored_.resize(static_cast<size_t>(got));
            storedAt_ = 0;
            if (got < kStoredChunkBytes) {
                storedEnded_ = true;
                if (sf_error(fileOf(file_)) != SF_ERR_NO_ERROR)
                    throw InputError(path_ + ": truncated or corrupt audio (" +
                                     sf_strerror(fileOf(file_)) + ")");
            }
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
            storedShorts_.resize(static_cast<size_t>(got));
            storedShortsAt_ = 0;
            if (got < kChunk) {
                storedShortsEnded_ = true;
                if (sf_error(fileOf(file_)) != SF_ERR_NO_ERROR)
                    throw InputError(path_ + ": truncated or corrupt audio (" +
                                     sf_strerror(fileOf(file_)) + ")");
            }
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
    : CardFeed(std::make_unique<SoundFileReader>(path), gain),
      reader_(static_cast<SoundFileReader*>(&feedSource()))
{
}

size_t FileSource::read(uint8_t* samples, size_t count)
{
    if (unchanged())
        return reader_->readCardSamples(samples, count);
    return CardFeed::read(samples, count);
}

} // namespace host
