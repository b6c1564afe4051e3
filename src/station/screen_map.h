#pragma once
// The program's screen as the host reads it, cell by cell, the way an operator reads it: every
// cell the station looks at is named here, and read through the functions below. Rows and
// columns count from 0; text video memory is 25 rows of 80 (glyph, attribute) byte pairs.
//
//   rows 0..14, column 38    ">" beside each of the five signal rows (the spectrum's focus
//                            markers); the signal row is the middle one, two below the first
//   row 10, columns 1..34    the text window's last row: every decoded glyph is written here
//   row 17, columns 48..50   "(AS) Skip: %-3d": the frame's sample stride
//   rows 18 and 19, col. 52  "(IO) Mark: %-4u/%-4u", "(KL) Spc : %-4u/%-4u": the slash, and
//                            the threshold in the four cells after it
//   row 20, columns 48..51   "(ZX) Nois: %-4u": the shortest interval that counts
//   row 20, column 71        "(?)Autotrak %c": "*" while the automatic tracking is on
//
// The status panel's lines start at column 37 of rows 16..22 (src/screen/status_panel.cpp);
// tests/station/screen_contract_test.cpp draws them with the program's own code and reads them
// back through this map.

#include <cstdint>
#include <optional>

#include "pc/console.h"
#include "pc/memory.h"

namespace station {

constexpr uint32_t kScreenColumns = pc::kColumns;

struct ScreenCell {
    uint32_t row;
    uint32_t column;
};

// A number printed left-aligned ("%-3d", "%-4u"): up to digits decimal digits from its cell on.
struct ScreenNumber {
    ScreenCell first;
    uint32_t digits;
};

namespace screen_map {

constexpr uint32_t kSpectrumRows = 15;
constexpr uint32_t kSignalMarkerColumn = 38;
constexpr uint8_t kSignalMarker = '>';
constexpr uint32_t kSignalRowBelowMarker = 2; // the first marked row to the signal row

constexpr uint32_t kTextRow = 10;
constexpr uint32_t kTextFirstColumn = 1;
constexpr uint32_t kTextLastColumn = 34;

constexpr ScreenNumber kSkip{{17, 48}, 3};
constexpr ScreenCell kMarkSlash{18, 52};
constexpr ScreenCell kSpaceSlash{19, 52};
constexpr uint8_t kSlash = '/';
constexpr uint32_t kThresholdDigits = 4;
constexpr ScreenNumber kShortestInterval{{20, 48}, 4};
constexpr ScreenCell kAutoTrack{20, 71};
constexpr uint8_t kAutoTrackOn = '*';

} // namespace screen_map

// The byte offset of a cell's glyph in video memory; its attribute is the byte after it.
constexpr uint32_t cellOffset(ScreenCell cell)
{
    return 2 * (cell.row * kScreenColumns + cell.column);
}

// Its physical address in the machine's memory, for watching stores to it.
constexpr uint32_t cellAddress(ScreenCell cell)
{
    return pc::kVideoBase + cellOffset(cell);
}

// The glyph of a cell; video is the 4000 bytes of text video memory.
inline uint8_t glyphAt(const uint8_t* video, ScreenCell cell)
{
    return video[cellOffset(cell)];
}

// The number printed from the field's first cell, when it starts there with a digit.
std::optional<uint32_t> numberAt(const uint8_t* video, ScreenNumber field);

// The number printed after the slash of a threshold's line, when the slash is there.
std::optional<uint32_t> thresholdAfter(const uint8_t* video, ScreenCell slash);

} // namespace station
