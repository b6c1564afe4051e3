#include "station/transcript.h"

#include <cstdio>
#include <utility>

#include "station/cp437.h"
#include "station/screen_map.h"

namespace station {

namespace {
using namespace screen_map;
constexpr uint32_t kRowStart = cellAddress({kTextRow, 0});
constexpr uint32_t kWatchBegin = cellAddress({kTextRow, kTextFirstColumn});
constexpr uint32_t kWatchEnd = cellAddress({kTextRow, kTextLastColumn + 1});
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

Transcript::Transcript(pc::Machine& machine, EchoSink echo, Stamps stamps, WallClock clock)
    : machine_(machine), sink_(std::move(echo)), echo_(static_cast<bool>(sink_)), stamps_(stamps),
      clock_(std::move(clock))
{
    machine.watchStores(kWatchBegin, kWatchEnd,
                        [this](uint32_t physical, uint8_t value) { stored(physical, value); });
}

void Transcript::echo(const std::string& bytes)
{
    if (outputError_ != 0)
        return;
    outputError_ = sink_(bytes);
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
        out += (stamps_ == Stamps::Position ? positionStamp(now) : wallClockStamp(clock_())) + "  ";
    lineStarted_ = true;
    lastMicros_ = now;
    out.append(text_, before, std::string::npos);
    echo(out);
}

} // namespace station
