#include "host/transcript.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "host/terminal/cp437.h"

namespace host {

namespace {
constexpr uint32_t kTextRow = 10;
constexpr uint32_t kFirstColumn = 1;
constexpr uint32_t kLastColumn = 34;
constexpr uint32_t kRowStart = pc::kVideoBase + kTextRow * pc::kVideoRowBytes;
constexpr uint32_t kWatchBegin = kRowStart + kFirstColumn * 2;
constexpr uint32_t kWatchEnd = kRowStart + (kLastColumn + 1) * 2;
constexpr uint64_t kMicrosPerSecond = 1000000;
} // namespace

std::string positionStamp(uint64_t micros)
{
    const uint64_t tenths = micros / (kMicrosPerSecond / 10);
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%llu",
                  static_cast<unsigned long long>(tenths / 36000),
                  static_cast<unsigned long long>(tenths / 600 % 60),
                  static_cast<unsigned long long>(tenths / 10 % 60),
                  static_cast<unsigned long long>(tenths % 10));
    return text;
}

// The UTC date and time by the proleptic Gregorian calendar, as gmtime and strftime give them,
// counted here: in the browser's build those two are JavaScript, 2.6 KB of its loader gzipped.
std::string wallClockStamp(int64_t secondsSinceEpoch)
{
    constexpr int64_t kSecondsPerDay = 86400;
    int64_t days = secondsSinceEpoch / kSecondsPerDay;
    int64_t second = secondsSinceEpoch % kSecondsPerDay;
    if (second < 0) {
        second += kSecondsPerDay;
        --days;
    }
    // Days since 0000-03-01, in eras of 400 years (146,097 days); a year from March on, so that
    // the leap day is its last.
    const int64_t sinceMarch = days + 719468;
    const int64_t era = (sinceMarch >= 0 ? sinceMarch : sinceMarch - 146096) / 146097;
    const int64_t dayOfEra = sinceMarch - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const int64_t year = era * 400 + yearOfEra + (month <= 2 ? 1 : 0);
    const auto two = [](int64_t field) { return static_cast<int>(field); };
    char text[96];
    std::snprintf(text, sizeof text, "%lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(year),
                  two(month), two(day), two(second / 3600), two(second / 60 % 60),
                  two(second % 60));
    return text;
}

Transcript::Transcript(pc::Machine& machine, bool echo, Stamps stamps)
    : machine_(machine), echo_(echo), stamps_(stamps)
{
    machine.watchStores(kWatchBegin, kWatchEnd,
                        [this](uint32_t physical, uint8_t value) { stored(physical, value); });
}

void Transcript::echo(const std::string& bytes)
{
    if (outputError_ != 0)
        return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
        outputError_ = errno != 0 ? errno : EIO;
}

void Transcript::stored(uint32_t physical, uint8_t glyph)
{
    if ((physical - kRowStart) % 2 != 0)
        return; // an attribute byte
    const size_t before = text_.size();
    appendUtf8(text_, glyph);
    if (!echo_)
        return;
    // A long pause ends the line: before the next character, or after it when it is the word
    // gap the program writes (so that no newline falls inside a word, and taking the newlines
    // out gives the program's characters exactly).
    const uint64_t now = machine_.elapsedMicros();
    std::string out;
    if (lineStarted_ && now - lastMicros_ >= static_cast<uint64_t>(kPauseSeconds * 1e6)) {
        lineStarted_ = false;
        lastMicros_ = now;
        if (glyph == ' ') {
            echo(text_.substr(before) + "\n");
            return;
        }
        out += '\n';
    }
    if (!lineStarted_ && stamps_ != Stamps::None)
        out += (stamps_ == Stamps::Position
                    ? positionStamp(now)
                    : wallClockStamp(static_cast<int64_t>(std::time(nullptr)))) +
               "  ";
    lineStarted_ = true;
    lastMicros_ = now;
    out.append(text_, before, std::string::npos);
    echo(out);
}

} // namespace host
