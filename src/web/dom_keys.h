#pragma once
// Keys as the page's keyboard events name them (KeyboardEvent.key and the modifiers) to PC BIOS
// key words, through the same tables as the terminal (station/key_map.h): a key that the
// terminal types as some code is typed as that code in the page too.
//
//   a printable character c          as typed alone ('a' 0x1E61, 'A' 0x1E41)
//   Ctrl + a letter or @ \ ] ^ _     the control character's key (Ctrl+A 0x1E01)
//   Alt + a printable character      Alt's code (Alt+A 0x1E00, Alt+1 0x7800)
//   Escape Enter Tab Backspace       0x011B 0x1C0D 0x0F09 (Shift+Tab 0x0F00) 0x0E08
//   arrows, with Shift or Ctrl       as the terminal's key codes for them
//   Home End PageUp PageDown Insert Delete, with Shift
//   F1..F12 with Shift, Ctrl or Alt
//   anything else                    0: not a key of the PC's, left to the page

#include <cstdint>
#include <string_view>

namespace web {

// Bits of the modifiers argument.
constexpr uint32_t kShift = 1;
constexpr uint32_t kCtrl = 2;
constexpr uint32_t kAlt = 4;

uint16_t biosCodeForDomKey(std::string_view key, uint32_t modifiers);

} // namespace web
