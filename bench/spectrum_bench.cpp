// The spectrum's per-block work: the transform of one frame at the default stride, and the moving
// average at the shortest and the longest window (the longest moves the whole history each frame).

#include <benchmark/benchmark.h>

#include <random>

#include "app/settings.h"
#include "hw/bind.h"
#include "pc/machine.h"
#include "spectrum/frame_spectrum.h"
#include "spectrum/smoothing.h"

namespace {

constexpr hw::FarPtr kBlock{0x2000, 0x0000};

void analyzeFrameSkip9(benchmark::State& state)
{
    pc::Machine machine{pc::MachineConfig{}};
    hw::bind(machine);
    resetSettings();
    settings.skip = 9;
    std::mt19937 random(1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint16_t position = 0; position <= 750; ++position)
        hw::pokeByte(kBlock.segment, position, static_cast<uint8_t>(byte(random)));

    for (auto _ : state) {
        analyzeFrame(kBlock);
        benchmark::DoNotOptimize(frameMagnitudes);
        benchmark::ClobberMemory();
    }
    hw::unbind();
}
BENCHMARK(analyzeFrameSkip9);

void smoothFrameAt(benchmark::State& state)
{
    resetSettings();
    resetSmoothingState();
    settings.smooth = static_cast<uint8_t>(state.range(0));
    resetSmoothing();
    uint8_t value = 0;
    for (auto _ : state) {
        for (uint8_t& m : frameMagnitudes)
            m = value;
        value = static_cast<uint8_t>((value + 7) % 31);
        smoothFrame();
        benchmark::DoNotOptimize(BinLevels);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(smoothFrameAt)->Arg(1)->Arg(255);

} // namespace
