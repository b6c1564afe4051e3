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
    {"ArrowUp", host::curses::kUp, host::curses::kSr, host::kKeyCtrlUp},
    {"ArrowDown", host::curses::kDown, host::curses::kSf, host::kKeyCtrlDown},
    {"ArrowLeft", host::curses::kLeft, host::curses::kSleft, host::kKeyCtrlLeft},
    {"ArrowRight", host::curses::kRight, host::curses::kSright, host::kKeyCtrlRight},
    {"Home", host::curses::kHome, host::curses::kShome, host::curses::kHome},
    {"End", host::curses::kEnd, host::curses::kSend, host::curses::kEnd},
    {"PageUp", host::curses::kPpage, host::curses::kSprevious, host::curses::kPpage},
    {"PageDown", host::curses::kNpage, host::curses::kSnext, host::curses::kNpage},
    {"Insert", host::curses::kIc, host::curses::kSic, host::curses::kIc},
    {"Delete", host::curses::kDc, host::curses::kSdc, host::curses::kDc},
    {"Clear", host::curses::kB2, host::curses::kB2, host::curses::kB2},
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
    const auto [end, error] = std::from_chars(key.data() + 1, key.data() + key.size(), n);
    if (error != std::errc() || end != key.data() + key.size() || n < 1 || n > 12)
        return 0;
    const int group = (modifiers & kAlt) != 0     ? 4
                      : (modifiers & kCtrl) != 0  ? 2
                      : (modifiers & kShift) != 0 ? 1
                                                  : 0;
    return host::biosCodeForKeyCode(host::curses::kF0 + 12 * group + n);
}

} // namespace

uint16_t biosCodeForDomKey(std::string_view key, uint32_t modifiers)
{
    const bool shift = (modifiers & kShift) != 0;
    const bool control = (modifiers & kCtrl) != 0;
    if (key.size() == 1) {
        const auto c = static_cast<uint32_t>(static_cast<unsigned char>(key[0]));
        if ((modifiers & kAlt) != 0)
            return host::biosCodeForAlt(c);
        if (control) {
            // Ctrl with a letter gives its control character; with @ and [ \ ] ^ _ the rest.
            const uint32_t upper = c >= 'a' && c <= 'z' ? c - 32 : c;
            if (upper >= '@' && upper <= '_')
                return host::biosCodeForInput(upper - '@');
            return 0;
        }
        return host::biosCodeForInput(c);
    }
    for (const NamedKey& named : kNamedKeys)
        if (named.name == key)
            return host::biosCodeForKeyCode(control ? named.control
                                            : shift ? named.shifted
                                                    : named.plain);
    for (const ControlKey& controlKey : kControlKeys)
        if (controlKey.name == key)
            return controlKey.character == 9 && shift
                       ? host::biosCodeForKeyCode(host::curses::kBtab)
                       : host::biosCodeForInput(controlKey.character);
    return functionKey(key, modifiers);
}

} // namespace web
