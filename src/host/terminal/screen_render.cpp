/*
 * Turns text video memory into cells, and PC colours into curses pair numbers, without calling
 * curses. decodeCell() splits each glyph and attribute; FrameTracker compares the result with the
 * last frame and returns the differences. cellStyle() numbers the pairs and pairColours() undoes
 * that numbering, so the two must change together, along with pairCount().
 */
#include "host/terminal/screen_render.h"

#include "station/cp437.h"

namespace host {

namespace {

// Indexed by the PC colour 0..7: black, blue, green, cyan, red, magenta, brown, grey.
constexpr int kCursesOfPc[8] = {kCursesBlack, kCursesBlue,    kCursesGreen,  kCursesCyan,
                                kCursesRed,   kCursesMagenta, kCursesYellow, kCursesWhite};

// With 64 pairs, pair 0 (the terminal's white on black) stands for grey on black, and the other
// 63 combinations of (fg & 7, bg) take pairs 1..63 in order.
constexpr int kGreyOnBlack = 7 * 8 + 0;

} // namespace

Cell decodeCell(uint8_t glyph, uint8_t attribute)
{
    return Cell{station::cp437ToUnicode(glyph), static_cast<uint8_t>(attribute & 0x0F),
                static_cast<uint8_t>((attribute >> 4) & 0x07)};
}

Frame decodeFrame(const uint8_t* video)
{
    Frame frame;
    for (int i = 0; i < kScreenCells; ++i)
        frame[static_cast<size_t>(i)] = decodeCell(video[2 * i], video[2 * i + 1]);
    return frame;
}

int cursesColour(uint8_t pcColour)
{
    return kCursesOfPc[pcColour & 7];
}

CellStyle cellStyle(uint8_t foreground, uint8_t background, ColourMode mode)
{
    const bool bright = (foreground & 8) != 0;
    switch (mode) {
    case ColourMode::Sixteen:
        // Gives pairs 1..128 and leaves pair 0 alone: foreground 14 on background 1 is 1 + 14 + 16
        // = 31. The pair already holds the brightness, so bold stays off.
        return CellStyle{static_cast<short>(1 + foreground + 16 * background), false};
    case ColourMode::Eight: {
        const int index = (foreground & 7) * 8 + background;
        // Index 56 goes to pair 0, and only the indices below it move up by one: 55 becomes pair
        // 56 while 57 stays 57, so 1..63 has no gap.
        const int pair = index == kGreyOnBlack ? 0 : index < kGreyOnBlack ? index + 1 : index;
        return CellStyle{static_cast<short>(pair), bright};
    }
    case ColourMode::None:
        break;
    }
    return CellStyle{0, bright};
}

int pairCount(ColourMode mode)
{
    switch (mode) {
    case ColourMode::Sixteen:
        return 16 * 8;
    case ColourMode::Eight:
        return 63;
    case ColourMode::None:
        break;
    }
    return 0;
}

PairColours pairColours(short pair, ColourMode mode)
{
    int foreground = 7;
    int background = 0;
    if (mode == ColourMode::Sixteen && pair >= 1 && pair <= 128) {
        foreground = (pair - 1) % 16;
        background = (pair - 1) / 16;
    } else if (mode == ColourMode::Eight && pair >= 1 && pair <= 63) {
        // Reverses the shift in cellStyle(): pair 56 is index 55 (foreground 6, background 7), and
        // pair 57 is index 57 (foreground 7, background 1).
        const int index = pair <= kGreyOnBlack ? pair - 1 : pair;
        foreground = index / 8;
        background = index % 8;
    }
    // cursesColour() drops bit 3, so it is added back here: foreground 12 maps through 4 to curses
    // red 1, and 1 + 8 gives 9.
    const int bright = (foreground & 8) != 0 ? 8 : 0;
    return PairColours{static_cast<short>(cursesColour(static_cast<uint8_t>(foreground)) + bright),
                       static_cast<short>(cursesColour(static_cast<uint8_t>(background)))};
}

const std::vector<CellUpdate>& FrameTracker::update(const uint8_t* video)
{
    updates_.clear();
    for (int i = 0; i < kScreenCells; ++i) {
        const Cell cell = decodeCell(video[2 * i], video[2 * i + 1]);
        Cell& shown = drawn_[static_cast<size_t>(i)];
        // Without a valid frame even equal cells are sent, because the terminal may no longer show
        // them.
        if (valid_ && shown == cell)
            continue;
        shown = cell;
        updates_.push_back(CellUpdate{i / kScreenColumns, i % kScreenColumns, cell});
    }
    valid_ = true;
    return updates_;
}

} // namespace host
