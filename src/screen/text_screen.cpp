#include "screen/text_screen.h"

#include "hw/hw.h"

uint16_t textColumn = 1;
uint16_t elementColumn = 1;
uint16_t savedCursorShape = 0;

namespace {

// The box's glyphs, in code page 437.
constexpr uint8_t kHorizontalLine = 196;
constexpr uint8_t kVerticalLine = 179;
constexpr uint8_t kTopLeftCorner = 218;
constexpr uint8_t kTopRightCorner = 191;
constexpr uint8_t kLeftTee = 195; // the divider meets the sides
constexpr uint8_t kRightTee = 180;
constexpr uint8_t kBottomLeftCorner = 192;
constexpr uint8_t kBottomRightCorner = 217;
constexpr uint8_t kBarAreaEdge = 240;
constexpr uint8_t kBlank = 32;
constexpr uint8_t kBlankRowAttribute = 7; // light grey on black

// Both windows use columns 1..34 inside the box; the column state names the next free cell.
constexpr int kWindowFirstColumn = 1;
constexpr int kWindowWidth = 34;
constexpr uint16_t kWindowEndColumn = 35;

constexpr int kStripRow = 24;
constexpr int kLevelRow = 15;
constexpr int kLevelColumn0 = 41; // level 0
constexpr int16_t kHighestLevel = 38;

// Bit 5 of the start-line byte switches the cursor off.
constexpr uint16_t kHiddenCursor = 0x2000;

// One scrolling window: the glyph goes to the last row; when that row's column 34 has been
// filled, every row moves up by one (the first row's content is dropped) and the last row
// becomes blank, light grey on black.
void putWindowChar(int firstRow, int lastRow, uint16_t& column, uint8_t glyph)
{
    setGlyph(lastRow, column, glyph);
    column = static_cast<uint16_t>(column + 1);
    if (column >= kWindowEndColumn) {
        for (int row = firstRow; row < lastRow; ++row)
            moveCells(row + 1, kWindowFirstColumn, row, kWindowFirstColumn, kWindowWidth);
        for (int c = kWindowFirstColumn; c < kWindowFirstColumn + kWindowWidth; ++c)
            setCell(lastRow, c, kBlank, kBlankRowAttribute);
        column = kWindowFirstColumn;
    }
}

} // namespace

// The box around the two windows (rows 0..22, columns 0..35, divider on row 11) and the edge of
// the bar area in column 40. Character bytes only: the cells keep the screen clear's attribute.
void drawFrame()
{
    for (int c = 1; c <= 34; ++c) {
        setGlyph(0, c, kHorizontalLine);
        setGlyph(11, c, kHorizontalLine);
        setGlyph(22, c, kHorizontalLine);
    }
    for (int r = 1; r <= 22; ++r) {
        setGlyph(r, 0, kVerticalLine);
        setGlyph(r, 35, kVerticalLine);
    }
    setGlyph(0, 0, kTopLeftCorner);
    setGlyph(0, 35, kTopRightCorner);
    setGlyph(11, 0, kLeftTee);
    setGlyph(11, 35, kRightTee);
    setGlyph(22, 0, kBottomLeftCorner);
    setGlyph(22, 35, kBottomRightCorner);
    for (int r = 0; r <= 14; ++r)
        setGlyph(r, 40, kBarAreaEdge);
}

void putTextChar(uint8_t glyph)
{
    putWindowChar(1, 10, textColumn, glyph);
}

void putElementChar(uint8_t glyph)
{
    putWindowChar(12, 21, elementColumn, glyph);
}

// The strip moves one cell to the left, whole cells; the newest key state enters at column 79.
void shiftKeyingStrip(uint8_t glyph)
{
    moveCells(kStripRow, 1, kStripRow, 0, 79);
    setGlyph(kStripRow, 79, glyph);
}

// Level v is column 41 + v. The row only has cells for 0..38: lower levels are drawn at its
// left end and higher ones at its right end, so writing a blank for the same level erases them.
void plotLevel(int16_t level, uint8_t glyph)
{
    int16_t shown = level;
    if (shown < 0)
        shown = 0;
    else if (shown > kHighestLevel)
        shown = kHighestLevel;
    setGlyph(kLevelRow, kLevelColumn0 + shown, glyph);
}

// Light blue for column 41, light green up to 56, yellow up to 66, light red beyond.
uint8_t barColumnColour(int column)
{
    if (column < 42)
        return 9;
    if (column < 57)
        return 10;
    if (column < 67)
        return 14;
    return 12;
}

uint16_t saveCursorShape()
{
    return hw::biosGetCursorShape();
}

void hideCursor()
{
    hw::biosSetCursorShape(kHiddenCursor);
}

void restoreCursor()
{
    hw::biosSetCursorShape(savedCursorShape);
}

void resetTextScreen()
{
    textColumn = 1;
    elementColumn = 1;
    savedCursorShape = 0;
}
