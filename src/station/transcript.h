#pragma once
// The decoded text, read the way a person reads it off the screen: every glyph the program
// writes into the text window's last row (row 10, columns 1..34) as a single character store.
// Scrolling moves and blanks rows with whole-cell stores, which are not text.
//
// Echoed (to standard output, headless), the text is cut into lines: a pause of kPauseSeconds of
// audio with no character ends the line, and each line may start with the time of its first
// character. The newlines and stamps are the host's; the glyphs are the program's, unchanged.

#include <cstdint>
#include <functional>
#include <string>

#include "pc/machine.h"
#include "station/utc_clock.h"

namespace station {

enum class Stamps { None, Position, WallClock };

// Where the echoed text goes (standard output, for the terminal program): writes the bytes and
// returns 0, or the errno of its failure, after which nothing more is echoed.
using EchoSink = std::function<int(const std::string& bytes)>;
// The UTC clock, in whole seconds since the epoch, for live audio's stamps.
using WallClock = std::function<int64_t()>;

class Transcript {
public:
    // Watches the machine's text window; with an echo, each glyph also goes to it as UTF-8 the
    // moment it is written. Stamps: the recording's position ("00:12:34.5") for a file or
    // stdin, the clock's UTC time ("2026-12-23T21:04:05Z") for live audio (which needs a clock).
    explicit Transcript(pc::Machine& machine, EchoSink echo = nullptr, Stamps stamps = Stamps::None,
                        WallClock clock = nullptr);

    const std::string& text() const { return text_; } // UTF-8, the program's glyphs only
    bool empty() const { return text_.empty(); }
    // The echoed text's last line has characters and no newline yet.
    bool lineOpen() const { return lineStarted_; }
    // The echo failed (errno of the failure), 0 while it has not.
    int outputError() const { return outputError_; }

    static constexpr double kPauseSeconds = 5.0;

private:
    void stored(uint32_t physical, uint8_t glyph);
    void echo(const std::string& bytes);

    const pc::Machine& machine_;
    std::string text_;
    EchoSink sink_;
    bool echo_;
    Stamps stamps_;
    WallClock clock_;
    bool lineStarted_ = false;
    uint64_t lastMicros_ = 0; // machine time of the last glyph echoed
    int outputError_ = 0;
};

// "00:12:34.5" for a position in microseconds (the UTC clock's stamps: station/utc_clock.h).
std::string positionStamp(uint64_t micros);

} // namespace station
