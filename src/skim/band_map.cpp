/*
 * Paints the band map into a grid of glyph and attribute pairs. drawBandMap picks one Layout from
 * the width and uses it for both the heading and the rows, which keeps their columns aligned. The
 * fixed fields are joined into one string, and Canvas writes that string into the cells and is
 * emptied by take at the end. Nothing is kept between calls: the scroll position is worked out
 * afresh from the selected row.
 */
#include "skim/band_map.h"

#include <algorithm>
#include <cstdio>

namespace skim {

namespace {
constexpr uint8_t kNormal = 0x07;
constexpr uint8_t kHeading = 0x0F;
constexpr uint8_t kSelected = 0x70;
constexpr uint8_t kEnded = 0x08;
// The fields' widths, each with the spaces before it.
constexpr int kFrequencyWidth = 11;
// These widths must match what drawBandMap prints: "  %3.0f" fills 5, " %+4.0f dB" fills 8 and "
// %-10.10s" fills 12. Changing a format without its width shifts the rows against the heading.
constexpr int kSpeedWidth = 5;
constexpr int kSnrWidth = 8;
constexpr int kCallWidth = 12;
constexpr int kTextGap = 4;
constexpr int kLeastText = 8; // narrower, the text is left out

struct Layout {
    bool speed = true;
    bool snr = true;
    int text = 0; // the text's width, 0 for none
};

// The four fields take 11 + 5 + 8 + 12 = 36 columns. From 48 columns up the text gets the rest
// after a gap of 4, so 80 columns leave it 40. From 36 to 47 there are only the fields, from 28 to
// 35 the SNR goes, and below 28 the speed goes too.
Layout layoutFor(int columns)
{
    Layout l;
    const int all = kFrequencyWidth + kSpeedWidth + kSnrWidth + kCallWidth;
    if (columns - all - kTextGap >= kLeastText) {
        l.text = columns - all - kTextGap;
        return l;
    }
    if (columns >= all)
        return l;
    l.snr = false;
    l.speed = columns >= all - kSnrWidth;
    return l;
}

// A grid that starts as blanks in the normal colour. put checks only the right edge, so row and
// column must already lie inside the grid.
class Canvas {
public:
    Canvas(int rows, int columns)
        : map_{rows, columns, std::vector<uint8_t>(2 * static_cast<size_t>(rows * columns))}
    {
        for (size_t i = 0; i < map_.cells.size(); i += 2) {
            map_.cells[i] = ' ';
            map_.cells[i + 1] = kNormal;
        }
    }
    // Text from column on, cut at the right edge.
    void put(int row, int column, const std::string& text, uint8_t attribute)
    {
        for (size_t i = 0; i < text.size() && column + static_cast<int>(i) < map_.columns; ++i) {
            const auto at =
                2 * static_cast<size_t>(row * map_.columns + column + static_cast<int>(i));
            map_.cells[at] = static_cast<uint8_t>(text[i]);
            map_.cells[at + 1] = attribute;
        }
    }
    // Moves the cells out, so the canvas is not to be drawn on afterwards.
    MapCells take() { return std::move(map_); }

private:
    MapCells map_;
};

std::string fields(const Layout& l, const std::string& frequency, const std::string& speed,
                   const std::string& snr, const std::string& call)
{
    std::string line = frequency;
    if (l.speed)
        line += speed;
    if (l.snr)
        line += snr;
    line += call;
    return line;
}

// The longest of the status lines that fits.
std::string statusLine(const MapStatus& status, int columns)
{
    char count[32];
    std::snprintf(count, sizeof count, " %zu channel(s)", status.channels);
    const std::string ended = status.inputEnded ? "   the input has ended" : "";
    const std::string choices[] = {
        count + ended + "   Up/Down select   Tab opens a channel   ESC quits",
        count + ended + "   Tab opens   ESC quits",
        count + ended,
        count,
    };
    for (const std::string& line : choices)
        if (static_cast<int>(line.size()) <= columns)
            return line;
    // Even the shortest line may be too wide; put then cuts it at the edge.
    return choices[3];
}
} // namespace

MapCells drawBandMap(const std::vector<MapRow>& rows, size_t selected, const MapStatus& status,
                     int terminalRows, int terminalColumns)
{
    const int height = std::max(terminalRows, 1);
    const int width = std::max(terminalColumns, 1);
    Canvas canvas(height, width);
    // Leaving here also guarantees height - 2 is at least 1 below; a smaller height would wrap to
    // a huge count when cast to size_t.
    if (width < kMapLeastColumns || height < kMapLeastRows) {
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", kMapLeastColumns, kMapLeastRows);
        const std::string choices[] = {"the band map needs " + std::string(size),
                                       "needs " + std::string(size), size};
        for (const std::string& text : choices)
            if (static_cast<int>(text.size()) <= width) {
                canvas.put(0, 0, text, kHeading);
                break;
            }
        return canvas.take();
    }
    const Layout l = layoutFor(width);
    const std::string heading = fields(l, "  Frequency", "  WPM", "   SNR  ", "  Call");
    canvas.put(0, 0, heading, kHeading);
    // The text sits against the right edge. Whenever it is shown this comes to column 40, the 36
    // of the fields and the gap of 4.
    const int textColumn = width - l.text;
    if (l.text > 0)
        canvas.put(0, textColumn, l.text >= 11 ? "Latest text" : "Text", kHeading);
    const auto listRows = static_cast<size_t>(height - 2);
    // Scrolls just far enough to put the selected row last. With 22 list rows, row 21 still starts
    // the list at 0, while row 30 starts it at 9.
    const size_t first = selected >= listRows ? selected - listRows + 1 : 0;
    for (size_t r = first; r < rows.size() && r < first + listRows; ++r) {
        const MapRow& m = rows[r];
        char frequency[32], speed[32], snr[32], call[32];
        if (m.rf)
            std::snprintf(frequency, sizeof frequency, "%11.2f", m.hz / 1000.0);
        else
            std::snprintf(frequency, sizeof frequency, "%8.1f Hz", m.hz);
        std::snprintf(speed, sizeof speed, "  %3.0f", m.wpm);
        std::snprintf(snr, sizeof snr, " %+4.0f dB", m.snrDb);
        std::snprintf(call, sizeof call, "  %-10.10s", m.call.c_str());
        std::string line = fields(l, frequency, speed, snr, call);
        // Padding to the full width carries the row's attribute across the gap, so the selection
        // shows as an unbroken bar.
        line.resize(static_cast<size_t>(width), ' ');
        const int row = static_cast<int>(r - first) + 1;
        const uint8_t attribute = r == selected ? kSelected : m.ended ? kEnded : kNormal;
        canvas.put(row, 0, line, attribute);
        if (l.text == 0)
            continue;
        // The text's end, as much as fits.
        const auto room = static_cast<size_t>(l.text);
        // With 400 glyphs and room for 40, the copy starts at glyph 360.
        const size_t from = m.text.size() > room ? m.text.size() - room : 0;
        std::string glyphs(m.text.begin() + static_cast<std::ptrdiff_t>(from), m.text.end());
        glyphs.resize(room, ' ');
        canvas.put(row, textColumn, glyphs, attribute);
    }
    canvas.put(height - 1, 0, statusLine(status, width), kHeading);
    return canvas.take();
}

} // namespace skim
