/*
 * Formats a spot as a JSON object, with the band looked up from its frequency. spotJson() asks
 * bandOf() only when the caller says hz is an RF frequency, and writes an empty answer as null.
 */
#include "skim/spot_json.h"

#include <cstdio>

#include "skim/line_format.h"

namespace skim {

namespace {

struct Band {
    double lowKhz;
    double highKhz;
    const char* name;
};

constexpr Band kBands[] = {
    {135.7, 137.8, "2200m"},       {472.0, 479.0, "630m"},       {1800.0, 2000.0, "160m"},
    {3500.0, 4000.0, "80m"},       {5060.0, 5450.0, "60m"},      {7000.0, 7300.0, "40m"},
    {10100.0, 10150.0, "30m"},     {14000.0, 14350.0, "20m"},    {18068.0, 18168.0, "17m"},
    {21000.0, 21450.0, "15m"},     {24890.0, 24990.0, "12m"},    {28000.0, 29700.0, "10m"},
    {50000.0, 54000.0, "6m"},      {70000.0, 71000.0, "4m"},     {144000.0, 148000.0, "2m"},
    {222000.0, 225000.0, "1.25m"}, {420000.0, 450000.0, "70cm"},
};

} // namespace

std::string bandOf(double hz)
{
    const double khz = hz / 1000.0;
    // Both edges count as inside. The ranges do not overlap, so their order does not affect the
    // result: 7000000 Hz is 7000 kHz, hence "40m".
    for (const Band& band : kBands)
        if (khz >= band.lowKhz && khz <= band.highKhz)
            return band.name;
    return "";
}

std::string spotJson(const Spot& spot, const std::string& timeJson, double hz, bool rf)
{
    const std::string band = rf ? bandOf(hz) : "";
    char text[512];
    // timeJson goes in as it stands, being JSON already; the call, type, band and spotter go
    // through jsonString().
    std::snprintf(text, sizeof text,
                  "{\"time\": %s, \"freq_hz\": %.1f, \"spot\": %s, \"type\": %s, \"snr_db\": %d, "
                  "\"wpm\": %d, \"band\": %s, \"mode\": \"CW\", \"spotter\": %s}",
                  timeJson.c_str(), hz, jsonString(spot.call).c_str(),
                  jsonString(spot.type).c_str(), spot.snrDb, spot.wpm,
                  band.empty() ? "null" : jsonString(band).c_str(),
                  jsonString(spot.spotter + "-#").c_str());
    return text;
}

} // namespace skim
