#pragma once
// Audio files through libsndfile: writing generated signals (audio_file_writer.cpp), and
// reading any file libsndfile knows as the card's input (audio_file.cpp); what the libraries
// need of the process besides is in audio_library_quirks.cpp.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/gain.h"
#include "host/audio/resampler.h"
#include "station/audio_source.h"

namespace host {

enum class AudioFormat { U8, S16, Float, Flac, Ogg, Mp3 };

// "u8", "s16", "float", "flac", "ogg" or "mp3"; throws std::invalid_argument otherwise.
AudioFormat parseAudioFormat(const std::string& name);

// Writes mono samples at an integer rate. U8 takes clamp(round(128 + 128 * x), 0, 255) per
// sample, S16 and FLAC clamp(round(32768 * x), -32768, 32767); Float, OGG Vorbis and MP3 take
// the samples as they are. compression, from 0 to 1, is libsndfile's compression level for MP3
// (at a constant bit rate: the MPEG version's span of rates from its highest at 0 to its lowest
// at 1: 320..32 kbit/s from 32 kHz, 160..8 from 16 kHz, 64..8 below) and Ogg Vorbis (one minus
// the encoder's quality); negative leaves libsndfile's default. Throws InputError with
// libsndfile's reason when the file cannot be written (MP3, for one, takes only the MPEG rates).
void writeAudioFile(const std::string& path, const std::vector<float>& samples, uint32_t rateHz,
                    AudioFormat format, double compression = -1.0);

class PipeStream;

// Links audio_library_quirks.cpp in with the reader; does nothing.
void keepAudioLibraryQuirks();

// A file libsndfile has stopped decoding, as far as a reader knows it.
struct EndedDecode {
    void* sndfile;        // the SNDFILE
    int format;           // its SF_INFO format
    int64_t headerFrames; // the frames its header gives; 0 when it does not know
    int64_t framesRead;
    bool streamed; // read from a stream (standard input), where an Ogg file's length is unknown
    PipeStream* stream; // that stream, or null
    std::string path;   // the file's path, or empty for a stream
};
// Why such a file ended early, or nothing when it did not: the decoder's error, fewer frames
// than the header gives, or libsndfile's note of a header that promised more than the file
// holds (unless what it promised is a placeholder for a length not known). An MP3 header's
// frame count may be an estimate from the bit rate: it counts only when more than one percent
// short. An Ogg or MP3 file's bytes are then followed to their end (ContainerEnd), for a cut
// the decoder cannot see.
std::string endedEarlyBecause(const EndedDecode& decode);
// Throws InputError, naming the path, for a header's rate outside kLowestInputRateHz ..
// kHighestInputRateHz, or a file with no channels or no rate.
void checkHeader(const std::string& path, int rateHz, int channels);

// A file read in chunks, its channels averaged to mono.
//
// Non-finite samples (a float file's NaN or infinity) are taken as silence and samples beyond
// +-kLevelLimit (18 dB above full scale, where no recording that was not damaged goes) as that
// limit, so that no stage after the reader sees a level it cannot square, and one damaged
// sample moves an average of the power no further than a loud one would.
//
// A file that ends before its header says, or whose decoder gives up, is decoded up to there;
// then at least kDamageSilenceSeconds of silence follow, longer than any stage behind the reader
// holds samples back (the receiver looks 1.5 s ahead in a recording), so that every sample
// before the damage reaches the card; and the next read throws InputError saying that the file
// ended early.
class SoundFileReader final : public station::AudioSource {
public:
    static constexpr float kLevelLimit = 8.0f;
    static constexpr double kDamageSilenceSeconds = 3.0;

    // Throws InputError for a missing, unreadable, empty or non-audio file, or one whose rate
    // is outside kLowestInputRateHz..kHighestInputRateHz.
    explicit SoundFileReader(const std::string& path);
    // An audio file arriving on a stream (standard input), named name in messages.
    SoundFileReader(std::unique_ptr<PipeStream> stream, const std::string& name);
    ~SoundFileReader() override;
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    double rateHz() const override { return rateHz_; }
    // Throws InputError when the file turns out to be truncated or corrupt.
    size_t read(float* samples, size_t count) override;
    size_t availableNow() const override { return SIZE_MAX; }

    int channels() const { return channels_; }
    // The file is 8-bit unsigned mono: its stored bytes are the card's samples.
    bool storedBytes() const { return rawBytes_; }
    // For such a file, up to count stored bytes in order, as read() would give their levels.
    // Throws InputError when the file turns out to be truncated or corrupt.
    size_t readBytes(uint8_t* bytes, size_t count);
    // Up to count samples in order as the card takes them at unity gain, toCardSample of what
    // read() would give, without the detour through levels where the file's samples allow:
    // 8-bit bytes as stored, 16-bit mono samples in integers. Throws as read() does.
    size_t readCardSamples(uint8_t* samples, size_t count);

private:
    void adopt(void* file, int rateHz, int channels, int format, int64_t frames);
    size_t decode(float* out, size_t frames);
    template <typename T> size_t ended(T* out, size_t got, size_t wanted, T silence);
    std::string damage();
    void decodeChunk();
    size_t takeStoredBytes(uint8_t* bytes, size_t count);
    template <typename Sink> size_t takeStoredShorts(size_t count, Sink sink);

    std::string path_;
    std::unique_ptr<PipeStream> stream_; // for a file on a stream
    void* file_ = nullptr;               // SNDFILE*, kept out of this header
    double rateHz_ = 0.0;
    int channels_ = 1;
    int format_ = 0;
    int64_t headerFrames_ = 0; // as the header gives them; 0 when it does not know
    int64_t framesRead_ = 0;
    bool ended_ = false;
    bool endSeen_ = false;       // the decoder has come to the end of what it can decode
    std::string damage_;         // why the file ended early; empty when it did not
    size_t silenceOwed_ = 0;     // frames of silence still to come after the damage
    std::vector<float> frames_;  // one chunk of interleaved frames (more than one channel)
    std::vector<uint8_t> bytes_; // one chunk of an 8-bit unsigned mono file, as stored
    bool rawBytes_ = false;      // the file is 8-bit unsigned mono, read as its bytes
    bool rawShorts_ = false;     // the file is 16-bit mono, read as its samples
    static constexpr long kStoredChunkBytes = 1 << 16;
    std::vector<uint8_t> stored_; // bytes read from an 8-bit file and not yet taken
    size_t storedAt_ = 0;
    bool storedEnded_ = false;
    std::vector<short> storedShorts_; // samples read from a 16-bit file and not yet taken
    size_t storedShortsAt_ = 0;
    bool storedShortsEnded_ = false;
    std::vector<float> mono_; // the chunk averaged to mono
    size_t monoAt_ = 0;       // next sample of mono_ to deliver
};

// The card's input from an audio file: sample for sample when the file's rate is the card's
// integer rate, resampled otherwise.
class FileSource final : public CardFeed {
public:
    // Throws InputError as SoundFileReader does.
    explicit FileSource(const std::string& path, GainSetting gain = {});
    explicit FileSource(std::unique_ptr<SoundFileReader> reader, GainSetting gain = {});
    // A file at the card's rate without gain goes to the card straight from the file (an 8-bit
    // file byte for byte).
    size_t read(uint8_t* samples, size_t count) override;

private:
    SoundFileReader* reader_;
};

} // namespace host
