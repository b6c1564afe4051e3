// The skimmer's input and channelizer: the input is a band file's bytes, read by the skimmer's
// band input in whatever format its header says (as audio, or as I/Q when the first byte says
// so), then searched for carriers block by block as the skimmer does, each channel found given
// a path to the card. Every input is searched to its end or fails with a one-line InputError.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/audio/audio_file.h"
#include "host/audio/input_error.h"
#include "host/skim/band_input.h"
#include "radio/channelizer.h"

namespace {

// A fuzz input is short; a file that decodes to more (a compressed one) is taken this far.
constexpr size_t kMostFrames = size_t{1} << 20;
constexpr size_t kMostPaths = 8;
constexpr double kCardRateHz = 45454.0;

void skim(const std::string& path, uint8_t choice)
{
    host::Options options;
    options.skim = true;
    options.input = path;
    options.inputGiven = true;
    options.iq = (choice & 1) != 0;
    options.lsb = (choice & 2) != 0;
    try {
        host::BandInput input(options);
        const double rateHz = input.rateHz();
        radio::CarrierSearch search(rateHz, options.iq);
        std::map<uint32_t, std::unique_ptr<radio::ChannelPath>> paths;
        // The skimmer's block: 0.2 s of input.
        const auto chunk = static_cast<size_t>(0.2 * rateHz);
        std::vector<radio::Iq> block(chunk);
        std::vector<uint8_t> card(8192);
        for (size_t total = 0; total < kMostFrames;) {
            const size_t got = input.read(block.data(), chunk);
            total += got;
            if (got > 0)
                search.process(block.data(), got);
            for (const radio::ChannelInfo& info : search.channels()) {
                auto& p = paths[info.id];
                if (!p && paths.size() <= kMostPaths) {
                    p = std::make_unique<radio::ChannelPath>(rateHz, info.frequencyHz);
                    p->setCardRateHz(kCardRateHz);
                    p->setTargetHz(1000.0);
                }
                if (!p)
                    continue;
                p->setToneHz(info.frequencyHz);
                p->push(block.data(), got, (choice & 4) != 0);
                while (p->available() > 0)
                    p->produce(card.data(), card.size());
            }
            for (const uint32_t id : search.takeEnded())
                paths.erase(id);
            if (got < chunk)
                break;
        }
        for (auto& [id, p] : paths) {
            if (!p)
                continue;
            p->end();
            while (p->available() > 0)
                p->produce(card.data(), card.size());
        }
        // A damaged file's message is one line, as the skimmer prints it.
        if (input.damage().find('\n') != std::string::npos)
            std::terminate();
    } catch (const host::InputError& e) {
        if (std::strchr(e.what(), '\n') != nullptr)
            std::terminate();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStandardStreams();
    // Brings in the audio file reader, and with it its LeakSanitizer suppression of what
    // libvorbis keeps when libsndfile gives up on a malformed Ogg file (the library's leak).
    (void)host::parseAudioFormat("u8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::string path =
        "/tmp/morsecard-skim-fuzz-" + std::to_string(::getpid()) + ".bin";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return 0;
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);
    skim(path, data[0]);
    std::remove(path.c_str());
    return 0;
}
