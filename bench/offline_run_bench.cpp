// One whole offline run of the program on a minute of generated CW at 45454 samples per second:
// start-up, every block through the spectrum, detector, timing and decoder, and shutdown. The
// counter x_realtime is seconds of audio decoded per second of wall time.

#include <benchmark/benchmark.h>

#include <vector>

#include "app/main_loop.h"
#include "host/audio/cw_generator.h"
#include "hw/bind.h"
#include "pc/machine.h"
#include "pc/sample_source.h"
#include "station/audio_source.h"

namespace {

constexpr double kCardRateHz = 1000000.0 / 22.0;

std::vector<uint8_t> minuteOfCw()
{
    host::CwSignal signal;
    signal.text = "CQ CQ CQ DE MORSECARD MORSECARD K PARIS PARIS 73 = TEST TEST";
    signal.wpm = 20;
    signal.amplitude = 0.6;
    signal.snrDb = 10.0;
    signal.rateHz = kCardRateHz;
    host::CwGenerator generator(signal, true);
    std::vector<float> levels(static_cast<size_t>(60 * kCardRateHz));
    generator.generate(levels.data(), levels.size());
    std::vector<uint8_t> samples(levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
        samples[i] = station::toCardSample(levels[i]);
    return samples;
}

void BM_OfflineRun(benchmark::State& state)
{
    const std::vector<uint8_t> samples = minuteOfCw();
    pc::MachineConfig config;
    config.environment = {"BLASTER=A220 I7 D1 T2"};
    for (auto _ : state) {
        pc::Machine machine(config);
        pc::MemorySource source(samples);
        machine.setSource(&source);
        benchmark::DoNotOptimize(hw::runOn(machine, &morsecardMain));
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(samples.size()) / kCardRateHz * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OfflineRun)->Unit(benchmark::kMillisecond);

} // namespace
