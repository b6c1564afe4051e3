#include "screen/text_screen.h"

#include "hw/hw.h"

// A cell is two bytes at row * kRowBytes + column * 2 of B800:0000: the character, then the
// attribute.
namespace {
uint16_t cellOffset(int row, int column)
{
    return static_cast<uint16_t>(row * kRowBytes + column * 2);
}
} // namespace

void setGlyph(int row, int column, uint8_t glyph)
{
    hw::pokeByte(kVideoSegment, cellOffset(row, column), glyph);
}

void setAttribute(int row, int column, uint8_t attribute)
{
    hw::pokeByte(kVideoSegment, static_cast<uint16_t>(cellOffset(row, column) + 1), attribute);
}

// Both bytes as one word store, as a cell written whole.
void setCell(int row, int column, uint8_t glyph, uint8_t attribute)
{
    hw::pokeWord(kVideoSegment, cellOffset(row, column),
                 static_cast<uint16_t>(glyph | (attribute << 8)));
}

// Whole cells, one at a time in increasing column order; where the runs overlap the destination
// lies before the source, so this order copies correctly.
void moveCells(int fromRow, int fromColumn, int toRow, int toColumn, int count)
{
    for (int i = 0; i < count; ++i) {
        const uint16_t cell = hw::peekWord(kVideoSegment, cellOffset(fromRow, fromColumn + i));
        hw::pokeWord(kVideoSegment, cellOffset(toRow, toColumn + i), cell);
    }
}
