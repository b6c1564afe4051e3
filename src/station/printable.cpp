/*
 * Rewrites text byte by byte so that line breaks and other control characters show as escapes.
 */
#include "station/printable.h"

#include <cstdio>

namespace station {

std::string printable(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative, pass the < 0x20 test and be
        // escaped; unsigned, it goes through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            shown += "\\n";
        else if (c == '\t')
            shown += "\\t";
        else if (c == '\r')
            shown += "\\r";
        else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", unsigned{byte});
            shown += escape;
        } else
            shown += c;
    }
    return shown;
}

std::string quotedPrintable(const std::string& text)
{
    return '\'' + printable(text) + '\'';
}

} // namespace station
