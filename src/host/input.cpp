#include "host/input.h"

#include <stdexcept>

#include "host/audio_file.h"
#include "host/gain.h"
#include "host/input_error.h"

namespace host {

Input openInput(const Options& options)
{
    const GainSetting gain = parseGain(options.gain);
    Input input;
    if (!options.inputGiven || options.input == "demo" || options.input == "-" ||
        options.input.rfind("device:", 0) == 0)
        throw InputError("this input is not available yet: give an audio file with --input FILE");
    input.source = std::make_unique<FileSource>(options.input, gain);
    input.description = options.input;
    return input;
}

} // namespace host
