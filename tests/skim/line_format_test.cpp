#include "skim/line_format.h"

#include <gtest/gtest.h>

namespace {

TEST(LineFormat, UtcHourMinute)
{
    const skim::HourMinute t = skim::utcHourMinute(1798089179.97);
    EXPECT_EQ(t.hour, 5);
    EXPECT_EQ(t.minute, 12);
    const skim::HourMinute before = skim::utcHourMinute(-0.5); // 1969-12-31 23:59:59
    EXPECT_EQ(before.hour, 23);
    EXPECT_EQ(before.minute, 59);
}

TEST(LineFormat, JsonStrings)
{
    EXPECT_EQ(skim::jsonString("CQ \"DE\" K1\\ABC\n"), "\"CQ \\\"DE\\\" K1\\\\ABC\\u000a\"");
    EXPECT_EQ(skim::jsonString("Ä■"), "\"Ä■\"");
}

} // namespace
