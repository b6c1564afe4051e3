// termdemo: shows a fixed text screen through the full-screen terminal and echoes the BIOS key
// words it reads, for trying the terminal by hand and for the terminal tests.
//
// The screen: every glyph 0..255 on rows 1..4, every colour combination (row 6 + background,
// columns 2 x foreground and the one after) on rows 6..13, brown-background and dark grey cells on
// row 15, the last keys on row 20, and a white on blue diamond in the bottom-right corner.
// Ctrl+C, SIGINT, SIGTERM and SIGHUP quit; "!" aborts (to see the terminal restored after a
// crash). After the terminal is restored it prints how it quit and the keys it read.

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/terminal/terminal.h"

namespace {

constexpr uint16_t kCtrlC = 0x2E03;
constexpr uint16_t kExclamation = 0x0221;
constexpr size_t kKeysShown = 14;

using Video = std::array<uint8_t, host::kVideoBytes>;

void put(Video& video, int row, int column, uint8_t glyph, uint8_t attribute)
{
    const size_t at = static_cast<size_t>(2 * (row * host::kScreenColumns + column));
    video[at] = glyph;
    video[at + 1] = attribute;
}

void putText(Video& video, int row, int column, const std::string& text, uint8_t attribute)
{
    for (size_t i = 0; i < text.size() && column + static_cast<int>(i) < host::kScreenColumns; ++i)
        put(video, row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]), attribute);
}

Video demoScreen()
{
    Video video{};
    for (int row = 0; row < host::kScreenRows; ++row) {
        for (int column = 0; column < host::kScreenColumns; ++column)
            put(video, row, column, ' ', 0x07);
    }
    putText(video, 0, 0, "termdemo", 0x07);
    for (int glyph = 0; glyph < 256; ++glyph)
        put(video, 1 + glyph / 64, glyph % 64, static_cast<uint8_t>(glyph), 0x07);
    for (int background = 0; background < 8; ++background) {
        for (int foreground = 0; foreground < 16; ++foreground) {
            const auto attribute = static_cast<uint8_t>(background << 4 | foreground);
            put(video, 6 + background, 2 * foreground, static_cast<uint8_t>('A' + foreground),
                attribute);
            put(video, 6 + background, 2 * foreground + 1, 0xB1, attribute);
        }
    }
    for (int column = 0; column < 10; ++column) {
        put(video, 15, column, ' ', 0x6E);
        put(video, 15, 10 + column, 'X', 0x6E);
        put(video, 15, 20 + column, 0xFE, 0x08);
    }
    putText(video, 20, 0, "keys:", 0x07);
    put(video, 24, 79, 0x04, 0x1F);
    return video;
}

std::string hex(uint16_t code)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", code);
    return text;
}

void showKeys(Video& video, const std::vector<uint16_t>& keys)
{
    std::string line = "keys:";
    const size_t first = keys.size() > kKeysShown ? keys.size() - kKeysShown : 0;
    for (size_t i = first; i < keys.size(); ++i)
        line.append(" ").append(hex(keys[i]));
    line.resize(host::kScreenColumns, ' ');
    putText(video, 20, 0, line, 0x07);
}

} // namespace

int main()
{
    if (!host::Terminal::isTerminal()) {
        std::fprintf(stderr, "termdemo: standard input and output must be a terminal\n");
        return 2;
    }
    Video video = demoScreen();
    std::vector<uint16_t> keys;
    bool quitByKey = false;
    bool quitBySignal = false;
    try {
        host::Terminal terminal("termdemo pid=" + std::to_string(getpid()) + "  Ctrl+C quits");
        terminal.draw(video.data());
        while (!quitByKey && !quitBySignal) {
            pollfd input{terminal.inputFd(), POLLIN, 0};
            if (poll(&input, 1, 100) < 0 && errno != EINTR)
                break;
            for (uint16_t key : terminal.readKeys()) {
                keys.push_back(key);
                if (key == kCtrlC)
                    quitByKey = true;
                if (key == kExclamation)
                    std::abort();
            }
            quitBySignal = terminal.quitRequested();
            showKeys(video, keys);
            terminal.draw(video.data());
        }
        terminal.restore();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "termdemo: %s\n", error.what());
        return 2;
    }
    std::printf("termdemo: quit by %s\n", quitByKey ? "key" : quitBySignal ? "signal" : "error");
    std::string line = "keys:";
    for (uint16_t key : keys)
        line.append(" ").append(hex(key));
    std::printf("%s\n", line.c_str());
    return 0;
}
