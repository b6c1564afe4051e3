/*
 * Chooses the sample source for a run from the parsed options and returns it with a description
 * and its kind. Capture, demo and standard input each supply a reader that a CardFeed wraps
 * together with the gain; a file goes to FileSource, which takes the gain itself.
 */
#include "host/input.h"

#include <memory>

#include "host/audio_file.h"
#include "host/capture_alsa.h"
#include "host/demo_source.h"
#include "host/gain.h"
#include "host/resampler.h"
#include "host/stdin_source.h"

namespace host {

namespace {
constexpr const char* kDevicePrefix = "device:";
// Live audio comes at whatever level the receiver gives; the automatic level control brings it
// to where the card's 8-bit samples resolve a tone.
constexpr const char* kLiveGain = "auto";
} // namespace

Input openInput(const Options& options)
{
    // Parsed ahead of the choice, so a bad gain throws before a source is opened.
    const GainSetting gain = parseGain(options.gain);
    Input input;
    // Without a given input the device is "default"; otherwise it is what follows the prefix, so
    // "device:hw:1" opens "hw:1".
    if (!options.inputGiven || options.input.rfind(kDevicePrefix, 0) == 0) {
        const std::string device =
            options.inputGiven ? options.input.substr(std::char_traits<char>::length(kDevicePrefix))
                               : std::string("default");
        silenceAlsaMessages();
        input.source =
            std::make_unique<CardFeed>(std::make_unique<AlsaCapture>(device),
                                       parseGain(options.gain.empty() ? kLiveGain : options.gain));
        input.description = "capture " + device;
        input.kind = InputKind::Capture;
    } else if (options.input == "demo") {
        input.source = std::make_unique<CardFeed>(std::make_unique<DemoReader>(), gain);
        input.description = "demo";
        input.kind = InputKind::Demo;
    } else if (options.input == "-") {
        input.source =
            std::make_unique<CardFeed>(std::make_unique<StdinReader>(0, options.inputRateHz), gain);
        input.description = "stdin";
        input.kind = InputKind::Stdin;
    } else {
        // Whatever matched nothing above is taken as a file name.
        input.source = std::make_unique<FileSource>(options.input, gain);
        input.description = options.input;
        input.kind = InputKind::File;
    }
    return input;
}

} // namespace host
