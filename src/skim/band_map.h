#pragma once
// The band map: the skimmer's screen, one row per channel sorted by frequency: frequency,
// speed, signal-to-noise, the call once known, and the channel's latest text, the selected row
// in reverse; a heading above and a status line below. Made as cells of character and
// attribute, as text video memory is, laid out for the terminal's size: a narrower terminal
// gives the text less room, then shows no text, then no SNR, then no speed; a shorter one
// fewer rows, the selected one always among them. Below the least that fits, one line says so.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skim {

struct MapRow {
    double hz = 0.0; // as shown: RF hertz with a dial, else the input's
    bool rf = false;
    double wpm = 0.0;
    double snrDb = 0.0;
    std::string call;
    std::vector<uint8_t> text; // code page 437 glyphs, the latest last
    bool ended = false;
};

struct MapCells {
    int rows = 0;
    int columns = 0;
    std::vector<uint8_t> cells; // rows x columns of glyph then attribute, row-major
};

// The least room the map needs; below it, a line asking for more.
constexpr int kMapLeastColumns = 23; // the frequency and the call
constexpr int kMapLeastRows = 3;     // the heading, a channel and the status line

struct MapStatus {
    size_t channels = 0; // live ones
    bool inputEnded = false;
};

// rows sorted by frequency; selected < rows.size() unless rows is empty. The first row shown
// is chosen so that the selected one is on the screen.
MapCells drawBandMap(const std::vector<MapRow>& rows, size_t selected, const MapStatus& status,
                     int terminalRows, int terminalColumns);

} // namespace skim
