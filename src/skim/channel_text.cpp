/*
 * Feeds each incoming character to the UTF-8 line, the map glyphs and the upper-case search text,
 * the last two dropping their oldest characters at their limits.
 */
#include "skim/channel_text.h"

#include <cctype>

#include "station/cp437.h"

namespace skim {

bool ChannelText::add(double at, uint8_t glyph)
{
    if (line_.empty()) {
        if (glyph == ' ')
            return false;
        lineStart_ = at;
    }
    station::appendUtf8(line_, glyph);
    lastGlyph_ = at;
    glyphs_.push_back(glyph);
    if (glyphs_.size() > kMapGlyphs)
        glyphs_.erase(glyphs_.begin());
    recent_ += static_cast<char>(std::toupper(glyph < 128 ? glyph : '?'));
    if (recent_.size() > kRecentChars)
        recent_.erase(0, recent_.size() - kRecentChars);
    return glyph == ' ';
}

ChannelText::Line ChannelText::takeLine()
{
    while (!line_.empty() && line_.back() == ' ')
        line_.pop_back();
    // A moved-from string has no promised content, so line_ is cleared explicitly.
    Line line{std::move(line_), lineStart_};
    line_.clear();
    return line;
}

} // namespace skim
