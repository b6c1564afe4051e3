// An SDR's I/Q down to the skimmer's span: a second of 8-bit I/Q at 2.4 MHz (as an RTL-SDR
// pipes it) converted and decimated to 192 kHz, by our decimator and, beside it, by
// liquid-dsp's multi-stage resampler at the same stopband (the reference it was measured
// against). items/s over 2.4e6 is the factor over real time.

#include <benchmark/benchmark.h>

#include <complex>
// liquid.h takes std::complex<float> as its complex type once <complex> is in.
#include <liquid/liquid.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/audio/iq_format.h"
#include "radio/decimator.h"

namespace {

constexpr double kSdrRateHz = 2400000.0;
constexpr size_t kPiece = 65536; // frames read from the pipe at once

std::vector<uint8_t> secondOfU8(double rateHz)
{
    std::vector<uint8_t> bytes(2 * static_cast<size_t>(rateHz));
    std::mt19937 random(1);
    std::normal_distribution<float> noise(127.5f, 20.0f);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(std::clamp(noise(random), 0.0f, 255.0f));
    return bytes;
}

void BM_DecimateU8(benchmark::State& state)
{
    const auto spanHz = static_cast<double>(state.range(0));
    const std::vector<uint8_t> bytes = secondOfU8(kSdrRateHz);
    const size_t frames = bytes.size() / 2;
    radio::Decimator decimator(kSdrRateHz, spanHz);
    std::vector<radio::Iq> iq(kPiece), out(decimator.maxOutput(kPiece));
    for (auto _ : state) {
        for (size_t at = 0; at < frames; at += kPiece) {
            const size_t n = std::min(kPiece, frames - at);
            host::convertIq(host::IqFormat::U8, bytes.data() + 2 * at, n, iq.data(), 8.0f);
            benchmark::DoNotOptimize(decimator.process(iq.data(), n, out.data()));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));
}
BENCHMARK(BM_DecimateU8)->Arg(192000)->Arg(96000)->Arg(48000)->Unit(benchmark::kMillisecond);

void BM_LiquidMsresampU8(benchmark::State& state)
{
    const auto spanHz = static_cast<double>(state.range(0));
    const std::vector<uint8_t> bytes = secondOfU8(kSdrRateHz);
    const size_t frames = bytes.size() / 2;
    msresamp_crcf q = msresamp_crcf_create(static_cast<float>(spanHz / kSdrRateHz),
                                           static_cast<float>(radio::Decimator::kStopDb));
    std::vector<radio::Iq> iq(kPiece);
    std::vector<std::complex<float>> in(kPiece), out(kPiece);
    for (auto _ : state) {
        for (size_t at = 0; at < frames; at += kPiece) {
            const size_t n = std::min(kPiece, frames - at);
            host::convertIq(host::IqFormat::U8, bytes.data() + 2 * at, n, iq.data(), 8.0f);
            for (size_t k = 0; k < n; ++k)
                in[k] = {iq[k].i, iq[k].q};
            unsigned written = 0;
            msresamp_crcf_execute(q, in.data(), static_cast<unsigned>(n), out.data(), &written);
            benchmark::DoNotOptimize(written);
        }
    }
    msresamp_crcf_destroy(q);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames));
}
BENCHMARK(BM_LiquidMsresampU8)->Arg(192000)->Arg(96000)->Arg(48000)->Unit(benchmark::kMillisecond);

} // namespace
