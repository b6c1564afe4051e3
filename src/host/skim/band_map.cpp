/*
 * Draws the whole band map afresh on each call and keeps nothing between calls. The cells are
 * blanked first, then the headings, a window of rows that holds the selected one, and the status
 * line are written over them through put(). Each row is two 40-column halves, figures and call on
 * the left and text on the right, sharing one attribute.
 */
#include "host/skim/band_map.h"

#include <algorithm>
#include <cstdio>

namespace host {

namespace {
constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kListRows = kRows - 2; // a heading above, the keys below
constexpr uint8_t kNormal = 0x07;
constexpr uint8_t kHeading = 0x0F;
constexpr uint8_t kSelected = 0x70;
constexpr uint8_t kEnded = 0x08;
constexpr int kTextColumn = 40;

// Cuts the text at the right edge, so it cannot run on into the next row. The row is not checked:
// callers keep it within 0..24.
void put(Cells& cells, int row, int column, const std::string& text, uint8_t attribute)
{
    for (size_t i = 0; i < text.size() && column + static_cast<int>(i) < kColumns; ++i) {
        const size_t at = static_cast<size_t>(2 * (row * kColumns + column + static_cast<int>(i)));
        cells[at] = static_cast<uint8_t>(text[i]);
        cells[at + 1] = attribute;
    }
}
} // namespace

Cells drawBandMap(const std::vector<MapRow>& rows, size_t selected, const std::string& status)
{
    Cells cells{};
    for (size_t i = 0; i < cells.size(); i += 2) {
        cells[i] = ' ';
        cells[i + 1] = kNormal;
    }
    put(cells, 0, 0, "  Frequency   WPM   SNR  Call", kHeading);
    put(cells, 0, kTextColumn, "Latest text", kHeading);
    // Scrolls just far enough to put the selection on the last list line: of 23 lines, selected 22
    // gives first 0, selected 30 gives 8.
    const size_t first = selected >= static_cast<size_t>(kListRows) ? selected - kListRows + 1 : 0;
    for (size_t r = first; r < rows.size() && r < first + kListRows; ++r) {
        const MapRow& m = rows[r];
        char text[96];
        if (m.rf)
            std::snprintf(text, sizeof text, "%11.2f", m.hz / 1000.0);
        else
            std::snprintf(text, sizeof text, "%8.1f Hz", m.hz);
        std::string line = text;
        std::snprintf(text, sizeof text, "  %3.0f %+4.0f dB  %-10s", m.wpm, m.snrDb,
                      m.call.empty() ? "" : m.call.c_str());
        line += text;
        line.resize(kTextColumn, ' ');
        const auto row = static_cast<int>(r - first) + 1;
        // The selection wins over the ended colour, so the cursor stays visible on a channel that
        // has ended.
        const uint8_t attribute = r == selected ? kSelected : m.ended ? kEnded : kNormal;
        put(cells, row, 0, line, attribute);
        // The text's end, as much as fits.
        const size_t room = kColumns - kTextColumn;
        const size_t from = m.text.size() > room ? m.text.size() - room : 0;
        std::string glyphs(m.text.begin() + static_cast<std::ptrdiff_t>(from), m.text.end());
        glyphs.resize(room, ' ');
        put(cells, row, kTextColumn, glyphs, attribute);
    }
    put(cells, kRows - 1, 0, status, kHeading);
    return cells;
}

} // namespace host
