#pragma once
// The pieces of the skimmer's output lines: times, as positions in a recording or as the UTC
// clock for live input, and JSON strings.

#include <string>

#include "station/utc_clock.h" // utcStamp, the live lines' time

namespace skim {

// The UTC hour and minute of a time since the epoch.
struct HourMinute {
    int hour = 0;
    int minute = 0;
};
HourMinute utcHourMinute(double epochSeconds);

// A JSON string literal of UTF-8 text: quotes and backslashes escaped, control characters as
// \u00XX.
std::string jsonString(const std::string& s);

} // namespace skim
