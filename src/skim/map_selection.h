#pragma once
// The operator on the skimmer's screen: on the band map Up and Down choose a row, Tab or Enter
// opens the chosen channel's own screen (not an ended one's), and ESC ends the run; while a
// channel's screen is open every key goes to its program, and Tab brings the band map back.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skim {

class MapSelection {
public:
    struct Row {
        uint32_t id = 0;
        bool ended = false;
    };
    // What a key asks of the skimmer: the end of the run, or a frame for a channel's program
    // (a key, or the screen opened or closed: wire::kViewOn, kViewOff).
    struct Press {
        bool quit = false;
        bool toChannel = false;
        uint32_t channel = 0;
        uint16_t value = 0;
    };

    // rows: every channel, in the band map's order.
    Press press(uint16_t key, const std::vector<Row>& rows);

    // The row chosen, kept within the rows there are now (the last when those below went).
    size_t selected(size_t rowCount);
    // The channel whose screen is open, 0 for the band map.
    uint32_t viewing() const { return viewing_; }

private:
    size_t selected_ = 0;
    uint32_t viewing_ = 0;
};

} // namespace skim
