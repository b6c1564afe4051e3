/*
 * Checks how times, frequencies and signal figures become the skimmer's text and JSON lines. An
 * InputClock picks the form of a time: one marked live adds its start time and gives UTC, the
 * other gives the position in the recording. The stamp or JSON time is made first and passed in
 * finished to the line builders.
 */
#include "skim/line_format.h"

#include <gtest/gtest.h>

namespace {

TEST(LineFormat, UtcHourMinute)
{
    // This is 18779.97 s into its day: the minute is cut to 12, not rounded up to 13.
    const skim::HourMinute t = skim::utcHourMinute(1798089179.97);
    EXPECT_EQ(t.hour, 5);
    EXPECT_EQ(t.minute, 12);
    // Days must be divided rounding down; truncation toward zero would put this at 00:00.
    const skim::HourMinute before = skim::utcHourMinute(-0.5); // 1969-12-31 23:59:59
    EXPECT_EQ(before.hour, 23);
    EXPECT_EQ(before.minute, 59);
}

TEST(LineFormat, JsonStrings)
{
    // A newline is escaped, so decoded text cannot break a record in two.
    EXPECT_EQ(skim::jsonString("CQ \"DE\" K1\\ABC\n"), "\"CQ \\\"DE\\\" K1\\\\ABC\\u000a\"");
    EXPECT_EQ(skim::jsonString("Ä■"), "\"Ä■\"");
}

// The lines as scripts read them: these bytes are the skimmer's output format.
TEST(LineFormat, LinesAsWritten)
{
    const skim::InputClock recording{false, 0.0};
    const skim::InputClock live{true, 1798089179.97}; // 2026-12-24 05:12:59.97 UTC
    const skim::LineFigures audio{700.04, false, 24, 12.4};
    const skim::LineFigures rf{7025100.0, true, 8, -3.5};
    // Figures are rounded, 12.4 to 12 and -3.5 to -4. Stamps cut their tenths, 62.35 to 62.3, but
    // a recording's JSON time rounds to 62.4.
    const struct {
        std::string got;
        std::string expected;
    } cases[] = {
        {skim::textLine("", audio, "CQ DE K1ABC"), "700.0  24 WPM  +12 dB  CQ DE K1ABC\n"},
        {skim::textLine(skim::lineStamp(recording, 62.35), rf, "TU"),
         "00:01:02.3  7025.10   8 WPM  -4 dB  TU\n"},
        {skim::lineStamp(live, 1.0), "2026-12-24T05:13:00.9Z  "},
        {skim::jsonLine(skim::jsonTime(recording, 62.35), audio, "CQ \"X\"", ""),
         "{\"time\": 62.4, \"freq_hz\": 700.0, \"wpm\": 24, \"snr_db\": 12, "
         "\"text\": \"CQ \\\"X\\\"\", \"call\": null}\n"},
        {skim::jsonLine(skim::jsonTime(live, 0.0), rf, "TU", "K1ABC"),
         "{\"time\": \"2026-12-24T05:12:59.9Z\", \"freq_hz\": 7025100.0, \"wpm\": 8, \"snr_db\": "
         "-4, "
         "\"text\": \"TU\", \"call\": \"K1ABC\"}\n"},
        {skim::jsonSpotLine("3.0", 7025100.0, "K1ABC", "CQ", 12.4, 24),
         "{\"time\": 3.0, \"freq_hz\": 7025100.0, \"spot\": \"K1ABC\", \"type\": \"CQ\", "
         "\"snr_db\": 12, \"wpm\": 24}\n"},
        {skim::frequencyLabel(700.04, false), "700.0 Hz"},
        {skim::frequencyLabel(7025104.0, true), "7025.10 kHz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// A spot's time: a recording's position wraps at a day; live input has the UTC clock's.
TEST(LineFormat, SpotTimes)
{
    // 90061 s less one day of 86400 leaves 3661 s, which is 01:01.
    const skim::HourMinute late = skim::spotTime({false, 0.0}, 25 * 3600.0 + 61.0);
    EXPECT_EQ(late.hour, 1);
    EXPECT_EQ(late.minute, 1);
    const skim::HourMinute live = skim::spotTime({true, 1798089179.97}, 60.0);
    EXPECT_EQ(live.hour, 5);
    EXPECT_EQ(live.minute, 13);
}

} // namespace
