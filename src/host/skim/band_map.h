#pragma once
// The band map: the skimmer's screen, one row per channel sorted by frequency: frequency,
// speed, signal-to-noise, the call once known, and the channel's latest text, the selected row
// in reverse. Made as 80 x 25 cells of character and attribute, as text video memory is, so
// the terminal draws it as it draws a channel's own screen.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct MapRow {
    double hz = 0.0; // as shown: RF hertz with a dial, else the input's
    bool rf = false;
    double wpm = 0.0;
    double snrDb = 0.0;
    std::string call;
    std::vector<uint8_t> text; // code page 437 glyphs, the latest last
    bool ended = false;
};

using Cells = std::array<uint8_t, 4000>;

// rows sorted by frequency; selected < rows.size() unless rows is empty. The first row shown
// is chosen so that the selected one is on the screen.
Cells drawBandMap(const std::vector<MapRow>& rows, size_t selected, const std::string& status);

} // namespace host
