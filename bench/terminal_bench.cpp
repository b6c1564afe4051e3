// The screen renderer: a whole new screen and a screen with a few changed cells (what one block
// of the program changes: a strip cell, a level marker, a bar end), both through the pure cell
// model alone and through curses drawing into a screen made with newterm on /dev/null, so the
// figures include curses' own work and its output, but no terminal.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>

#include "host/terminal/screen_render.h"
#include "host/terminal/terminal.h"

namespace {

using Video = std::array<uint8_t, host::kVideoBytes>;

Video filled(uint8_t glyphBase, uint8_t attributeBase)
{
    Video video{};
    for (size_t i = 0; i < video.size(); i += 2) {
        video[i] = static_cast<uint8_t>(glyphBase + i / 2);
        video[i + 1] = static_cast<uint8_t>(attributeBase + i / 160);
    }
    return video;
}

// Touches three cells as one block of the program would.
void changeFewCells(Video& video, size_t step)
{
    video[2 * (24 * 80 + step % 80)] ^= 0xDE;               // keying strip
    video[2 * (15 * 80 + 41 + step % 39)] ^= 0x07;          // level row
    video[2 * ((step % 15) * 80 + 41 + step % 31)] ^= 0xFE; // a bar
}

class NullTerminal {
public:
    NullTerminal() : output_(std::fopen("/dev/null", "w")), input_(std::fopen("/dev/null", "r"))
    {
        host::Terminal::Device device;
        device.output = output_;
        device.input = input_;
        device.termType = "tmux-256color";
        device.rows = 26;
        device.columns = 80;
        terminal = std::make_unique<host::Terminal>("benchmark", device);
    }
    ~NullTerminal()
    {
        terminal.reset();
        std::fclose(output_);
        std::fclose(input_);
    }
    std::unique_ptr<host::Terminal> terminal;

private:
    std::FILE* output_;
    std::FILE* input_;
};

void BM_ModelFullScreen(benchmark::State& state)
{
    const Video frames[2] = {filled(0x20, 0x07), filled(0x80, 0x1E)};
    host::FrameTracker tracker;
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tracker.update(frames[n++ & 1].data()).size());
}
BENCHMARK(BM_ModelFullScreen);

void BM_ModelFewCells(benchmark::State& state)
{
    Video video = filled(0x20, 0x07);
    host::FrameTracker tracker;
    tracker.update(video.data());
    size_t step = 0;
    for (auto _ : state) {
        changeFewCells(video, step++);
        benchmark::DoNotOptimize(tracker.update(video.data()).size());
    }
}
BENCHMARK(BM_ModelFewCells);

void BM_CursesFullScreen(benchmark::State& state)
{
    NullTerminal null;
    const Video frames[2] = {filled(0x20, 0x07), filled(0x80, 0x1E)};
    size_t n = 0;
    for (auto _ : state)
        null.terminal->draw(frames[n++ & 1].data());
}
BENCHMARK(BM_CursesFullScreen);

void BM_CursesFewCells(benchmark::State& state)
{
    NullTerminal null;
    Video video = filled(0x20, 0x07);
    null.terminal->draw(video.data());
    size_t step = 0;
    for (auto _ : state) {
        changeFewCells(video, step++);
        null.terminal->draw(video.data());
    }
}
BENCHMARK(BM_CursesFewCells);

} // namespace
