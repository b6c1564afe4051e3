// The transcript's stamps: the time since the epoch as gmtime and strftime give it.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "host/transcript.h"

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
    EXPECT_EQ(host::wallClockStamp(1798059845), "2026-12-23T21:04:05Z");
    // The epoch and a second either side, leap days (2000 is a leap year, 1900 and 2100 not),
    // the ends of 400-year eras, years before 1000 and after 9999, and before the year 1.
    for (const int64_t seconds :
         {int64_t{0}, int64_t{-1}, int64_t{1}, int64_t{951782400}, int64_t{951868799},
          int64_t{-2203891200}, int64_t{4107542400}, int64_t{4107456000}, int64_t{946684799},
          int64_t{-30610224001}, int64_t{253402300800}, int64_t{-62135596801},
          int64_t{-62198841600}, int64_t{-86400LL * 146097 * 3 - 7}, int64_t{67767976233316800}})
        EXPECT_EQ(host::wallClockStamp(seconds), libraryStamp(seconds)) << seconds;
    // Every day of four centuries around now, each at another time of day.
    for (int64_t day = -146097; day <= 146097; ++day) {
        const int64_t seconds = 1798059845 + day * 86400 + (day * 7919) % 86400;
        ASSERT_EQ(host::wallClockStamp(seconds), libraryStamp(seconds)) << seconds;
    }
}

} // namespace
