// The clock stamps of every output line: the time since the epoch as gmtime and strftime give it.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "station/utc_clock.h"

namespace {

std::string libraryStamp(int64_t seconds)
{
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr)
        return "gmtime failed";
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

TEST(WallClockStamp, IsTheCLibrarysUtcTime)
{
    EXPECT_EQ(station::wallClockStamp(1798059845), "2026-12-23T21:04:05Z");
    // The epoch and a second either side, leap days (2000 is a leap year, 1900 and 2100 not),
    // the ends of 400-year eras, years before 1000 and after 9999, and before the year 1.
    for (const int64_t seconds :
         {int64_t{0}, int64_t{-1}, int64_t{1}, int64_t{951782400}, int64_t{951868799},
          int64_t{-2203891200}, int64_t{4107542400}, int64_t{4107456000}, int64_t{946684799},
          int64_t{-30610224001}, int64_t{253402300800}, int64_t{-62135596801},
          int64_t{-62198841600}, int64_t{-86400LL * 146097 * 3 - 7}, int64_t{67767976233316800}})
        EXPECT_EQ(station::wallClockStamp(seconds), libraryStamp(seconds)) << seconds;
    // Every day of four centuries around now, each at another time of day.
    for (int64_t day = -146097; day <= 146097; ++day) {
        const int64_t seconds = 1798059845 + day * 86400 + (day * 7919) % 86400;
        ASSERT_EQ(station::wallClockStamp(seconds), libraryStamp(seconds)) << seconds;
        if (seconds < 0)
            continue; // the skimmer's live lines are stamped after the epoch
        std::string tenths = libraryStamp(seconds);
        tenths.insert(tenths.size() - 1, ".7");
        ASSERT_EQ(station::utcStamp(static_cast<double>(seconds) + 0.75), tenths) << seconds;
    }
}

// Tenths are cut, not rounded: a time just before a minute stays in that minute.
TEST(UtcStamp, CutsToTheTenth)
{
    const struct {
        double seconds;
        const char* stamp;
    } cases[] = {
        {0.0, "1970-01-01T00:00:00.0Z"},
        {1798089123.45, "2026-12-24T05:12:03.4Z"},
        {1798089179.97, "2026-12-24T05:12:59.9Z"},
        {1798156799.99, "2026-12-24T23:59:59.9Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(station::utcStamp(c.seconds), c.stamp) << c.seconds;
}

} // namespace
