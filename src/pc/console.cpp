/*
 * Keeps a cursor and a text attribute, and draws by storing character and attribute byte pairs
 * directly in video memory. The screen contents live only there, so stores made by others show up
 * in what programStart reads and scrollUp moves. These stores do not pass through hw::pokeByte, so
 * they are not reported as watched text.
 */
#include "pc/console.h"

#include <cstring>

namespace pc {

Console::Console(Memory& memory) : memory_(memory)
{
    powerOn();
}

void Console::powerOn()
{
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            cell(r, c)[0] = ' ';
            cell(r, c)[1] = 0x07;
        }
    row_ = 0;
    column_ = 0;
    shape_ = 0x0607;
    attribute_ = 0x07;
}

void Console::programStart()
{
    // Bit 7 is blink: 0x87 under the cursor becomes 0x07.
    attribute_ = static_cast<uint8_t>(cell(row_, column_)[1] & 0x7F);
}

void Console::setCursor(int row, int column)
{
    // One bad coordinate rejects both, leaving the cursor where it was.
    if (row >= 0 && row < kRows && column >= 0 && column < kColumns) {
        row_ = row;
        column_ = column;
    }
}

void Console::clearScreen()
{
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c) {
            cell(r, c)[0] = ' ';
            cell(r, c)[1] = attribute_;
        }
    row_ = 0;
    column_ = 0;
}

void Console::gotoXY(int x, int y)
{
    setCursor(y - 1, x - 1);
}

void Console::scrollUp()
{
    uint8_t* top = cell(0, 0);
    // Source and destination overlap by 23 rows, hence memmove.
    std::memmove(top, top + kVideoRowBytes, kVideoRowBytes * (kRows - 1));
    for (int c = 0; c < kColumns; ++c) {
        cell(kRows - 1, c)[0] = ' ';
        cell(kRows - 1, c)[1] = attribute_;
    }
}

// Every byte is a glyph; after column 79 the cursor wraps to column 0 of the next row, and past
// the last row the screen scrolls up by one row.
void Console::write(std::string_view text)
{
    for (const char ch : text) {
        uint8_t* at = cell(row_, column_);
        at[0] = static_cast<uint8_t>(ch);
        at[1] = attribute_;
        if (++column_ == kColumns) {
            column_ = 0;
            // Filling the bottom-right cell scrolls at once, not at the next character.
            if (++row_ == kRows) {
                row_ = kRows - 1;
                scrollUp();
            }
        }
    }
}

void Console::clearToEol()
{
    for (int c = column_; c < kColumns; ++c) {
        cell(row_, c)[0] = ' ';
        cell(row_, c)[1] = attribute_;
    }
}

} // namespace pc
