#pragma once
// PC BIOS key codes (INT 16h function 0: scan code high, character low) on a US keyboard.

#include <cstdint>

namespace station {

constexpr uint16_t kBiosEscape = 0x011B;
constexpr uint16_t kBiosUp = 0x4800;
constexpr uint16_t kBiosDown = 0x5000;
constexpr uint16_t kBiosLeft = 0x4B00;
constexpr uint16_t kBiosRight = 0x4D00;
constexpr uint16_t kBiosShiftUp = 0x4838;   // keypad 8 with Shift (or NumLock)
constexpr uint16_t kBiosShiftDown = 0x5032; // keypad 2 with Shift (or NumLock)
constexpr uint16_t kBiosSpace = 0x3920;
constexpr uint16_t kBiosEnter = 0x1C0D;
constexpr uint16_t kBiosTab = 0x0F09;

// The code of the key that types a printable ASCII character (0x20..0x7E), shifted characters
// sharing the scan code of their key; 0 for anything else.
uint16_t biosCodeForCharacter(unsigned char c);

} // namespace station
