#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/audio/audio_file.h"
#include "host/audio/input_error.h"
#include "station/audio_source.h"
#include "station/printable.h"

namespace host {

namespace {

// Frames handed to libsndfile per write: its Vorbis encoder takes a whole write into one
// analysis buffer, and libvorbis crashes on one of a minute or so.
constexpr sf_count_t kWriteFrames = 4096;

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

// A compression level for MP3 or Ogg Vorbis; MP3 at a constant bit rate, as the level means.
// (libsndfile 1.2 answers the mode with 0 whether or not it was set; the rates it then writes
// are the constant ones.)
bool setCompression(SNDFILE* file, AudioFormat format, double compression)
{
    if (format == AudioFormat::Mp3) {
        int mode = SF_BITRATE_MODE_CONSTANT;
        sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    }
    return sf_command(file, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof compression) == SF_TRUE;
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
                    AudioFormat format, double compression)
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
        throw InputError("cannot write " + station::quotedPrintable(path) + " at " +
                         std::to_string(rateHz) +
                         " Hz: MP3 takes only 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
                         "44100 and 48000 Hz (choose one, or another format)");
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw InputError("cannot write " + station::quotedPrintable(path) + " at " +
                         std::to_string(rateHz) + " Hz: " + sf_strerror(nullptr));
    if (compression >= 0.0 && (format == AudioFormat::Mp3 || format == AudioFormat::Ogg) &&
        !setCompression(file, format, std::min(compression, 1.0))) {
        sf_close(file);
        throw InputError("cannot write " + station::quotedPrintable(path) +
                         ": the encoder refuses compression " + std::to_string(compression));
    }
    sf_count_t written = 0;
    const auto total = static_cast<sf_count_t>(samples.size());
    if (shorts) {
        // libsndfile stores a short s as the byte (s >> 8) + 128 in an 8-bit file, so the byte
        // is exactly clamp(round(128 + 128 * x), 0, 255).
        std::vector<short> levels(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            levels[i] = format == AudioFormat::U8
                            ? static_cast<short>((station::toCardSample(samples[i]) - 128) * 256)
                            : toS16(samples[i]);
        for (sf_count_t at = 0; at < total && written == at; at += kWriteFrames)
            written += sf_write_short(file, levels.data() + at, std::min(kWriteFrames, total - at));
    } else {
        for (sf_count_t at = 0; at < total && written == at; at += kWriteFrames)
            written +=
                sf_write_float(file, samples.data() + at, std::min(kWriteFrames, total - at));
    }
    const std::string reason = sf_strerror(file);
    const int closed = sf_close(file);
    if (written != total || closed != 0)
        throw InputError("cannot write " + station::quotedPrintable(path) + ": " + reason);
}

} // namespace host
