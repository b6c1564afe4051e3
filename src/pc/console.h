#pragma once
// The text console over video memory: clear screen, cursor placement, formatted output and clear
// to end of line, all in the console's text attribute. Also the BIOS cursor position and shape.

#include <cstdint>
#include <string_view>

#include "pc/memory.h"

namespace pc {

constexpr int kColumns = 80;
constexpr int kRows = 25;

class Console {
public:
    explicit Console(Memory& memory);

    // At power-on every cell is a blank with attribute 0x07, the cursor is at the top-left cell
    // and its shape is 0x0607.
    void powerOn();
    // A program starts: its text attribute is the attribute under the cursor, blink bit cleared.
    void programStart();

    uint8_t textAttribute() const { return attribute_; }
    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; }
    uint16_t cursorShape() const { return shape_; }
    void setCursorShape(uint16_t shape) { shape_ = shape; }
    void setCursor(int row, int column);

    void clearScreen();
    void gotoXY(int x, int y); // 1-based; positions outside the screen are ignored
    void write(std::string_view text);
    void clearToEol();

private:
    uint8_t* cell(int row, int column)
    {
        return memory_.at(kVideoBase + uint32_t(row) * kVideoRowBytes + uint32_t(column) * 2);
    }
    void scrollUp();

    Memory& memory_;
    uint8_t attribute_ = 0x07;
    int row_ = 0;
    int column_ = 0;
    uint16_t shape_ = 0x0607;
};

} // namespace pc
