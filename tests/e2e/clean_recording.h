#pragma once
// The clean recording that the audio-file tests share: its text, the generator's arguments for
// it, the same signal as samples, and a headless decode of a file.

#include <string>
#include <vector>

#include "host/audio/cw_generator.h"
#include "run_program.h"

namespace e2e {

constexpr const char* kCleanText = "CQ CQ DE TEST = PARIS 73";

inline const std::string kCleanArgs =
    std::string("--text ") + quote(kCleanText) + " --wpm 20 --amplitude 0.7 --lead 0.5 --tail 1";

// The recording cwgen makes with kCleanArgs, as samples in [-1, 1].
inline std::vector<float> cleanSamples(double rateHz)
{
    host::CwSignal signal;
    signal.text = kCleanText;
    signal.wpm = 20.0;
    signal.amplitude = 0.7;
    signal.leadSeconds = 0.5;
    signal.tailSeconds = 1.0;
    signal.rateHz = rateHz;
    return host::generateCw(signal);
}

// The program on a file, headless, without the host's BLASTER.
inline RunResult decodeFile(const ScratchDir& dir, const std::string& file,
                            const std::string& extra = "")
{
    return runCommand(dir, morsecard() + " --headless --input " + quote(file) + extra,
                      "-u BLASTER");
}

} // namespace e2e
