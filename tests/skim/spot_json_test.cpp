// A spot as the broker carries it: the --json fields, then band, mode and spotter.

#include <gtest/gtest.h>

#include <string>

#include "skim/spot_json.h"

namespace {

// Both edges belong to a band: 7000000 and 7300000 Hz are 40m, while 1 Hz more is in none and
// gives an empty string.
TEST(SpotJson, BandsAtTheirEdges)
{
    const struct {
        double hz;
        const char* band;
    } cases[] = {
        {1799999.0, ""},     {1800000.0, "160m"}, {3525000.0, "80m"},  {7000000.0, "40m"},
        {7300000.0, "40m"},  {7300001.0, ""},     {10120000.0, "30m"}, {14025300.0, "20m"},
        {14350001.0, ""},    {18080000.0, "17m"}, {21050000.0, "15m"}, {24900000.0, "12m"},
        {28050000.0, "10m"}, {50090000.0, "6m"},  {144050000.0, "2m"}, {432050000.0, "70cm"},
        {1000.0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skim::bandOf(c.hz), c.band) << c.hz;
}

TEST(SpotJson, OneObjectOnOneLine)
{
    // The spot holds its frequency in kHz, rounded to tenths; freq_hz comes from the separate
    // argument in Hz, so 14025312.5 keeps its precision. The time is also an argument, already in
    // JSON form with its quotes, and the spot's own 17 and 23 are not written.
    const skim::Spot spot{"N0CALL", 14025.3, "K1ABC", 12, 24, "CQ", 17, 23};
    EXPECT_EQ(skim::spotJson(spot, "\"2026-12-24T17:23:03.4Z\"", 14025312.5, true),
              "{\"time\": \"2026-12-24T17:23:03.4Z\", \"freq_hz\": 14025312.5, \"spot\": "
              "\"K1ABC\", \"type\": \"CQ\", \"snr_db\": 12, \"wpm\": 24, \"band\": \"20m\", "
              "\"mode\": \"CW\", \"spotter\": \"N0CALL-#\"}");
    // Without a dial the frequency is the input's, in no band.
    const skim::Spot portable{"N0CALL", 0.7, "K1ABC/P", -3, 18, "DE", 0, 0};
    // A recording's time goes in as a bare number, and the empty band becomes null.
    EXPECT_EQ(skim::spotJson(portable, "12.5", 700.0, false),
              "{\"time\": 12.5, \"freq_hz\": 700.0, \"spot\": \"K1ABC/P\", \"type\": \"DE\", "
              "\"snr_db\": -3, \"wpm\": 18, \"band\": null, \"mode\": \"CW\", \"spotter\": "
              "\"N0CALL-#\"}");
}

} // namespace
