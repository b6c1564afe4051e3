#pragma once
// A channel's text as its characters come in, in the input's order: the line being collected
// (a pause as long as the transcript's ends it), the latest characters for the band map, and
// the upper-case text its calls are looked for in, with the call last heard in it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "station/transcript.h" // Transcript::kPauseSeconds

namespace skim {

class ChannelText {
public:
    static constexpr size_t kMapGlyphs = 400; // the band map's text, on the widest terminal
    static constexpr size_t kRecentChars = 160;
    static constexpr double kPauseSeconds = station::Transcript::kPauseSeconds;

    // The line collected so far is ended by a character, or by the other channels' progress,
    // at this time in the input (seconds).
    bool pauseEndsLine(double at) const
    {
        return !line_.empty() && at - lastGlyph_ >= kPauseSeconds;
    }

    // Takes a character (CP437) at a time in the input; a space before a line has begun is
    // dropped. Returns whether it ends a word: where a call is looked for.
    bool add(double at, uint8_t glyph);

    struct Line {
        std::string text; // UTF-8, without trailing spaces; "" for none
        double start = 0.0;
    };
    // The line as it ends; the next character begins another.
    Line takeLine();

    double lastGlyph() const { return lastGlyph_; }
    bool heardAny() const { return !recent_.empty(); }
    const std::string& recent() const { return recent_; }
    const std::vector<uint8_t>& glyphs() const { return glyphs_; }
    const std::string& call() const { return call_; }
    void setCall(const std::string& call) { call_ = call; }

    // What was heard before the rig was retuned was another station's: its text for the
    // callsign search and its call are let go (the band map's characters stay).
    void forgetStation()
    {
        recent_.clear();
        call_.clear();
    }

private:
    std::string line_;
    double lineStart_ = 0.0;
    double lastGlyph_ = 0.0;
    std::vector<uint8_t> glyphs_;
    std::string recent_;
    std::string call_;
};

} // namespace skim
