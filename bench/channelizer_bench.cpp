// The skimmer's channelizer: the carrier search over a second of a band, and one channel's
// path over a second of input, at the rates I/Q comes at.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "radio/channelizer.h"

namespace {

// A second of I/Q: white noise and a few keyed-looking carriers.
std::vector<radio::Iq> band(double rateHz)
{
    const auto n = static_cast<size_t>(rateHz);
    std::vector<radio::Iq> x(n);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (size_t t = 0; t < n; ++t) {
        const bool down = (t / static_cast<size_t>(rateHz / 20)) % 2 == 0;
        const double phase = 2.0 * std::numbers::pi * 1000.0 * static_cast<double>(t) / rateHz;
        const float a = down ? 0.05f : 0.0f;
        x[t] = {a * static_cast<float>(std::cos(phase)) + noise(random),
                a * static_cast<float>(std::sin(phase)) + noise(random)};
    }
    return x;
}

void BM_CarrierSearchSecond(benchmark::State& state)
{
    const auto rateHz = static_cast<double>(state.range(0));
    const std::vector<radio::Iq> x = band(rateHz);
    radio::CarrierSearch search(rateHz, true);
    for (auto _ : state) {
        search.process(x.data(), x.size());
        benchmark::DoNotOptimize(search.channels().size());
    }
}
BENCHMARK(BM_CarrierSearchSecond)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond);

void BM_ChannelPathSecond(benchmark::State& state)
{
    const auto rateHz = static_cast<double>(state.range(0));
    const std::vector<radio::Iq> x = band(rateHz);
    radio::ChannelPath path(rateHz, 1000.0);
    path.setCardRateHz(1000000.0 / 22.0);
    path.setTargetHz(789.0);
    std::vector<uint8_t> card(50000);
    for (auto _ : state) {
        path.push(x.data(), x.size());
        benchmark::DoNotOptimize(path.produce(card.data(), card.size()));
    }
}
BENCHMARK(BM_ChannelPathSecond)->Arg(48000)->Arg(192000)->Unit(benchmark::kMicrosecond);

} // namespace
