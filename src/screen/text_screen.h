#pragma once
// The 80x25 colour text screen in video memory at B800:0000 (two bytes a cell: character, then
// attribute), its region map and the drawing operations several modules share.

#include <cstdint>

constexpr uint16_t kVideoSegment = 0xB800;
constexpr uint16_t kRowBytes = 160; // 80 cells of two bytes

// Cell operations; row 0..24 and column 0..79 are the caller's duty.
void setGlyph(int row, int column, uint8_t glyph);
void setAttribute(int row, int column, uint8_t attribute);
void setCell(int row, int column, uint8_t glyph, uint8_t attribute);
void moveCells(int fromRow, int fromColumn, int toRow, int toColumn, int count);

extern uint16_t textColumn;
extern uint16_t elementColumn;
extern uint16_t savedCursorShape;

void drawFrame();
void putTextChar(uint8_t glyph);
void putElementChar(uint8_t glyph);
void shiftKeyingStrip(uint8_t glyph);
void plotLevel(int16_t level, uint8_t glyph);
uint8_t barColumnColour(int column);
uint16_t saveCursorShape();
void hideCursor();
void restoreCursor();

void resetTextScreen();
