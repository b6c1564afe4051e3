/*
 * Parses numbers straight from screen glyphs, giving nothing rather than 0 when the first cell
 * holds no digit.
 */
#include "station/screen_map.h"

namespace station {

std::optional<uint32_t> numberAt(const uint8_t* video, ScreenNumber field)
{
    uint32_t value = 0;
    uint32_t digits = 0;
    // Stops at the first non-digit: a field showing 45 and a blank goes 4, then 45, and ends
    // there.
    for (; digits < field.digits; ++digits) {
        const uint8_t g = glyphAt(video, {field.first.row, field.first.column + digits});
        if (g < '0' || g > '9')
            break;
        value = value * 10 + (g - '0');
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

std::optional<uint32_t> thresholdAfter(const uint8_t* video, ScreenCell slash)
{
    if (glyphAt(video, slash) != screen_map::kSlash)
        return std::nullopt;
    return numberAt(video, {{slash.row, slash.column + 1}, screen_map::kThresholdDigits});
}

} // namespace station
