#pragma once
// The UTC calendar and the clock stamps every output line uses: the transcript's and the
// skimmer's lines, and the spots' hour and minute. Counted here by the proleptic Gregorian
// calendar, as gmtime gives it: in the browser's build gmtime and strftime are JavaScript,
// 2.6 KB of its loader gzipped.

#include <cstdint>
#include <string>

namespace station {

struct UtcTime {
    int64_t year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The UTC date and time of whole seconds since the epoch (before it too).
UtcTime utcTime(int64_t secondsSinceEpoch);

// "2026-12-23T21:04:05Z".
std::string wallClockStamp(int64_t secondsSinceEpoch);

// "2026-12-24T05:12:03.4Z": seconds since the epoch, to the tenth below.
std::string utcStamp(double epochSeconds);

} // namespace station
