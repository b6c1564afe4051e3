/*
 * Builds clock text, clock fields and quoted strings from the argument and local buffers alone, so
 * calls need no order or lock.
 */
#include "host/skim/line_format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace host {

std::string utcStamp(double epochSeconds)
{
    // Whole tenths first, so that 59.97 s is 59.9 and never a 60th second.
    const auto tenths = static_cast<int64_t>(std::floor(epochSeconds * 10.0));
    const auto t = static_cast<std::time_t>(tenths / 10);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // The fraction overwrites strftime's terminating null at n: 12034 tenths ends in ".4Z".
    std::snprintf(text + n, sizeof text - n, ".%dZ", static_cast<int>(tenths % 10));
    return text;
}

HourMinute utcHourMinute(double epochSeconds)
{
    const auto t = static_cast<std::time_t>(std::floor(epochSeconds));
    std::tm utc{};
    gmtime_r(&t, &utc);
    return {utc.tm_hour, utc.tm_min};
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
            // UTF-8 bytes from 0x80 up pass unchanged; compared as signed char, they would be
            // escaped.
            out += c;
        }
    }
    return out + "\"";
}

} // namespace host
