/*
 * Drives the text screen code against a simulated PC and reads the result back from its video
 * memory as glyph and attribute bytes. The fixture puts the screen code's global state back to its
 * starting values before a test body runs, and tests that loop over cases call restart between
 * them for the same reason. The text and element windows obey the same rules, so a small table
 * lets one test body run on both. The other tests cover the strip on row 24, the level plot on row
 * 15, the frame, the cursor shape and the reset itself.
 */
#include <array>
#include <string>
#include <vector>

#include "app/settings.h"
#include "hw/hw.h"
#include "screen/text_screen.h"
#include "support/machine_fixture.h"

namespace {

class TextScreenTest : public testsupport::MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        resetSettings();
        // The window columns and the saved cursor shape are globals, so without this a test could
        // begin where an earlier one stopped writing.
        resetTextScreen();
    }

    // A fresh machine and program-load state, for tables whose cases need a clean screen.
    void restart()
    {
        // Both calls are needed: a new machine alone would leave the column counters where the
        // last case put them, and its first character would land in mid-row.
        boot(pc::MachineConfig{});
        resetTextScreen();
    }

    // The program starts with attribute under the cursor, and the screen is cleared with it.
    void clearScreenWithAttribute(uint8_t underCursor)
    {
        // A cell is a glyph byte followed by its attribute, so offset 1 is the attribute of the
        // top left cell. It has to be in place before programStart. With 0x9E here the tests
        // expect 0x1E on the cleared screen, the same value without its top bit.
        machine->memory.bytes[pc::kVideoBase + 1] = underCursor;
        machine->console.programStart();
        hw::consoleClearScreen();
    }

    std::vector<uint8_t> videoBytes() const
    {
        const uint8_t* begin = &machine->memory.bytes[pc::kVideoBase];
        // 25 rows of 80 two-byte cells make 4000 bytes. The vector is a copy, so a snapshot taken
        // before a call keeps the old contents for comparison.
        return {begin, begin + 4000};
    }
};

// What a test needs to drive one window. The row range is inclusive, and column points at the live
// global counter, so reading it after put shows where the next character will go.
struct WindowCase {
    const char* name;
    void (*put)(uint8_t);
    uint16_t* column;
    int firstRow;
    int lastRow;
};

const std::array<WindowCase, 2> kWindows{{
    {"text window", putTextChar, &textColumn, 1, 10},
    {"element window", putElementChar, &elementColumn, 12, 21},
}};

// Distinct glyphs so that a misplaced cell shows.
uint8_t glyphOf(int index)
{
    // Gives 33 to 232, so never the blank 32, and repeats only after 200 indices; the longest run
    // used here is 85.
    return static_cast<uint8_t>(33 + index % 200);
}

TEST_F(TextScreenTest, WindowScrollsTheMomentColumn34IsFilled)
{
    for (const WindowCase& w : kWindows) {
        SCOPED_TRACE(w.name);
        restart();
        drawFrame();
        for (int i = 0; i < 33; ++i)
            w.put(glyphOf(i));
        for (int c = 1; c <= 33; ++c)
            EXPECT_EQ(glyphAt(w.lastRow, c), glyphOf(c - 1)) << "column " << c;
        EXPECT_EQ(glyphAt(w.lastRow, 34), 32);
        EXPECT_EQ(glyphAt(w.lastRow - 1, 1), 32) << "no scroll before the 34th";
        // The counter names the next cell to fill, so 33 characters starting at column 1 leave it
        // at 34 with the row still in place.
        EXPECT_EQ(*w.column, 34);

        // The character that fills column 34 causes the scroll itself; the window does not wait
        // for the next one.
        w.put(glyphOf(33));
        for (int c = 1; c <= 34; ++c) {
            EXPECT_EQ(glyphAt(w.lastRow - 1, c), glyphOf(c - 1)) << "moved up, column " << c;
            EXPECT_EQ(glyphAt(w.lastRow, c), 32) << "blank last row, column " << c;
            EXPECT_EQ(attributeAt(w.lastRow, c), 7) << "blank last row, column " << c;
        }
        EXPECT_EQ(*w.column, 1);

        w.put('Z');
        EXPECT_EQ(glyphAt(w.lastRow, 1), 'Z');
        EXPECT_EQ(glyphAt(w.lastRow, 2), 32);
        EXPECT_EQ(*w.column, 2);

        // The box columns stay as the frame drew them.
        for (int r = w.firstRow; r <= w.lastRow; ++r) {
            EXPECT_EQ(glyphAt(r, 0), 179) << "row " << r;
            EXPECT_EQ(glyphAt(r, 35), 179) << "row " << r;
        }
    }
}

TEST_F(TextScreenTest, WindowDropsItsFirstRowAndLeavesTheOtherWindowAlone)
{
    for (const WindowCase& w : kWindows) {
        SCOPED_TRACE(w.name);
        restart();
        const std::vector<uint8_t> before = videoBytes();
        // Eleven full lines: line k (1-based) is all glyph 'a' + k.
        for (int line = 1; line <= 11; ++line)
            for (int i = 0; i < 34; ++i)
                w.put(static_cast<uint8_t>('a' + line));
        // Rows first..last-1 hold lines 3..11, the last row is blank: lines 1 and 2 are gone.
        for (int r = w.firstRow; r < w.lastRow; ++r)
            for (int c = 1; c <= 34; ++c)
                ASSERT_EQ(glyphAt(r, c), 'a' + 3 + (r - w.firstRow)) << "row " << r << " col " << c;
        for (int c = 1; c <= 34; ++c)
            EXPECT_EQ(glyphAt(w.lastRow, c), 32);
        // Nothing outside rows first..last, columns 1..34 has changed.
        const std::vector<uint8_t> after = videoBytes();
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) {
                if (r >= w.firstRow && r <= w.lastRow && c >= 1 && c <= 34)
                    continue;
                // A row takes 160 bytes: cell (12, 1) has its glyph at 12 * 160 + 2 = 1922 and its
                // attribute at 1923.
                const size_t at = size_t(r * 160 + c * 2);
                ASSERT_EQ(after[at], before[at]) << "glyph row " << r << " col " << c;
                ASSERT_EQ(after[at + 1], before[at + 1]) << "attribute row " << r << " col " << c;
            }
    }
}

TEST_F(TextScreenTest, WindowRowsCarryTheirAttributesWhenTheyScroll)
{
    for (const WindowCase& w : kWindows) {
        SCOPED_TRACE(w.name);
        restart();
        clearScreenWithAttribute(0x9E);
        // Before any scroll a character keeps the screen clear's attribute.
        w.put('A');
        EXPECT_EQ(attributeAt(w.lastRow, 1), 0x1E);
        // A per-column attribute pattern on the last row shows whole cells moving in place.
        for (int c = 1; c <= 34; ++c)
            setAttribute(w.lastRow, c, static_cast<uint8_t>(0x40 + c));
        // The 'A' already holds column 1, so 33 more characters fill the row and scroll it. The
        // pattern survives only if put writes the glyph and leaves the attribute alone.
        for (int i = 1; i < 34; ++i)
            w.put('B');
        for (int c = 1; c <= 34; ++c) {
            EXPECT_EQ(attributeAt(w.lastRow - 1, c), 0x40 + c) << "column " << c;
            EXPECT_EQ(attributeAt(w.lastRow - 2, c), 0x1E) << "column " << c;
            EXPECT_EQ(attributeAt(w.lastRow, c), 7) << "column " << c;
        }
        // The second line is written on the blanked row and takes its attribute 7 up with it.
        for (int i = 0; i < 34; ++i)
            w.put('C');
        for (int c = 1; c <= 34; ++c) {
            EXPECT_EQ(attributeAt(w.lastRow - 2, c), 0x40 + c) << "column " << c;
            EXPECT_EQ(attributeAt(w.lastRow - 1, c), 7) << "column " << c;
            EXPECT_EQ(glyphAt(w.lastRow - 1, c), 'C') << "column " << c;
        }
        EXPECT_EQ(attributeAt(w.lastRow, 0), 0x1E) << "box column untouched";
        EXPECT_EQ(attributeAt(w.lastRow, 35), 0x1E) << "box column untouched";
    }
}

TEST_F(TextScreenTest, KeyingStripHoldsTheLast80StepsNewestAtTheRight)
{
    // The counts sit on both sides of the strip's width of 80: partly filled, one short, exactly
    // full, and five steps pushed off the left.
    for (const int steps : {1, 5, 79, 80, 85}) {
        SCOPED_TRACE("steps " + std::to_string(steps));
        restart();
        for (int i = 0; i < steps; ++i)
            shiftKeyingStrip(glyphOf(i));
        for (int c = 0; c < 80; ++c) {
            // After 85 steps column 0 shows step 5 and column 79 shows step 84. After one step
            // only column 79 gets a step that is not negative.
            const int step = steps - 80 + c; // the step shown in column c, if any
            if (step < 0) {
                EXPECT_EQ(glyphAt(24, c), 32) << "still blank, column " << c;
            } else {
                EXPECT_EQ(glyphAt(24, c), glyphOf(step)) << "column " << c;
            }
        }
    }
}

TEST_F(TextScreenTest, KeyingStripMovesWholeCellsAndKeepsColumn79sAttribute)
{
    setAttribute(24, 79, 0x4F);
    setAttribute(24, 1, 0x2A);
    // The shift copies glyph and attribute one column left, then writes just the glyph at column
    // 79. So 0x2A moves from column 1 to 0, and 0x4F appears in column 78 while staying in 79.
    shiftKeyingStrip(254);
    EXPECT_EQ(glyphAt(24, 79), 254);
    EXPECT_EQ(attributeAt(24, 79), 0x4F);
    EXPECT_EQ(attributeAt(24, 78), 0x4F);
    EXPECT_EQ(attributeAt(24, 0), 0x2A);
    EXPECT_EQ(glyphAt(23, 79), 32) << "row 23 untouched";
}

TEST_F(TextScreenTest, BarColumnColourBoundaries)
{
    // Each colour change is tested from both sides, for example 56 and 57, so a limit moved by one
    // column fails.
    const struct {
        int column;
        uint8_t attribute;
    } cases[] = {{41, 9}, {42, 10}, {56, 10}, {57, 14}, {66, 14}, {67, 12}, {71, 12}};
    for (const auto& c : cases)
        EXPECT_EQ(barColumnColour(c.column), c.attribute) << "column " << c.column;
}

TEST_F(TextScreenTest, PlotLevelDrawsAndErasesAtTheLevelsCellOrTheRowsEnds)
{
    // The expected column is 41 + level, held within 41 to 79: level 17 gives 58, and level 39
    // would give 80 but stays at 79. The 16-bit extremes check that the sum does not wrap before
    // it is limited.
    const struct {
        const char* name;
        int16_t level;
        int column;
    } cases[] = {
        {"level 0", 0, 41},   {"level 38", 38, 79},   {"level 17", 17, 58},
        {"level -5", -5, 41}, {"level 45", 45, 79},   {"level -1", -1, 41},
        {"level 39", 39, 79}, {"lowest", -32768, 41}, {"highest", 32767, 79},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        const std::vector<uint8_t> blank = videoBytes();
        plotLevel(c.level, 'N');
        std::vector<uint8_t> expected = blank;
        // Comparing the whole screen with one changed byte also shows that the attribute and all
        // other cells are left alone.
        expected[size_t(15 * 160 + c.column * 2)] = 'N';
        EXPECT_EQ(videoBytes(), expected) << "only the glyph of (15, " << c.column << ")";
        plotLevel(c.level, 32);
        EXPECT_EQ(videoBytes(), blank) << "erased by a blank for the same level";
    }
}

TEST_F(TextScreenTest, FrameDrawsTheBoxAndTheBarAreaEdgeOnly)
{
    clearScreenWithAttribute(0x9E);
    drawFrame();

    // The whole screen worked out from the layout: blanks except the box and column 40.
    std::array<std::array<uint8_t, 80>, 25> expected{};
    for (auto& row : expected)
        row.fill(32);
    auto cell = [&expected](int r, int c) -> uint8_t& { return expected[size_t(r)][size_t(c)]; };
    for (int c = 1; c <= 34; ++c)
        cell(0, c) = cell(11, c) = cell(22, c) = 196;
    for (int r = 1; r <= 21; ++r)
        cell(r, 0) = cell(r, 35) = 179;
    // The corners and side joints come after the straight edges because they replace edge glyphs
    // already stored in those cells.
    cell(0, 0) = 218;
    cell(0, 35) = 191;
    cell(11, 0) = 195;
    cell(11, 35) = 180;
    cell(22, 0) = 192;
    cell(22, 35) = 217;
    for (int r = 0; r <= 14; ++r)
        cell(r, 40) = 240;

    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            ASSERT_EQ(glyphAt(r, c), cell(r, c)) << "row " << r << " col " << c;
            ASSERT_EQ(attributeAt(r, c), 0x1E) << "attribute kept, row " << r << " col " << c;
        }

    // These glyphs are written out by hand, so a slip in the loops that build the expected screen
    // cannot hide a wrong corner or joint.
    const struct {
        int row;
        int column;
        uint8_t glyph;
    } named[] = {{11, 0, 195}, {11, 35, 180}, {22, 0, 192}, {22, 35, 217},
                 {10, 0, 179}, {12, 35, 179}, {21, 0, 179}, {1, 35, 179}};
    for (const auto& n : named)
        EXPECT_EQ(glyphAt(n.row, n.column), n.glyph) << "(" << n.row << ", " << n.column << ")";
}

TEST_F(TextScreenTest, CursorShapeIsSavedHiddenAndRestored)
{
    machine->console.setCursorShape(0x0D0E);
    // saveCursorShape returns the shape and the test stores it in the global itself; restoreCursor
    // then has to bring that value back after hideCursor has changed the console's shape.
    savedCursorShape = saveCursorShape();
    EXPECT_EQ(savedCursorShape, 0x0D0E);
    hideCursor();
    EXPECT_EQ(machine->console.cursorShape(), 0x2000);
    restoreCursor();
    EXPECT_EQ(machine->console.cursorShape(), 0x0D0E);
}

TEST_F(TextScreenTest, ResetReturnsToProgramLoad)
{
    // Five characters move both columns away from 1, and the saved shape is made nonzero, so a
    // reset that skipped one of the three would show.
    for (int i = 0; i < 5; ++i) {
        putTextChar('x');
        putElementChar('y');
    }
    savedCursorShape = 0x1234;
    resetTextScreen();
    EXPECT_EQ(textColumn, 1);
    EXPECT_EQ(elementColumn, 1);
    EXPECT_EQ(savedCursorShape, 0);
}

} // namespace
