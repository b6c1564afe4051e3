#pragma once
// The text screen as terminal cells: from the 4000 bytes of colour text video memory (80 x 25
// cells of glyph byte then attribute byte, row-major) to cells of a Unicode code point and the PC
// colours, the colours as curses pairs, and the cells that changed since the last frame drawn.
// No curses here: the terminal draws what this model gives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/console.h"
#include "pc/memory.h"

namespace host {

constexpr int kScreenColumns = pc::kColumns;
constexpr int kScreenRows = pc::kRows;
constexpr int kScreenCells = kScreenColumns * kScreenRows;
constexpr size_t kVideoBytes = pc::kVideoBytes;
static_assert(kVideoBytes == 2 * kScreenCells);

// One cell as shown: attribute bits 0-3 are the foreground (0..15), bits 4-6 the background
// (0..7); bit 7 (blink) is not shown.
struct Cell {
    char32_t glyph = U' ';
    uint8_t foreground = 7;
    uint8_t background = 0;
    bool operator==(const Cell&) const = default;
};

using Frame = std::array<Cell, kScreenCells>;

Cell decodeCell(uint8_t glyph, uint8_t attribute);
Frame decodeFrame(const uint8_t* video);

// curses colour numbers (COLOR_BLACK .. COLOR_WHITE; +8 is the bright colour on terminals with 16
// or more). The PC orders blue, green, cyan, red, magenta, brown, grey; curses red, green, yellow,
// blue, magenta, cyan, white.
constexpr int kCursesBlack = 0;
constexpr int kCursesRed = 1;
constexpr int kCursesGreen = 2;
constexpr int kCursesYellow = 3;
constexpr int kCursesBlue = 4;
constexpr int kCursesMagenta = 5;
constexpr int kCursesCyan = 6;
constexpr int kCursesWhite = 7;

// The curses colour of a PC colour 0..7.
int cursesColour(uint8_t pcColour);

// How a terminal shows the 16 x 8 PC colour combinations.
enum class ColourMode {
    None,    // no colours: glyphs only, bright foregrounds bold
    Eight,   // 8 colours, 64 pairs: pair per (fg & 7, bg), bright foregrounds bold
    Sixteen, // 16 or more colours, 129 or more pairs: pair per (fg, bg)
};

// What a cell's colours become on the terminal.
struct CellStyle {
    short pair = 0;
    bool bold = false;
    bool operator==(const CellStyle&) const = default;
};

// The curses colours of a pair, for init_pair.
struct PairColours {
    short foreground = 0;
    short background = 0;
};

CellStyle cellStyle(uint8_t foreground, uint8_t background, ColourMode mode);

// The pairs a mode uses, 1..pairCount(mode); pair 0 is the terminal's own white on black.
int pairCount(ColourMode mode);
PairColours pairColours(short pair, ColourMode mode);

// A cell to draw again.
struct CellUpdate {
    int row = 0;
    int column = 0;
    Cell cell;
};

// The frame on the terminal, and what changed since it was drawn.
class FrameTracker {
public:
    // The cells of video that differ from the frame drawn last (every cell the first time and
    // after invalidate()), in row-major order; video becomes the frame drawn.
    const std::vector<CellUpdate>& update(const uint8_t* video);

    // The terminal lost what it showed (resized, cleared): draw every cell next time.
    void invalidate() { valid_ = false; }

    const Frame& drawn() const { return drawn_; }

private:
    Frame drawn_{};
    bool valid_ = false;
    std::vector<CellUpdate> updates_;
};

} // namespace host
