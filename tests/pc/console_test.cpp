// The text console as the program meets it through the platform interface: every byte of
// formatted output a glyph at the cursor in the console's attribute, the wrap after column 79,
// the scroll past the last row, clear to end of line, and cursor placement.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/hw.h"
#include "pc/machine.h"
#include "support/machine_fixture.h"

namespace {

class ConsoleTest : public testsupport::MachineTest {
protected:
    // A row's 80 glyphs as a string.
    std::string rowText(int row) const
    {
        std::string text;
        for (int c = 0; c < pc::kColumns; ++c)
            text += static_cast<char>(glyphAt(row, c));
        return text;
    }
    // Fills every cell with a glyph naming its row ('a' + row) and attribute 0x1F, except for
    // the attribute under the cursor, and starts the program there: the console takes that
    // attribute as its own.
    void fillAndStart(uint8_t attribute)
    {
        for (int r = 0; r < pc::kRows; ++r)
            for (int c = 0; c < pc::kColumns; ++c) {
                uint8_t* cell = machine->memory.at(pc::kVideoBase + uint32_t(r * 160 + c * 2));
                cell[0] = static_cast<uint8_t>('a' + r);
                cell[1] = 0x1F;
            }
        const auto [row, column] = cursor();
        machine->memory.at(pc::kVideoBase + uint32_t(row * 160 + column * 2 + 1))[0] = attribute;
        machine->console.programStart();
    }
    std::pair<int, int> cursor() const
    {
        return {machine->console.cursorRow(), machine->console.cursorColumn()};
    }
};

TEST_F(ConsoleTest, PowerOnAndProgramStart)
{
    for (int r = 0; r < pc::kRows; ++r)
        for (int c = 0; c < pc::kColumns; ++c) {
            ASSERT_EQ(glyphAt(r, c), ' ') << r << "," << c;
            ASSERT_EQ(attributeAt(r, c), 0x07) << r << "," << c;
        }
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
    EXPECT_EQ(hw::biosGetCursorShape(), 0x0607);
    // The attribute under the cursor with its blink bit cleared.
    fillAndStart(0x9E);
    EXPECT_EQ(machine->console.textAttribute(), 0x1E);
}

TEST_F(ConsoleTest, EveryByteIsAGlyphInTheTextAttributeAndTheCursorWrapsAfterColumn79)
{
    struct Case {
        const char* name;
        int x, y; // 1-based, as gotoXY takes them
        std::string text;
        int row, column; // the cursor afterwards
    };
    const std::vector<Case> cases = {
        {"inside a row", 10, 3, "AB", 2, 11},
        {"control bytes are glyphs", 1, 5, std::string("\r\n\t\x18\x1b\x00Z", 7), 4, 7},
        {"the last column moves the cursor to the next row", 80, 7, "Q", 7, 0},
        {"across the end of a row", 78, 9, "WXYZ", 9, 1},
        {"a whole row", 1, 12, std::string(80, 'R'), 12, 0},
        {"two rows and a bit", 41, 14, std::string(170, 'T'), 15, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(pc::MachineConfig{});
        fillAndStart(0x4E);
        hw::consoleGotoXY(c.x, c.y);
        machine->console.write(c.text); // what formatted output hands over (%c can give a NUL)
        EXPECT_EQ(cursor(), std::make_pair(c.row, c.column));
        // The cells from the start on hold the text, row after row, and nothing else changed
        // (cell 0,0 had the program's attribute from the start).
        const int start = (c.y - 1) * pc::kColumns + (c.x - 1);
        for (int cell = 0; cell < pc::kRows * pc::kColumns; ++cell) {
            const int r = cell / pc::kColumns;
            const int col = cell % pc::kColumns;
            const int at = cell - start;
            const bool written = at >= 0 && at < static_cast<int>(c.text.size());
            const uint8_t glyph =
                written ? static_cast<uint8_t>(c.text[size_t(at)]) : static_cast<uint8_t>('a' + r);
            ASSERT_EQ(glyphAt(r, col), glyph) << r << "," << col;
            ASSERT_EQ(attributeAt(r, col), written ? 0x4E : (r == 0 && col == 0 ? 0x4E : 0x1F))
                << r << "," << col;
        }
    }
}

TEST_F(ConsoleTest, PastTheLastRowTheScreenScrollsUpAndTheNewRowIsBlankInTheAttribute)
{
    fillAndStart(0x2A);
    hw::consoleGotoXY(79, 25);
    hw::consolePrint("XYZ");
    // X and Y fill the last row, which then moves up; Z starts the new last row.
    EXPECT_EQ(cursor(), std::make_pair(24, 1));
    for (int r = 0; r < 23; ++r)
        EXPECT_EQ(rowText(r), std::string(80, static_cast<char>('a' + r + 1))) << r;
    EXPECT_EQ(rowText(23), std::string(78, 'y') + "XY");
    EXPECT_EQ(attributeAt(23, 0), 0x1F);
    EXPECT_EQ(attributeAt(23, 78), 0x2A);
    EXPECT_EQ(rowText(24), "Z" + std::string(79, ' '));
    for (int c = 0; c < pc::kColumns; ++c)
        ASSERT_EQ(attributeAt(24, c), 0x2A) << c;

    // A screenful and more at once: only the last 25 rows of it stay.
    std::string text;
    for (int line = 0; line < 30; ++line)
        text += std::string(80, static_cast<char>('A' + line));
    hw::consoleGotoXY(1, 1);
    machine->console.write(text);
    EXPECT_EQ(cursor(), std::make_pair(24, 0));
    for (int r = 0; r < 24; ++r)
        EXPECT_EQ(rowText(r), std::string(80, static_cast<char>('A' + r + 6))) << r;
    EXPECT_EQ(rowText(24), std::string(80, ' '));
}

TEST_F(ConsoleTest, ClearToEndOfLineAndClearScreenUseTheAttributeAndKeepOrHomeTheCursor)
{
    fillAndStart(0x5C);
    for (const int x : {1, 35, 80}) {
        SCOPED_TRACE(x);
        hw::consoleGotoXY(x, 6);
        hw::consoleClearToEol();
        EXPECT_EQ(cursor(), std::make_pair(5, x - 1));
        EXPECT_EQ(rowText(5), (x == 1 ? std::string() : std::string(size_t(x - 1), 'f')) +
                                  std::string(size_t(81 - x), ' '));
        for (int c = x - 1; c < pc::kColumns; ++c)
            ASSERT_EQ(attributeAt(5, c), 0x5C) << c;
        EXPECT_EQ(rowText(4), std::string(80, 'e'));
        EXPECT_EQ(rowText(6), std::string(80, 'g'));
        fillAndStart(0x5C);
    }
    hw::consoleGotoXY(40, 20);
    hw::consoleClearScreen();
    EXPECT_EQ(cursor(), std::make_pair(0, 0));
    for (int r = 0; r < pc::kRows; ++r)
        for (int c = 0; c < pc::kColumns; ++c) {
            ASSERT_EQ(glyphAt(r, c), ' ') << r << "," << c;
            ASSERT_EQ(attributeAt(r, c), 0x5C) << r << "," << c;
        }
}

TEST_F(ConsoleTest, PositionsOutsideTheScreenLeaveTheCursorWhereItIs)
{
    hw::consoleGotoXY(80, 25);
    EXPECT_EQ(cursor(), std::make_pair(24, 79));
    hw::consoleGotoXY(12, 3);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {81, 1}, {1, 26}}) {
        hw::consoleGotoXY(x, y);
        EXPECT_EQ(cursor(), std::make_pair(2, 11)) << x << "," << y;
    }
}

TEST_F(ConsoleTest, FormattedOutputLongerThanItsBufferIsClippedNotLost)
{
    // The formatted text goes through a buffer of 512 bytes: 511 glyphs of a longer line.
    hw::consoleGotoXY(1, 1);
    hw::consolePrint("%s|%d", std::string(600, 'L').c_str(), 42);
    EXPECT_EQ(cursor(), std::make_pair(511 / 80, 511 % 80));
    EXPECT_EQ(glyphAt(511 / 80, 511 % 80 - 1), 'L');
    EXPECT_EQ(glyphAt(511 / 80, 511 % 80), ' ');
}

} // namespace
