/*
 * Turns key presses into actions for either the band map or an open channel. viewing_ decides
 * which: 0 means the map, so a row's id must not be 0.
 */
#include "skim/map_selection.h"

#include <algorithm>

#include "skim/wire.h"
#include "station/bios_keys.h"

namespace skim {

MapSelection::Press MapSelection::press(uint16_t key, const std::vector<Row>& rows)
{
    Press press;
    // Looked up on each key, so if the viewed channel has left the rows, the key acts on the map
    // instead.
    const auto open =
        std::find_if(rows.begin(), rows.end(), [this](const Row& r) { return r.id == viewing_; });
    if (open != rows.end()) {
        press.toChannel = true;
        press.channel = open->id;
        press.value = key;
        if (key == station::kBiosTab) {
            // Tab is replaced by the close request, so the channel's program never sees it as a
            // key.
            press.value = wire::kViewOff;
            viewing_ = 0;
        }
        return press;
    }
    viewing_ = 0;
    switch (key) {
    case station::kBiosEscape:
        press.quit = true;
        break;
    case station::kBiosUp:
        selected_ = selected_ > 0 ? selected_ - 1 : 0;
        break;
    case station::kBiosDown:
        // Adding one to selected_, rather than taking one from size(), keeps this right for an
        // empty list.
        if (selected_ + 1 < rows.size())
            ++selected_;
        break;
    case station::kBiosTab:
    case station::kBiosEnter:
        if (selected_ < rows.size() && !rows[selected_].ended) {
            viewing_ = rows[selected_].id;
            press.toChannel = true;
            press.channel = viewing_;
            press.value = wire::kViewOn;
        }
        break;
    default:
        break;
    }
    return press;
}

size_t MapSelection::selected(size_t rowCount)
{
    if (selected_ >= rowCount)
        selected_ = rowCount == 0 ? 0 : rowCount - 1;
    return selected_;
}

} // namespace skim
