#pragma once
// --keys: keys typed at given passes of the program's block loop.

#include <cstdint>
#include <string>
#include <vector>

namespace station {

struct ScriptedKey {
    uint32_t pass; // counted from 1
    uint16_t code; // BIOS code
};

// "PASS:KEY[,PASS:KEY...]", KEY a printable character, a BIOS code 0xHHHH, or one of ESC, Up,
// Down, Left, Right, ShiftUp, ShiftDown, Space. Throws std::invalid_argument with a one-line
// reason.
std::vector<ScriptedKey> parseKeyScript(const std::string& script);

} // namespace station
