/*
 * Turns a count of seconds since the epoch into calendar fields and stamp text by integer
 * arithmetic alone. utcTime does the conversion and keeps no state. Both stamp functions reach it
 * through dateAndTime, which formats down to the second, and then append their own ending: a bare
 * Z, or a tenth and Z.
 */
#include "station/utc_clock.h"

#include <cmath>
#include <cstdio>

namespace station {

namespace {

// "2026-12-23T21:04:05", the stamps' common part.
std::string dateAndTime(int64_t secondsSinceEpoch)
{
    const UtcTime t = utcTime(secondsSinceEpoch);
    char text[96];
    std::snprintf(text, sizeof text, "%lld-%02d-%02dT%02d:%02d:%02d",
                  static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
    return text;
}

} // namespace

UtcTime utcTime(int64_t secondsSinceEpoch)
{
    constexpr int64_t kSecondsPerDay = 86400;
    int64_t days = secondsSinceEpoch / kSecondsPerDay;
    int64_t second = secondsSinceEpoch % kSecondsPerDay;
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1
    // becomes second 86399 of day -1, 1969-12-31T23:59:59.
    if (second < 0) {
        second += kSecondsPerDay;
        --days;
    }
    // Days since 0000-03-01, in eras of 400 years (146,097 days); a year from March on, so that
    // the leap day is its last.
    const int64_t sinceMarch = days + 719468;
    const int64_t era = (sinceMarch >= 0 ? sinceMarch : sinceMarch - 146096) / 146097;
    const int64_t dayOfEra = sinceMarch - era * 146097;
    // The last term keeps an era's final day in year 399: for day 146096, 145999 / 365 is 399,
    // where 146000 would give 400.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const auto field = [](int64_t value) { return static_cast<int>(value); };
    UtcTime t;
    // January and February close a year counted from March, so they belong to the next calendar
    // year.
    t.year = era * 400 + yearOfEra + (month <= 2 ? 1 : 0);
    t.month = field(month);
    t.day = field(day);
    t.hour = field(second / 3600);
    t.minute = field(second / 60 % 60);
    t.second = field(second % 60);
    return t;
}

std::string wallClockStamp(int64_t secondsSinceEpoch)
{
    return dateAndTime(secondsSinceEpoch) + "Z";
}

std::string utcStamp(double epochSeconds)
{
    // Whole tenths first, so that 59.97 s is 59.9 and never a 60th second.
    const auto tenths = static_cast<int64_t>(std::floor(epochSeconds * 10.0));
    char tenth[16];
    std::snprintf(tenth, sizeof tenth, ".%dZ", static_cast<int>(tenths % 10));
    return dateAndTime(tenths / 10) + tenth;
}

} // namespace station
