/*
 * Translates a browser key name and its modifier bits into a BIOS key word, or 0 when there is
 * none. A one-byte name is taken as a character and settled at once. Longer names are looked up in
 * the cursor and editing keys, then in the control characters, and last as a function key. The
 * tables hold only curses codes and characters; the BIOS words themselves come from the station's
 * key map.
 */
#include "web/dom_keys.h"

#include <charconv>

#include "station/key_map.h"

namespace web {

namespace {

struct NamedKey {
    std::string_view name;
    int plain;
    int shifted; // the key code with Shift, or the plain one's where it has none
    int control; // with Ctrl, or the plain one's
};

constexpr NamedKey kNamedKeys[] = {
    {"ArrowUp", station::curses::kUp, station::curses::kSr, station::kKeyCtrlUp},
    {"ArrowDown", station::curses::kDown, station::curses::kSf, station::kKeyCtrlDown},
    {"ArrowLeft", station::curses::kLeft, station::curses::kSleft, station::kKeyCtrlLeft},
    {"ArrowRight", station::curses::kRight, station::curses::kSright, station::kKeyCtrlRight},
    {"Home", station::curses::kHome, station::curses::kShome, station::curses::kHome},
    {"End", station::curses::kEnd, station::curses::kSend, station::curses::kEnd},
    {"PageUp", station::curses::kPpage, station::curses::kSprevious, station::curses::kPpage},
    {"PageDown", station::curses::kNpage, station::curses::kSnext, station::curses::kNpage},
    {"Insert", station::curses::kIc, station::curses::kSic, station::curses::kIc},
    {"Delete", station::curses::kDc, station::curses::kSdc, station::curses::kDc},
    {"Clear", station::curses::kB2, station::curses::kB2, station::curses::kB2},
};

// Characters that are keys of their own.
struct ControlKey {
    std::string_view name;
    uint32_t character;
};
constexpr ControlKey kControlKeys[] = {
    {"Escape", 27},
    {"Enter", 13},
    {"Tab", 9},
    {"Backspace", 127},
};

// F1..F12 as curses numbers them: plain 1..12, Shift 13..24, Ctrl 25..36, Alt 49..60.
uint16_t functionKey(std::string_view key, uint32_t modifiers)
{
    if (key.size() < 2 || key.size() > 3 || key[0] != 'F')
        return 0;
    int n = 0;
    // The whole rest of the name must be a number, so "Fn" fails to parse and "F1x" stops short of
    // the end; both give 0.
    const auto [end, error] = std::from_chars(key.data() + 1, key.data() + key.size(), n);
    if (error != std::errc() || end != key.data() + key.size() || n < 1 || n > 12)
        return 0;
    // With several modifiers held, Alt wins over Ctrl and Ctrl over Shift. Ctrl+F5 is kF0 + 12 * 2
    // + 5, number 29.
    const int group = (modifiers & kAlt) != 0     ? 4
                      : (modifiers & kCtrl) != 0  ? 2
                      : (modifiers & kShift) != 0 ? 1
                                                  : 0;
    return station::biosCodeForKeyCode(station::curses::kF0 + 12 * group + n);
}

} // namespace

uint16_t biosCodeForDomKey(std::string_view key, uint32_t modifiers)
{
    const bool shift = (modifiers & kShift) != 0;
    const bool control = (modifiers & kCtrl) != 0;
    // The size counts bytes, so a character that takes several in UTF-8 matches nothing below and
    // ends as 0.
    if (key.size() == 1) {
        const auto c = static_cast<uint32_t>(static_cast<unsigned char>(key[0]));
        if ((modifiers & kAlt) != 0)
            return station::biosCodeForAlt(c);
        if (control) {
            // Ctrl with a letter gives its control character; with @ and [ \ ] ^ _ the rest.
            const uint32_t upper = c >= 'a' && c <= 'z' ? c - 32 : c;
            // Ctrl+a becomes 'A' - '@' = 1 and Ctrl+[ becomes 27, the same character as Escape.
            // Digits and the space lie outside the range.
            if (upper >= '@' && upper <= '_')
                return station::biosCodeForInput(upper - '@');
            return 0;
        }
        return station::biosCodeForInput(c);
    }
    // Ctrl takes precedence over Shift here, and Alt has no effect.
    for (const NamedKey& named : kNamedKeys)
        if (named.name == key)
            return station::biosCodeForKeyCode(control ? named.control
                                               : shift ? named.shifted
                                                       : named.plain);
    for (const ControlKey& controlKey : kControlKeys)
        if (controlKey.name == key)
            return controlKey.character == 9 && shift
                       ? station::biosCodeForKeyCode(station::curses::kBtab)
                       : station::biosCodeForInput(controlKey.character);
    return functionKey(key, modifiers);
}

} // namespace web
