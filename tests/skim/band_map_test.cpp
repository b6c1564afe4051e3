#include "skim/band_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string rowText(const skim::MapCells& map, int row)
{
    std::string text;
    for (int c = 0; c < map.columns; ++c)
        text += static_cast<char>(map.cells[2 * static_cast<size_t>(row * map.columns + c)]);
    return text;
}

std::vector<skim::MapRow> channels(int count)
{
    std::vector<skim::MapRow> rows;
    for (int i = 0; i < count; ++i) {
        skim::MapRow r;
        r.hz = 14020000.0 + 150.0 * i;
        r.rf = true;
        r.wpm = 23;
        r.snrDb = 6;
        r.call = "K";
        r.call += std::to_string(i);
        r.call += "ABC";
        r.text = std::vector<uint8_t>(60, 'X');
        rows.push_back(r);
    }
    return rows;
}

// The fields each width keeps, at the edges where one goes: the text down to 8 columns, then
// the SNR, then the speed, down to the frequency and the call; below that one line.
TEST(BandMap, FieldsGoAsTheTerminalNarrows)
{
    const std::string all = "   14020.00   23   +6 dB  K0ABC";
    const struct {
        int columns;
        const char* heading; // the row's start
        std::string fields;  // the first channel's row before its text
        size_t text;         // the text's width, at column 40
    } cases[] = {
        {80, "  Frequency  WPM   SNR    Call", all, 40},
        {48, "  Frequency  WPM   SNR    Call", all, 8},
        {47, "  Frequency  WPM   SNR    Call", all, 0},
        {36, "  Frequency  WPM   SNR    Call", all, 0},
        {35, "  Frequency  WPM  Call", "   14020.00   23  K0ABC", 0},
        {28, "  Frequency  WPM  Call", "   14020.00   23  K0ABC", 0},
        {27, "  Frequency  Call", "   14020.00  K0ABC", 0},
        {23, "  Frequency  Call", "   14020.00  K0ABC", 0},
        {22, "needs 23x3", "", 0},
    };
    for (const auto& c : cases) {
        const skim::MapCells map = skim::drawBandMap(channels(3), 0, {3, false}, 10, c.columns);
        ASSERT_EQ(map.columns, c.columns);
        ASSERT_EQ(map.cells.size(), 2u * 10u * static_cast<size_t>(c.columns));
        EXPECT_EQ(rowText(map, 0).rfind(c.heading, 0), 0u) << c.columns << ": " << rowText(map, 0);
        std::string row = rowText(map, 1);
        row.erase(row.find_last_not_of(' ') + 1);
        std::string expected = c.fields;
        if (c.text > 0) {
            const std::string heading = c.text >= 11 ? "Latest text" : "Text";
            EXPECT_EQ(rowText(map, 0).substr(40, heading.size()), heading) << c.columns;
            expected.resize(40, ' ');
            expected += std::string(c.text, 'X');
        }
        EXPECT_EQ(row, expected) << c.columns;
    }
}

// A short terminal shows as many channels as fit between the heading and the status line, the
// selected one among them; below three rows, one line.
TEST(BandMap, ShortTerminalsKeepTheSelectedRow)
{
    const struct {
        int rows;
        size_t selected;
        const char* first; // the first channel shown
        int selectedRow;   // where the selected one is, -1 for no map
    } cases[] = {
        {10, 0, "K0ABC", 1}, {10, 9, "K2ABC", 8}, {5, 4, "K2ABC", 3},
        {3, 9, "K9ABC", 1},  {3, 0, "K0ABC", 1},  {2, 0, "", -1},
    };
    for (const auto& c : cases) {
        const skim::MapCells map =
            skim::drawBandMap(channels(10), c.selected, {10, false}, c.rows, 80);
        const std::string name =
            std::to_string(c.rows) + " rows, selected " + std::to_string(c.selected);
        if (c.selectedRow < 0) {
            EXPECT_EQ(rowText(map, 0).rfind("the band map needs 23x3", 0), 0u) << name;
            continue;
        }
        EXPECT_NE(rowText(map, 1).find(c.first), std::string::npos)
            << name << ": " << rowText(map, 1);
        const size_t at = 2 * static_cast<size_t>(c.selectedRow * 80) + 1;
        EXPECT_EQ(map.cells[at], 0x70) << name; // in reverse
        EXPECT_EQ(rowText(map, c.rows - 1).rfind(" 10 channel(s)", 0), 0u) << name;
    }
}

} // namespace
