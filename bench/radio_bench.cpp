// The receiver's work for one second of audio: the whole receiver on a 48 kHz input (the tone
// finder, the signal path and the card's 45454 samples), and the stages that take the most of
// it alone. Input: a keyed 700 Hz tone in white noise, made once.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "radio/downconverter.h"
#include "radio/gap_expander.h"
#include "radio/impulse_blanker.h"
#include "radio/iq.h"
#include "radio/level_control.h"
#include "radio/real_fft.h"
#include "radio/receiver.h"
#include "radio/selection.h"
#include "radio/tone_finder.h"
#include "radio/triangle_decimator.h"
#include "radio/upconverter.h"

namespace {

constexpr double kInputRateHz = 48000.0;
constexpr double kCardRateHz = 1000000.0 / 22.0;
constexpr double kBasebandRateHz = 1500.0;

// Seconds of a 700 Hz tone keyed on and off every 60 ms, at 0.3 of full scale in noise.
std::vector<float> keyedTone(double seconds)
{
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(static_cast<size_t>(seconds * kInputRateHz));
    for (size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) / kInputRateHz;
        const bool down = static_cast<int>(t / 0.06) % 2 == 0;
        x[n] = (down ? 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 700.0 * t))
                     : 0.0f) +
               noise(random);
    }
    return x;
}

void receiverOneSecondAt48kHz(benchmark::State& state)
{
    const std::vector<float> x = keyedTone(10.0);
    radio::Receiver receiver(kInputRateHz, radio::ReceiverSettings{});
    receiver.setCardRateHz(kCardRateHz);
    receiver.setTargetHz(789.0);
    std::vector<uint8_t> card(750);
    const size_t second = static_cast<size_t>(kInputRateHz);
    size_t at = 0;
    for (auto _ : state) {
        // As the host feeds it: 800 input samples, then what the card can take.
        for (size_t done = 0; done < second; done += 800) {
            receiver.push(x.data() + at, 800);
            at = at + 1600 > x.size() ? 0 : at + 800;
            while (receiver.available() >= card.size())
                receiver.produce(card.data(), card.size());
        }
        benchmark::DoNotOptimize(card.data());
    }
}
BENCHMARK(receiverOneSecondAt48kHz)->Unit(benchmark::kMicrosecond);

void toneFinderOneSecondAt48kHz(benchmark::State& state)
{
    const std::vector<float> x = keyedTone(10.0);
    radio::ToneFinder finder(kInputRateHz, 200.0, 3000.0);
    const size_t second = static_cast<size_t>(kInputRateHz);
    size_t at = 0;
    for (auto _ : state) {
        finder.process(x.data() + at, second);
        at = at + 2 * second > x.size() ? 0 : at + second;
        benchmark::DoNotOptimize(finder.toneHz());
    }
}
BENCHMARK(toneFinderOneSecondAt48kHz)->Unit(benchmark::kMicrosecond);

// The finder's decimation of a second of 48 kHz input to 8 kHz (11 taps), in the host's pieces
// of 800: four outputs at a time (0) and eight with AVX2 (1).
void triangleDecimatorOneSecondAt48kHz(benchmark::State& state)
{
    const std::vector<float> x = keyedTone(1.0);
    radio::TriangleDecimator decimator(6, state.range(0) != 0);
    std::vector<float> out(decimator.maxOutput(800));
    for (auto _ : state) {
        for (size_t at = 0; at < x.size(); at += 800)
            benchmark::DoNotOptimize(
                decimator.process(x.data() + at, std::min<size_t>(800, x.size() - at), out.data()));
    }
}
BENCHMARK(triangleDecimatorOneSecondAt48kHz)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A second of 48 kHz input down to the 1500 Hz baseband, in the host's pieces of 800.
void downconverterOneSecondAt48kHz(benchmark::State& state)
{
    const std::vector<float> x = keyedTone(1.0);
    radio::Downconverter down(kInputRateHz, 32);
    down.setToneHz(700.0);
    std::vector<radio::Iq> baseband(x.size() / 32 + 2);
    for (auto _ : state) {
        for (size_t at = 0; at < x.size(); at += 800)
            benchmark::DoNotOptimize(down.process(x.data() + at, 800, baseband.data()));
    }
}
BENCHMARK(downconverterOneSecondAt48kHz)->Unit(benchmark::kMicrosecond);

// The tone finder's transform: one frame of 256 samples (32 ms at 8 kHz).
void realFftOf256(benchmark::State& state)
{
    const std::vector<float> x = keyedTone(256.0 / kInputRateHz);
    radio::RealFft fft(256);
    std::vector<float> re(129);
    std::vector<float> im(129);
    for (auto _ : state) {
        fft.forward(x.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(realFftOf256);

// A second of baseband up to the card's rate and onto its signal rows.
void upconverterOneSecond(benchmark::State& state)
{
    radio::Upconverter up(kBasebandRateHz);
    up.setOutputRateHz(kCardRateHz);
    up.setTargetHz(789.0);
    std::vector<radio::Iq> baseband(static_cast<size_t>(kBasebandRateHz));
    for (size_t n = 0; n < baseband.size(); ++n)
        baseband[n] = {0.5f * static_cast<float>(std::cos(0.01 * static_cast<double>(n))),
                       0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(n)))};
    std::vector<uint8_t> card(static_cast<size_t>(kCardRateHz) + 64);
    for (auto _ : state) {
        up.push(baseband.data(), baseband.size());
        benchmark::DoNotOptimize(up.produce(card.data(), up.available()));
    }
}
BENCHMARK(upconverterOneSecond)->Unit(benchmark::kMicrosecond);

void gapExpanderOneSecond(benchmark::State& state)
{
    radio::GapExpander expander(kBasebandRateHz, 0.475, 0.06);
    expander.setWindowSeconds(0.03);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<radio::Iq> baseband(static_cast<size_t>(kBasebandRateHz));
    for (radio::Iq& z : baseband)
        z = {noise(random), noise(random)};
    std::vector<radio::Iq> work(baseband.size());
    for (auto _ : state) {
        work = baseband;
        expander.process(work.data(), work.size());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(gapExpanderOneSecond)->Unit(benchmark::kMicrosecond);

// The expander's opening alone: the least, then the greatest, of a second of noise powers over
// a 31-sample window (20 ms), in calls of 16 samples (the chain's at 48 kHz) and of a second.
void openingOneSecond(benchmark::State& state)
{
    const auto call = static_cast<size_t>(state.range(0));
    radio::RunningExtreme least(91, false);
    radio::RunningExtreme greatest(91, true);
    std::mt19937 random(1);
    std::exponential_distribution<float> power(1.0f);
    std::vector<float> powers(static_cast<size_t>(kBasebandRateHz));
    for (float& p : powers)
        p = power(random);
    std::vector<float> work(powers.size());
    for (auto _ : state) {
        for (size_t n = 0; n < powers.size(); n += call) {
            const size_t count = std::min(call, powers.size() - n);
            least.process(powers.data() + n, work.data() + n, count, 31);
            greatest.process(work.data() + n, work.data() + n, count, 31);
        }
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(openingOneSecond)->Arg(16)->Arg(1500)->Unit(benchmark::kMicrosecond);

// The level control on ten seconds of baseband: a carrier near 0 Hz keyed on and off every 60 ms,
// 23 dB over the noise (the fast regime, where a mark's gain is its own), in calls of 16 samples
// (the chain's at 48 kHz).
void levelControlTenSeconds(benchmark::State& state)
{
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.005f);
    std::vector<radio::Iq> baseband(static_cast<size_t>(10.0 * kBasebandRateHz));
    for (size_t n = 0; n < baseband.size(); ++n) {
        const double t = static_cast<double>(n) / kBasebandRateHz;
        const float a = static_cast<int>(t / 0.06) % 2 == 0 ? 0.1f : 0.0f;
        baseband[n] = {
            a * static_cast<float>(std::cos(0.02 * static_cast<double>(n))) + noise(random),
            a * static_cast<float>(std::sin(0.02 * static_cast<double>(n))) + noise(random)};
    }
    std::vector<radio::Iq> work(baseband.size());
    for (auto _ : state) {
        radio::LevelControl level(kBasebandRateHz, radio::LevelSetting{}, 0.9);
        work = baseband;
        for (size_t n = 0; n < work.size(); n += 16)
            level.process(work.data() + n, std::min<size_t>(16, work.size() - n));
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(levelControlTenSeconds)->Unit(benchmark::kMicrosecond);

// A second of noisy baseband through the blanker, with a least crash power that lets it blank.
void impulseBlankerOneSecond(benchmark::State& state)
{
    radio::ImpulseBlanker blanker(kBasebandRateHz);
    blanker.setImageHz(600.0);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<radio::Iq> baseband(static_cast<size_t>(kBasebandRateHz));
    for (radio::Iq& z : baseband)
        z = {noise(random), noise(random)};
    std::vector<radio::Iq> work(baseband.size());
    for (auto _ : state) {
        work = baseband;
        blanker.process(work.data(), work.size(), 0.01);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(impulseBlankerOneSecond)->Unit(benchmark::kMicrosecond);

// The tone finder's median of a frame's 90 bins of noise power (200..3000 Hz at 8 kHz), and
// the lower quartile of the half it leaves below.
void medianOf90Bins(benchmark::State& state)
{
    std::mt19937 random(1);
    std::exponential_distribution<float> power(1.0f);
    std::vector<float> bins(90);
    for (float& p : bins)
        p = power(random);
    std::vector<float> work(bins.size());
    for (auto _ : state) {
        work = bins;
        benchmark::DoNotOptimize(radio::selectSmallest(work.data(), work.size(), work.size() / 2));
        benchmark::DoNotOptimize(
            radio::selectSmallest(work.data(), work.size() / 2, work.size() / 4));
    }
}
BENCHMARK(medianOf90Bins);

// The median alone, over frames of fresh noise: from all the bins (0), from a span around the
// last frame's median as the finder takes it (1), and from a span that always misses (2).
void medianOfNoiseFrames(benchmark::State& state)
{
    const bool near = state.range(0) != 0;
    const float guess = state.range(0) == 2 ? 3.0f : 1.0f;
    std::mt19937 random(1);
    std::exponential_distribution<float> power(1.0f);
    std::vector<float> frames(90 * 64);
    for (float& p : frames)
        p = power(random);
    std::vector<float> work(90);
    float last = 0.693f;
    size_t frame = 0;
    for (auto _ : state) {
        std::copy_n(frames.begin() + static_cast<std::ptrdiff_t>(frame * 90), 90, work.begin());
        frame = (frame + 1) % 64;
        last = near ? radio::selectSmallestNear(work.data(), 90, 45, 0.7f * guess * last,
                                                1.4f * guess * last)
                    : radio::selectSmallest(work.data(), 90, 45);
        benchmark::DoNotOptimize(last);
    }
}
BENCHMARK(medianOfNoiseFrames)->Arg(0)->Arg(1)->Arg(2);

} // namespace
