/*
 * Checks what drawStatus and drawFocusMarkers leave in the text screen's character and attribute
 * cells. Each test sets global settings, run state or timing averages, calls the drawing code,
 * then reads the cells back and compares them with expected text, glyphs or colours. Because that
 * state is global, the fixture resets it before each test, and the two table-driven tests boot and
 * reset again before each case. The status lines are expected in rows 16 to 22 from column 37, the
 * focus markers in rows 0 to 14.
 */
#include <array>
#include <string>

#include "app/settings.h"
#include "hw/hw.h"
#include "morse/interval_timing.h"
#include "screen/status_panel.h"
#include "screen/text_screen.h"
#include "support/machine_fixture.h"

namespace {

class StatusPanelTest : public testsupport::MachineTest {
protected:
    // GoogleTest calls just this override, so the base SetUp has to be called by hand. The tests
    // that draw without calling boot themselves work on the machine and the defaults left here.
    void SetUp() override
    {
        MachineTest::SetUp();
        resetSettings();
        resetTextScreen();
        resetIntervalTiming();
    }

    // The characters of row 16 + line from column 37 on, as many as expected holds.
    std::string panelText(int line, size_t length) const
    {
        // Blanks come back as ordinary characters, so padding is compared too. Cells beyond length
        // are not looked at; a caller that cares about them has to check them itself.
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>(glyphAt(16 + line, 37 + int(i)));
        return text;
    }
};

using PanelLines = std::array<std::string, 7>;

// The lines with the defaults: marks and spaces averaged 0, thresholds 8 and 7, offset 2,
// all three flags set. Only the rate differs with the card type.
PanelLines defaultLines(const std::string& rate)
{
    // The rate must come in padded to five characters, or the first line loses its length of 40. A
    // \x escape takes in every hex digit that follows it, so the character after each one here is
    // a space, a bracket or another backslash.
    return {
        "(QW) Freq: " + rate + " *    DMA Over-Runs: 0  ",
        "(AS) Skip: 9          (ER) Smooth  : 1    ",
        "(IO) Mark: 0   /8     (DF) SmoMorse: 255",
        "(KL) Spc : 0   /7     (\x1B\x1A) Offset  :   2  ",
        "(ZX) Nois: 2          (?)Autotrak *",
        "(*) Auto-Freq Adj.    (T) Tuneout *",
        "\x18 and \x19 focus.  ESC exits.  SHIFT+\x18 & \x19",
    };
}

TEST_F(StatusPanelTest, LinesMatchTheFormatsWithTheirPaddingAndGlyphs)
{
    // The setters are lambdas without captures, which convert to plain function pointers; they can
    // reach the globals but no local of the test.
    struct Case {
        const char* name;
        void (*set)();
        PanelLines expected;
    };
    const Case cases[] = {
        {"card type 2 defaults", [] { settings.requestedRate = 45454; }, defaultLines("45454")},
        {"other card type defaults", [] { settings.requestedRate = 22000; }, defaultLines("22000")},
        {"wide values and cleared flags",
         [] {
             settings.requestedRate = 3906;
             runState.dmaOverRuns = 65534;
             settings.markThreshold = 9999;
             settings.spaceThreshold = 9999;
             settings.offset = 32;
             settings.skip = 128;
             settings.smooth = 255;
             settings.smoMorse = 11;
             settings.nois = 9999;
             settings.autoFreqAdj = 0;
             settings.autoTrack = 0;
             settings.tuneOut = 0;
             markWindow.average = 1234;
             spaceWindow.average = 65535;
         },
         {
             "(QW) Freq: 3906       DMA Over-Runs: 65534",
             "(AS) Skip: 128        (ER) Smooth  : 255  ",
             "(IO) Mark: 1234/9999  (DF) SmoMorse: 11 ",
             "(KL) Spc : 65535/9999  (\x1B\x1A) Offset  :  32  ",
             "(ZX) Nois: 9999       (?)Autotrak  ",
             "(*) Auto-Freq Adj.    (T) Tuneout  ",
             "\x18 and \x19 focus.  ESC exits.  SHIFT+\x18 & \x19",
         }},
        {"8-bit fields above 127 and a negative offset",
         [] {
             // As signed bytes, 200 would print as -56 and 129 as -127. The offset is signed and
             // aligned right, so -7 ends in the same column as 2 or 32, while the other numbers
             // are aligned left.
             settings.requestedRate = 45454;
             settings.skip = 200;
             settings.smooth = 129;
             settings.offset = -7;
             markWindow.average = 9;
             spaceWindow.average = 10;
         },
         {
             "(QW) Freq: 45454 *    DMA Over-Runs: 0  ",
             "(AS) Skip: 200        (ER) Smooth  : 129  ",
             "(IO) Mark: 9   /8     (DF) SmoMorse: 255",
             "(KL) Spc : 10  /7     (\x1B\x1A) Offset  :  -7  ",
             "(ZX) Nois: 2          (?)Autotrak *",
             "(*) Auto-Freq Adj.    (T) Tuneout *",
             "\x18 and \x19 focus.  ESC exits.  SHIFT+\x18 & \x19",
         }},
    };
    // Guards the typed literals. If one lost a trailing blank, the comparison below would read one
    // cell fewer and the cell past the end would still be blank, so the mistake would pass
    // unnoticed.
    const std::array<size_t, 7> defaultLengths{40, 42, 40, 42, 35, 35, 39};
    for (size_t i = 0; i < 7; ++i)
        ASSERT_EQ(defaultLines("45454")[i].size(), defaultLengths[i]) << "line " << i;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each setter states just its differences from the defaults, so the state has to be
        // renewed here. The last case depends on it: it expects 0 over-runs right after a case
        // that set 65534.
        boot(pc::MachineConfig{});
        resetSettings();
        resetIntervalTiming();
        c.set();
        drawStatus();
        for (int line = 0; line < 7; ++line) {
            const std::string& expected = c.expected[size_t(line)];
            EXPECT_EQ(panelText(line, expected.size()), expected) << "line " << line;
            EXPECT_EQ(glyphAt(16 + line, 36), 32) << "nothing left of column 37, line " << line;
            // The end comes from this case's own text, so the cell checked moves right when a wide
            // value lengthens the line.
            EXPECT_EQ(glyphAt(16 + line, 37 + int(expected.size())), 32)
                << "nothing past the line's end, line " << line;
        }
    }
}

TEST_F(StatusPanelTest, ValuesThatShrinkWithinTheirFieldsLeaveNoStaleDigits)
{
    // The first values fill their fields or come close, and the second ones are shorter, with no
    // clearing in between. Without padding, 5 drawn over 45454 would read 55454.
    settings.requestedRate = 45454;
    settings.markThreshold = 9999;
    settings.offset = 32;
    runState.dmaOverRuns = 123;
    markWindow.average = 4321;
    drawStatus();
    settings.requestedRate = 5;
    settings.markThreshold = 8;
    settings.offset = 0;
    runState.dmaOverRuns = 4;
    markWindow.average = 1;
    drawStatus();
    EXPECT_EQ(panelText(0, 40), "(QW) Freq: 5     *    DMA Over-Runs: 4  ");
    EXPECT_EQ(panelText(2, 40), "(IO) Mark: 1   /8     (DF) SmoMorse: 255");
    EXPECT_EQ(panelText(3, 42), "(KL) Spc : 0   /7     (\x1B\x1A) Offset  :   0  ");
}

TEST_F(StatusPanelTest, LinesUseTheConsoleAttributeWithTheBlinkBitCleared)
{
    // In text mode each cell is a character byte followed by its attribute byte, so base + 1 is
    // the attribute of the top left cell. It must be written before programStart, which picks it
    // up. Bit 7 is the blink bit: 0x9E without it is 0x1E, the value expected below.
    machine->memory.bytes[pc::kVideoBase + 1] = 0x9E; // the cell under the cursor at start
    machine->console.programStart();
    settings.requestedRate = 45454;
    drawStatus();
    const std::array<int, 7> lengths{40, 42, 40, 42, 35, 35, 39};
    for (int line = 0; line < 7; ++line)
        for (int c = 37; c < 37 + lengths[size_t(line)]; ++c)
            ASSERT_EQ(attributeAt(16 + line, c), 0x1E) << "line " << line << " column " << c;
    EXPECT_EQ(attributeAt(16, 36), 0x07) << "cells outside the panel keep theirs";
}

// What a cell of rows 0..14 should hold after the focus markers.
enum class Colour { Untouched, Grey, Plain, Signal };
// A row may carry both glyphs, as the noise and signal ranges can overlap; its colour is then
// Signal. Grey is expected on noise rows outside the signal range while tuneOut is set.
struct RowExpectation {
    uint8_t noiseGlyph;  // column 37
    uint8_t signalGlyph; // column 38
    Colour colour;       // columns 41..71
};

// The attribute of the bar area without a marker, by column: 41, then 42 to 56, 57 to 66, and 67
// onwards.
uint8_t plainColour(int column)
{
    if (column == 41)
        return 9;
    if (column <= 56)
        return 10;
    if (column <= 66)
        return 14;
    return 12;
}

// Differs from 32, '<' and '>', so a cell blanked by an erase can be told from one that was not
// written.
constexpr uint8_t kMark = '.'; // stands in for whatever columns 37 and 38 held
constexpr uint8_t kBar = 'X';  // stands in for bars in the bar area
constexpr uint8_t kOld = 0x70; // an attribute no marker uses

TEST_F(StatusPanelTest, FocusMarkersGlyphsAndColours)
{
    // The signal marker covers its bin and two rows either side, the noise marker its bin and one
    // row either side: signalBin 12 gives rows 10 to 14 and noiseBin 13 gives rows 12 to 14.
    struct Case {
        const char* name;
        void (*run)();
        std::array<RowExpectation, 15> rows;
    };
    constexpr RowExpectation u{kMark, kMark, Colour::Untouched};
    const Case cases[] = {
        {"defaults on",
         [] { drawFocusMarkers(1); },
         {{u,
           {'<', kMark, Colour::Grey},
           {'<', '>', Colour::Signal},
           {'<', '>', Colour::Signal},
           {kMark, '>', Colour::Signal},
           {kMark, '>', Colour::Signal},
           {kMark, '>', Colour::Signal},
           u,
           u,
           u,
           u,
           u,
           u,
           u,
           u}}},
        {"tuneOut toggled off and redrawn",
         [] {
             drawFocusMarkers(1);
             drawFocusMarkers(0);
             // The erase has already put row 1 back to its plain colours. With tuneOut off, the
             // redraw adds the '<' there but no grey.
             settings.tuneOut = 0;
             drawFocusMarkers(1);
         },
         {{u,
           {'<', kMark, Colour::Plain},
           {'<', '>', Colour::Signal},
           {'<', '>', Colour::Signal},
           {kMark, '>', Colour::Signal},
           {kMark, '>', Colour::Signal},
           {kMark, '>', Colour::Signal},
           u,
           u,
           u,
           u,
           u,
           u,
           u,
           u}}},
        {"erased with tuneOut set",
         [] {
             // Erasing restores plain colours even on the noise row that was grey, although
             // tuneOut is still set, and blanks just the columns that held a marker.
             drawFocusMarkers(1);
             drawFocusMarkers(0);
         },
         {{u,
           {32, kMark, Colour::Plain},
           {32, 32, Colour::Plain},
           {32, 32, Colour::Plain},
           {kMark, 32, Colour::Plain},
           {kMark, 32, Colour::Plain},
           {kMark, 32, Colour::Plain},
           u,
           u,
           u,
           u,
           u,
           u,
           u,
           u}}},
        {"moved to the bottom, noise inside the signal rows",
         [] {
             drawFocusMarkers(1);
             // The call takes only on or off and the rows follow from the bins, so the old markers
             // have to be erased before the bins change.
             drawFocusMarkers(0);
             settings.signalBin = 12;
             settings.noiseBin = 13;
             drawFocusMarkers(1);
         },
         {{u,
           {32, kMark, Colour::Plain},
           {32, 32, Colour::Plain},
           {32, 32, Colour::Plain},
           {kMark, 32, Colour::Plain},
           {kMark, 32, Colour::Plain},
           {kMark, 32, Colour::Plain},
           u,
           u,
           u,
           {kMark, '>', Colour::Signal},
           {kMark, '>', Colour::Signal},
           {'<', '>', Colour::Signal},
           {'<', '>', Colour::Signal},
           {'<', '>', Colour::Signal}}}},
        {"apart: signal at the top, noise at the bottom",
         [] {
             settings.signalBin = 2;
             settings.noiseBin = 13;
             drawFocusMarkers(1);
         },
         {{{kMark, '>', Colour::Signal},
           {kMark, '>', Colour::Signal},
           {kMark, '>', Colour::Signal},
           {kMark, '>', Colour::Signal},
           {kMark, '>', Colour::Signal},
           u,
           u,
           u,
           u,
           u,
           u,
           u,
           {'<', kMark, Colour::Grey},
           {'<', kMark, Colour::Grey},
           {'<', kMark, Colour::Grey}}}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(pc::MachineConfig{});
        resetSettings();
        // Columns 36 to 72 reach beyond the bar area on both sides, so that a colour written too
        // far left or right shows up.
        for (int r = 0; r < 15; ++r) {
            setGlyph(r, 37, kMark);
            setGlyph(r, 38, kMark);
            for (int col = 36; col <= 72; ++col)
                setAttribute(r, col, kOld);
            for (int col = 41; col <= 71; ++col)
                setGlyph(r, col, kBar);
        }
        c.run();
        for (int r = 0; r < 15; ++r) {
            const RowExpectation& e = c.rows[size_t(r)];
            EXPECT_EQ(glyphAt(r, 37), e.noiseGlyph) << "row " << r;
            EXPECT_EQ(glyphAt(r, 38), e.signalGlyph) << "row " << r;
            for (const int col : {36, 37, 38, 39, 40, 72})
                EXPECT_EQ(attributeAt(r, col), kOld) << "row " << r << " column " << col;
            for (int col = 41; col <= 71; ++col) {
                uint8_t expected = kOld;
                switch (e.colour) {
                case Colour::Untouched:
                    expected = kOld;
                    break;
                case Colour::Grey:
                    expected = 8;
                    break;
                case Colour::Plain:
                    expected = plainColour(col);
                    break;
                case Colour::Signal:
                    // 0x60 is the background and 0x08 the intensity bit, which the four plain
                    // colours already have: 10 becomes 0x6A and 12 becomes 0x6C.
                    expected = static_cast<uint8_t>(plainColour(col) | 0x68);
                    break;
                }
                ASSERT_EQ(attributeAt(r, col), expected) << "row " << r << " column " << col;
                ASSERT_EQ(glyphAt(r, col), kBar) << "bars keep their glyphs, row " << r;
            }
        }
        EXPECT_EQ(glyphAt(15, 37), 32) << "nothing below the spectrum rows";
    }
}

TEST_F(StatusPanelTest, SignalBackgroundColoursPerColumnGroup)
{
    // By default row 4 lies in the signal range, rows 2 to 6, and outside the noise range, rows 1
    // to 3. The attributes are written out for the columns where the groups begin and end,
    // independently of plainColour.
    drawFocusMarkers(1);
    const struct {
        int column;
        uint8_t attribute;
    } cases[] = {{41, 0x69}, {42, 0x6A}, {56, 0x6A}, {57, 0x6E},
                 {66, 0x6E}, {67, 0x6C}, {71, 0x6C}};
    for (const auto& c : cases)
        EXPECT_EQ(attributeAt(4, c.column), c.attribute) << "column " << c.column;
}

} // namespace
