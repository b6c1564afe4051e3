/*
 * Builds the output lines from printf formats. The clock decides how a time is written: live input
 * adds the offset to its UTC start, while a recording shows the offset itself. Callers make the
 * time first, with lineStamp for text or jsonTime for JSON, and pass it to the function that
 * builds the line.
 */
#include "skim/line_format.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "station/transcript.h" // positionStamp

namespace skim {

namespace {

// Formats twice: the first pass only measures, the second fills a string of exactly that size. The
// first pass uses up args, hence the copy for the second. A formatting error gives an empty
// string.
__attribute__((format(printf, 1, 2))) std::string printed(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0u, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

} // namespace

HourMinute utcHourMinute(double epochSeconds)
{
    // floor rounds down for times before the epoch too, where a plain cast would round towards
    // zero.
    const station::UtcTime t = station::utcTime(static_cast<int64_t>(std::floor(epochSeconds)));
    return {t.hour, t.minute};
}

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 whole. The unsigned cast below
        // matters for that: as a negative char they would count as control characters.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonTime(const InputClock& clock, double at)
{
    if (clock.live)
        return '"' + station::utcStamp(clock.startUtc + at) + '"';
    return printed("%.1f", at);
}

std::string lineStamp(const InputClock& clock, double at)
{
    // positionStamp is given microseconds, so 62.3 seconds go in as 62300000.
    return (clock.live ? station::utcStamp(clock.startUtc + at)
                       : station::positionStamp(static_cast<uint64_t>(at * 1e6))) +
           "  ";
}

HourMinute spotTime(const InputClock& clock, double at)
{
    if (clock.live)
        return utcHourMinute(clock.startUtc + at);
    const auto minutes = static_cast<int>(at / 60.0);
    // Hours wrap after a day: 3725 seconds give 1:02, and 90000 seconds, which is 25 hours, give
    // 1:00.
    return {minutes / 60 % 24, minutes % 60};
}

std::string frequencyLabel(double hz, bool rf)
{
    return rf ? printed("%.2f kHz", hz / 1000.0) : printed("%.1f Hz", hz);
}

std::string textLine(const std::string& stamp, const LineFigures& figures, const std::string& text)
{
    const std::string frequency =
        figures.rf ? printed("%.2f", figures.hz / 1000.0) : printed("%.1f", figures.hz);
    return printed("%s%s  %2ld WPM  %+.0f dB  %s\n", stamp.c_str(), frequency.c_str(), figures.wpm,
                   figures.snrDb, text.c_str());
}

std::string jsonLine(const std::string& time, const LineFigures& figures, const std::string& text,
                     const std::string& call)
{
    // time goes in without quotes because jsonTime has already made it a JSON value. An empty call
    // becomes a bare null, not the string "null".
    return printed("{\"time\": %s, \"freq_hz\": %.1f, \"wpm\": %ld, \"snr_db\": %.0f, "
                   "\"text\": %s, \"call\": %s}\n",
                   time.c_str(), figures.hz, figures.wpm, figures.snrDb, jsonString(text).c_str(),
                   call.empty() ? "null" : jsonString(call).c_str());
}

std::string jsonSpotLine(const std::string& time, double hz, const std::string& call,
                         const std::string& type, double snrDb, long wpm)
{
    return printed("{\"time\": %s, \"freq_hz\": %.1f, \"spot\": %s, \"type\": \"%s\", "
                   "\"snr_db\": %.0f, \"wpm\": %ld}\n",
                   time.c_str(), hz, jsonString(call).c_str(), type.c_str(), snrDb, wpm);
}

} // namespace skim
