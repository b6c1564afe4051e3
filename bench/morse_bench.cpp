// One step of the Morse decoding on the emulated PC: the keying detector on given bin levels
// (level row, keying strip, optionally the side tone through the timer ports), the interval
// timing and the character decoder writing into video memory. The levels follow a keying
// pattern so that the steps produce dots, dashes, gaps and characters.

#include <benchmark/benchmark.h>

#include <array>
#include <utility>
#include <vector>

#include "app/main_loop.h"
#include "app/settings.h"
#include "hw/bind.h"
#include "morse/char_decoder.h"
#include "morse/interval_timing.h"
#include "morse/keying_detector.h"
#include "pc/machine.h"
#include "screen/text_screen.h"
#include "spectrum/smoothing.h"

namespace {

using Levels = std::array<uint8_t, kBins>;

// Tone on the default signal rows (2..6) over a little noise, and the noise alone.
constexpr Levels kToneLevels = {1, 2, 20, 24, 30, 22, 18, 2, 1, 1, 0, 1, 2, 1, 0};
constexpr Levels kQuietLevels = {1, 2, 1, 0, 1, 2, 1, 0, 1, 1, 0, 1, 2, 1, 0};

// "AN" at 3 steps a dot, then a word gap: the steps of one pass, true for key down.
std::vector<bool> keyingPattern()
{
    const std::pair<bool, int> runs[] = {
        {true, 3}, {false, 3}, {true, 9}, {false, 9},  // .- and a character gap
        {true, 9}, {false, 3}, {true, 3}, {false, 25}, // -. and a long silence
    };
    std::vector<bool> steps;
    for (const auto& [down, count] : runs)
        steps.insert(steps.end(), size_t(count), down);
    return steps;
}

void morseStep(benchmark::State& state)
{
    pc::Machine machine{pc::MachineConfig{}};
    hw::bind(machine);
    loadProgramState();
    settings.beepOn = static_cast<uint8_t>(state.range(0));

    const std::vector<bool> pattern = keyingPattern();
    size_t at = 0;
    for (auto _ : state) {
        const Levels& levels = pattern[at] ? kToneLevels : kQuietLevels;
        for (size_t r = 0; r < levels.size(); ++r)
            BinLevels[r] = levels[r];
        detectorStep();
        at = at + 1 == pattern.size() ? 0 : at + 1;
    }
    benchmark::DoNotOptimize(textColumn);
    state.SetLabel(state.range(0) != 0 ? "side tone on" : "side tone off");
    hw::unbind();
}

} // namespace

BENCHMARK(morseStep)->Arg(0)->Arg(1);
