#pragma once
// Code page 437, the PC's character set, as Unicode: the one table that every screen output of
// the host (terminal, headless transcript, text dumps) uses.

#include <cstdint>
#include <string>

namespace station {

// The Unicode code point shown for a glyph byte. 0 shows as a blank, 1..31 and 127 as the PC's
// pictures (smileys, arrows, the house), 255 as a no-break space.
char32_t cp437ToUnicode(uint8_t glyph);

// The same as UTF-8 bytes, appended to out.
void appendUtf8(std::string& out, uint8_t glyph);

} // namespace station
