#include "skim/line_format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace skim {

HourMinute utcHourMinute(double epochSeconds)
{
    const station::UtcTime t = station::utcTime(static_cast<int64_t>(std::floor(epochSeconds)));
    return {t.hour, t.minute};
}

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace skim
