#include "host/audio/input.h"

#include <cctype>
#include <cmath>
#include <memory>
#include <string>

#include "host/audio/audio_file.h"
#include "host/audio/capture_alsa.h"
#include "host/audio/demo_source.h"
#include "host/audio/gain.h"
#include "host/audio/input_error.h"
#include "host/audio/pipe_stream.h"
#include "host/audio/resampler.h"
#include "host/audio/stdin_source.h"
#include "host/skim/band_input.h"
#include "radio/decimator.h"
#include "station/receiver_feed.h"
#include "station/span_audio.h"

namespace host {

namespace {
constexpr const char* kDevicePrefix = "device:";
constexpr const char* kStdinName = "standard input";
// Live audio comes at whatever level the receiver gives; the automatic level control brings it
// to where the card's 8-bit samples resolve a tone.
constexpr const char* kLiveGain = "auto";

// "device:NAME", the prefix in any case.
bool hasDevicePrefix(const std::string& input)
{
    const size_t n = std::char_traits<char>::length(kDevicePrefix);
    if (input.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(input[i])) != kDevicePrefix[i])
            return false;
    return true;
}

radio::LevelSetting levelOf(const GainSetting& gain)
{
    return {gain.mode == GainMode::Automatic, gain.decibels};
}

// An SDR's I/Q (raw on standard input, or through SoapySDR) as the skimmer reads it: decimated
// to the span.
class SpanInput final : public station::IqSource {
public:
    SpanInput(const Options& options, int interruptFd) : band_(options, interruptFd) {}
    double rateHz() const override { return band_.rateHz(); }
    size_t read(radio::Iq* out, size_t count) override
    {
        const size_t got = band_.read(out, count);
        if (got < count && !band_.damage().empty())
            throw InputError(band_.damage());
        return got;
    }
    uint64_t dropped() const override { return band_.dropped(); }
    bool live() const { return band_.live(); }

private:
    BandInput band_;
};

std::unique_ptr<station::SpanAudio> openSpan(const Options& options, int interruptFd)
{
    auto span = std::make_unique<SpanInput>(options, interruptFd);
    const radio::ReceiverSettings& settings = options.receiverSettings;
    const bool automatic = settings.tune != radio::TuneMode::Fixed;
    const double edgeHz = radio::Decimator::kPassShare * span->rateHz();
    if (!automatic && std::abs(settings.toneHz) > edgeHz)
        throw InputError("--tune " + std::to_string(std::lround(settings.toneHz)) +
                         " is beyond the span read of the I/Q (+-" +
                         std::to_string(std::lround(edgeHz)) + " Hz around the dial)");
    const bool live = span->live();
    return std::make_unique<station::SpanAudio>(std::move(span), automatic, settings.toneHz, live);
}
} // namespace

Input openInput(const Options& options, const uint8_t* video, int interruptFd)
{
    Input input;
    std::unique_ptr<station::AudioSource> audio;
    const bool capture = !options.iq && (!options.inputGiven || hasDevicePrefix(options.input));
    // With the receiver, and for live audio, the level is held automatically unless a gain
    // is given; a recording through the exact path is taken at its own level.
    const GainSetting gain =
        parseGain(options.gain.empty() && (options.receiver || capture) ? kLiveGain : options.gain);
    if (options.iq) {
        // The I/Q's span through its own tuner to the receiver, which then holds the carrier at
        // the tuner's pitch when an offset is given.
        auto span = openSpan(options, interruptFd);
        input.span = span.get();
        const bool soapy = options.input != "-";
        input.description = soapy ? options.input
                                  : "stdin I/Q " + (options.iqFormat.empty() ? std::string("s16")
                                                                             : options.iqFormat);
        input.kind = soapy ? InputKind::Capture : InputKind::Stdin;
        audio = std::move(span);
    } else if (capture) {
        const std::string device =
            options.inputGiven ? options.input.substr(std::char_traits<char>::length(kDevicePrefix))
                               : std::string("default");
        silenceAlsaMessages();
        audio = std::make_unique<AlsaCapture>(device, kCaptureRateHz, interruptFd);
        input.description = "capture " + device;
        input.kind = InputKind::Capture;
    } else if (options.input == "demo") {
        audio = std::make_unique<DemoReader>();
        input.description = "demo";
        input.kind = InputKind::Demo;
    } else if (options.input == "-") {
        input.description = "stdin";
        input.kind = InputKind::Stdin;
        // An audio file on standard input is decoded as the file itself would be; anything
        // else is raw samples.
        auto stream = std::make_unique<PipeStream>(0, interruptFd);
        if (!looksLikeContainer(*stream)) {
            audio = std::make_unique<StdinReader>(0, options.inputRateHz, interruptFd,
                                                  stream->takeUnread());
        } else {
            if (options.inputRateGiven)
                throw InputError("--input-rate is for raw samples: the audio file on standard "
                                 "input carries its own rate (leave --input-rate out)");
            auto reader = std::make_unique<SoundFileReader>(std::move(stream), kStdinName);
            if (!options.receiver) {
                input.source = std::make_unique<FileSource>(std::move(reader), gain);
                return input;
            }
            audio = std::move(reader);
        }
    } else {
        input.description = options.input;
        input.kind = InputKind::File;
        if (!options.receiver) {
            input.source = std::make_unique<FileSource>(options.input, gain);
            return input;
        }
        audio = std::make_unique<SoundFileReader>(options.input);
    }
    if (!options.receiver) {
        input.source = std::make_unique<CardFeed>(std::move(audio), gain);
        return input;
    }
    radio::ReceiverSettings settings = options.receiverSettings;
    settings.level = levelOf(gain);
    if (input.kind == InputKind::Capture)
        settings.lookAheadSeconds = radio::ReceiverSettings::kLiveLookAheadSeconds;
    if (input.span != nullptr && settings.tune == radio::TuneMode::Fixed)
        settings.toneHz = radio::SpanTuner::kCarrierAudioHz;
    auto feed = std::make_unique<station::ReceiverFeed>(std::move(audio), settings, video);
    input.receiver = feed.get();
    input.source = std::move(feed);
    return input;
}

} // namespace host
