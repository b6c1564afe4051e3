/*
 * Checks the bar display by reading glyphs and attributes back from the text screen after
 * drawBars(), decayPeaks() and clearSpectrum(). Three shared arrays drive the drawing: BinLevels
 * holds the new levels, previousLevels tells how far an old bar must be erased, and peakHold keeps
 * each row's marker position. The tests either go through block(), which moves the levels along as
 * the smoothing would, or set the arrays directly to reach one particular state. The expected
 * picture of a row comes from row().
 */
#include "spectrum/bars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "screen/text_screen.h"
#include "spectrum/smoothing.h"
#include "support/machine_fixture.h"

namespace {

constexpr uint8_t kBar = 254;
constexpr uint8_t kEmpty = 250;
constexpr uint8_t kPeak = 7;

// The glyphs of positions 1..31 (columns 41..71): bar cells 1..barLength, the marker at
// markerPosition (0 = none), the rest empty.
std::vector<int> row(int barLength, int markerPosition)
{
    std::vector<int> cells(31, kEmpty);
    for (int c = 1; c <= barLength; ++c)
        cells[size_t(c - 1)] = kBar;
    // The marker is placed last and so replaces a bar cell it falls on: row(31, 31) has 30 bar
    // cells and the marker at position 31.
    if (markerPosition != 0)
        cells[size_t(markerPosition - 1)] = kPeak;
    return cells;
}

class BarsTest : public testsupport::MachineTest {
protected:
    // The screen is reset before clearSpectrum() paints the empty area, since the reverse order
    // would wipe the painting out.
    void SetUp() override
    {
        MachineTest::SetUp();
        resetSettings();
        resetTextScreen();
        resetSmoothingState();
        resetBars();
        clearSpectrum();
    }

    // One block whose level in the given row is level: the old level becomes the previous one,
    // as the smoothing leaves them.
    static void block(int r, int level)
    {
        // The old levels must be saved before the new one is stored. In the other order both would
        // be equal, and a falling bar would leave its upper cells on the screen.
        for (int i = 0; i < kBins; ++i)
            previousLevels[i] = BinLevels[i];
        BinLevels[r] = static_cast<uint8_t>(level);
        drawBars();
    }

    std::vector<int> glyphs(int r) const
    {
        std::vector<int> cells;
        // Position p lies in column 40 + p.
        for (int column = 41; column <= 71; ++column)
            cells.push_back(glyphAt(r, column));
        return cells;
    }
};

TEST_F(BarsTest, ClearSpectrumPaintsTheEmptyAreaInColumnColours)
{
    BinLevels[3] = 20;
    drawBars();
    // A foreign glyph and attribute inside the area show that both are repainted, not just the
    // cells a bar has used.
    setGlyph(2, 50, 'x');
    setAttribute(2, 50, 0x4F);
    // Without a marker at this point, the check for zeroed peaks below would prove nothing.
    ASSERT_NE(peakHold[3], 0);

    clearSpectrum();
    for (int r = 0; r < 15; ++r) {
        for (int column = 41; column <= 71; ++column) {
            const int colour = column == 41 ? 9 : column <= 56 ? 10 : column <= 66 ? 14 : 12;
            EXPECT_EQ(glyphAt(r, column), kEmpty) << "row " << r << " column " << column;
            EXPECT_EQ(attributeAt(r, column), colour) << "row " << r << " column " << column;
        }
        EXPECT_EQ(glyphAt(r, 72), 32) << "row " << r << ", column 72 is outside the area";
    }
    for (int column = 41; column <= 71; ++column)
        EXPECT_EQ(glyphAt(15, column), 32) << "row 15 is outside the area, column " << column;
    // The array has an entry beyond the 15 drawn rows, and it must be zero too.
    for (int r = 0; r < 16; ++r)
        EXPECT_EQ(peakHold[r], 0) << "row " << r;
}

TEST_F(BarsTest, ClearSpectrumEmptiesTheSmoothing)
{
    settings.smooth = 2;
    frameMagnitudes[0] = 10;
    // The frames of 10 build up a history first; the assertion confirms that it is there to be
    // cleared.
    smoothFrame();
    smoothFrame();
    ASSERT_EQ(BinLevels[0], 10);
    clearSpectrum();
    EXPECT_EQ(previousLevels[0], 0);
    frameMagnitudes[0] = 0;
    smoothFrame();
    EXPECT_EQ(BinLevels[0], 0); // the old frames are no longer averaged in
}

TEST_F(BarsTest, FirstDrawAfterAReset)
{
    // The bar is cut off at 31 cells and the marker stands one position beyond it, but not past
    // 31. Level 30 gives marker 31, while levels 31 and up put the marker on the bar's last cell.
    // Level 0 sets no marker at all.
    struct Case {
        const char* name;
        int level;
        int barLength;
        int marker;
    };
    const Case cases[] = {
        {"level 1", 1, 1, 2},       {"level 12", 12, 12, 13}, {"level 30", 30, 30, 31},
        {"level 31", 31, 31, 31},   {"level 32", 32, 31, 31}, {"level 224", 224, 31, 31},
        {"level 255", 255, 31, 31}, {"level 0", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The first, a middle and the last of the 15 rows.
        for (int r : {0, 7, 14}) {
            clearSpectrum();
            BinLevels[r] = static_cast<uint8_t>(c.level);
            drawBars();
            // The level is taken back so that the next row is drawn with only its own level set.
            BinLevels[r] = 0;
            EXPECT_EQ(glyphs(r), row(c.barLength, c.marker)) << c.name << ", row " << r;
            EXPECT_EQ(peakHold[r], c.marker) << c.name << ", row " << r;
            for (int other = 0; other < 15; ++other) {
                if (other != r) {
                    EXPECT_EQ(glyphs(other), row(0, 0)) << c.name << ", row " << other;
                }
            }
            for (int column = 41; column <= 71; ++column)
                EXPECT_EQ(attributeAt(r, column), barColumnColour(column))
                    << c.name << ": bars leave the attributes alone, column " << column;
        }
    }
}

TEST_F(BarsTest, FallingLevelLeavesTheMarkerToDecay)
{
    // Level 12 puts the marker at 13. When the level drops to 0, positions 1 to 12 are erased and
    // the marker, lying beyond them, stays.
    block(7, 12);
    block(7, 0);
    EXPECT_EQ(glyphs(7), row(0, 13));
    EXPECT_EQ(peakHold[7], 13);

    for (int call = 1; call <= 12; ++call) {
        decayPeaks();
        ASSERT_EQ(glyphs(7), row(0, 13 - call)) << "decay " << call;
        block(7, 0); // a level of 0 neither moves nor redraws the marker
        ASSERT_EQ(glyphs(7), row(0, 13 - call)) << "block after decay " << call;
    }
    EXPECT_EQ(peakHold[7], 1);
    // At position 1 the marker has nowhere left to go: its glyph is erased but peakHold stays at
    // 1.
    decayPeaks();
    EXPECT_EQ(glyphs(7), row(0, 0));
    EXPECT_EQ(peakHold[7], 1);
}

TEST_F(BarsTest, SteadyLevelMarkerDipsOntoTheBarAndReturns)
{
    for (int level : {1, 2, 12, 30}) {
        clearSpectrum();
        block(4, level);
        // A second block at the same level has nothing to erase and must leave the picture as it
        // was.
        block(4, level);
        ASSERT_EQ(glyphs(4), row(level, level + 1)) << "level " << level;
        decayPeaks();
        // The cell the marker leaves becomes empty; it now stands on the bar's last cell.
        EXPECT_EQ(glyphs(4), row(level - 1, level)) << "level " << level << " after decay";
        EXPECT_EQ(peakHold[4], level) << "level " << level;
        // The marker now stands below level + 1, so the next block redraws the covered bar cell
        // and lifts the marker again.
        block(4, level);
        EXPECT_EQ(glyphs(4), row(level, level + 1)) << "level " << level << " next block";
        EXPECT_EQ(peakHold[4], level + 1) << "level " << level;
        block(4, 0);
    }
}

TEST_F(BarsTest, FullBarMarkerDecaysAndComesBackToTheLastPosition)
{
    block(9, 255);
    decayPeaks();
    // The marker moves from 31 to 30 and empties 31, so only cells 1 to 29 still show the bar.
    EXPECT_EQ(glyphs(9), row(29, 30));
    block(9, 255);
    EXPECT_EQ(glyphs(9), row(30, 31));
    EXPECT_EQ(peakHold[9], 31);
}

TEST_F(BarsTest, LevelBelowTheDecayedMarkerErasesIt)
{
    block(2, 12);
    decayPeaks();
    ASSERT_EQ(peakHold[2], 12);
    block(2, 5);
    EXPECT_EQ(glyphs(2), row(5, 0)); // positions 6..12 erased, the marker with them
    // Erasing the glyph does not change the held position. The next decay therefore goes from 12
    // to 11 and the marker becomes visible again.
    EXPECT_EQ(peakHold[2], 12);
    decayPeaks();
    EXPECT_EQ(glyphs(2), row(5, 11));
    EXPECT_EQ(peakHold[2], 11);
}

TEST_F(BarsTest, MarkerJustRightOfTheNewLevelIsRedrawnAfterTheErase)
{
    // Marker decayed into the old bar: position 11 inside a bar of 14.
    block(5, 14);
    // Four decays take the marker from 15 to 11. The following block at level 14 must put it back
    // to 15, and four more decays bring it to 11 again.
    for (int i = 0; i < 4; ++i)
        decayPeaks();
    block(5, 14);
    ASSERT_EQ(peakHold[5], 15);
    for (int i = 0; i < 4; ++i)
        decayPeaks();
    ASSERT_EQ(peakHold[5], 11);
    // Level 10: positions 11..14 are erased, then the marker at 11 = 10 + 1 is placed again.
    block(5, 10);
    EXPECT_EQ(glyphs(5), row(10, 11));
    EXPECT_EQ(peakHold[5], 11);
}

TEST_F(BarsTest, ErasingReachesOnlyThePreviousLevel)
{
    for (int column = 41; column <= 71; ++column)
        setGlyph(6, column, 'x');
    // The arrays are set by hand because the marker at 25 has to lie beyond both the old and the
    // new bar. Only positions 1 to 20 may be written; the 'x' at 25 shows that the marker is not
    // redrawn.
    BinLevels[6] = 8;
    previousLevels[6] = 20;
    peakHold[6] = 25;
    drawBars();
    std::vector<int> expected(31, 'x');
    for (int c = 1; c <= 8; ++c)
        expected[size_t(c - 1)] = kBar;
    for (int c = 9; c <= 20; ++c)
        expected[size_t(c - 1)] = kEmpty;
    EXPECT_EQ(glyphs(6), expected);
    EXPECT_EQ(peakHold[6], 25);
}

TEST_F(BarsTest, DecayAtZeroOrOneOnlyEmptiesTheFirstPosition)
{
    for (int r = 0; r < 15; ++r) {
        for (int column = 40; column <= 72; ++column)
            setGlyph(r, column, 'x');
    }
    // Row 3 holds 1 and the others hold 0. Both values get the same treatment, and the held 0 must
    // not run below zero.
    peakHold[3] = 1;
    decayPeaks();
    for (int r = 0; r < 15; ++r) {
        std::vector<int> expected(31, 'x');
        expected[0] = kEmpty;
        EXPECT_EQ(glyphs(r), expected) << "row " << r;
        EXPECT_EQ(glyphAt(r, 40), 'x') << "row " << r << ": the edge is never written";
        EXPECT_EQ(peakHold[r], r == 3 ? 1 : 0) << "row " << r;
    }
}

} // namespace
