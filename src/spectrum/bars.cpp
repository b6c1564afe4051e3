#include "spectrum/bars.h"

#include "screen/text_screen.h"
#include "spectrum/smoothing.h"

uint8_t peakHold[16] = {};

namespace {

// Position c (1..31) of row r is the cell (r, 40 + c); column 40 is the bar area's edge.
constexpr int kColumnBeforeBar = 40;
constexpr int kLongestBar = 31;
constexpr int kRows = 15;

constexpr uint8_t kBarGlyph = 254;   // ■
constexpr uint8_t kEmptyGlyph = 250; // ·
constexpr uint8_t kPeakGlyph = 7;    // •

} // namespace

void drawBars()
{
    for (int row = 0; row < kRows; ++row) {
        const int level = BinLevels[row];
        const int previous = previousLevels[row];

        for (int c = 1; c <= level && c <= kLongestBar; ++c)
            setGlyph(row, kColumnBeforeBar + c, kBarGlyph);

        // Only what the previous level drew beyond the new one is erased.
        for (int c = level + 1; c <= previous && c <= kLongestBar; ++c)
            setGlyph(row, kColumnBeforeBar + c, kEmptyGlyph);

        // The marker follows the level up to the cell just right of the bar (position 31 at the
        // most) but never down. level + 1 is taken in int, so 255 gives 256, not 0.
        if (level != 0 && peakHold[row] <= level + 1) {
            peakHold[row] =
                static_cast<uint8_t>(level + 1 <= kLongestBar ? level + 1 : kLongestBar);
            setGlyph(row, kColumnBeforeBar + peakHold[row], kPeakGlyph);
        }
    }
}

void decayPeaks()
{
    for (int row = 0; row < kRows; ++row) {
        if (peakHold[row] > 1) {
            setGlyph(row, kColumnBeforeBar + peakHold[row], kEmptyGlyph);
            peakHold[row] = static_cast<uint8_t>(peakHold[row] - 1);
            setGlyph(row, kColumnBeforeBar + peakHold[row], kPeakGlyph);
        } else {
            // A marker at position 1 is taken down; its position stays 1.
            setGlyph(row, kColumnBeforeBar + 1, kEmptyGlyph);
        }
    }
}

void clearSpectrum()
{
    for (int row = 0; row < kRows; ++row) {
        for (int column = kColumnBeforeBar + 1; column <= kColumnBeforeBar + kLongestBar; ++column)
            setCell(row, column, kEmptyGlyph, barColumnColour(column));
    }
    resetSmoothing();
    resetBars();
}

void resetBars()
{
    for (uint8_t& position : peakHold)
        position = 0;
}
