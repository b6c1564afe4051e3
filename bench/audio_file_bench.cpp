// Reading a recording as the receiver takes it: a minute of 16-bit mono WAV at 48 kHz (written
// once to a scratch file, so the page cache holds it), asked for in pieces of 800 samples.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "host/audio/audio_file.h"

namespace {

constexpr uint32_t kRateHz = 48000;

std::string minuteOfWav()
{
    const std::string path =
        (std::filesystem::temp_directory_path() / "morsecard-bench-minute.wav").string();
    std::vector<float> x(60 * kRateHz);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 700.0 *
                                                  static_cast<double>(n) / kRateHz));
    host::writeAudioFile(path, x, kRateHz, host::AudioFormat::S16);
    return path;
}

void readMinuteOf16BitWav(benchmark::State& state)
{
    static const std::string path = minuteOfWav();
    std::vector<float> piece(800);
    for (auto _ : state) {
        host::SoundFileReader reader(path);
        while (reader.read(piece.data(), piece.size()) == piece.size())
            benchmark::DoNotOptimize(piece.data());
    }
}
BENCHMARK(readMinuteOf16BitWav)->Unit(benchmark::kMillisecond);

} // namespace
