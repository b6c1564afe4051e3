#include "host/skim/line_format.h"

#include <gtest/gtest.h>

namespace {

// Tenths are cut, not rounded: a time just before a minute stays in that minute.
TEST(LineFormat, UtcStamps)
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
        EXPECT_EQ(host::utcStamp(c.seconds), c.stamp) << c.seconds;
    const host::HourMinute t = host::utcHourMinute(1798089179.97);
    EXPECT_EQ(t.hour, 5);
    EXPECT_EQ(t.minute, 12);
}

TEST(LineFormat, JsonStrings)
{
    EXPECT_EQ(host::jsonString("CQ \"DE\" K1\\ABC\n"), "\"CQ \\\"DE\\\" K1\\\\ABC\\u000a\"");
    EXPECT_EQ(host::jsonString("Ä■"), "\"Ä■\"");
}

} // namespace
