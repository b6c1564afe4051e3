#pragma once
// Dumps of the text screen, chosen by the file name: ".txt" is the glyphs as UTF-8, ".ans" the
// glyphs with ANSI colours, anything else the 4000 bytes of video memory as they are.

#include <cstdint>
#include <string>

namespace host {

// 25 lines of all 80 glyphs each (trailing blanks kept, so a column is a column), each line
// ended by '\n'.
std::string screenText(const uint8_t* video);

// The same with SGR colours: an SGR with both the foreground (30-37, 90-97 for the bright 8..15)
// and the background (40-47) before the first cell of a line and wherever the colours change,
// and a reset ("\x1b[0m") at the end of each line.
std::string screenAnsi(const uint8_t* video);

// Writes the dump that path's name asks for. On failure returns false with a message in error.
bool writeScreenDump(const std::string& path, const uint8_t* video, std::string& error);

} // namespace host
