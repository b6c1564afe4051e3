#include "station/key_map.h"

#include <cstddef>

#include "station/bios_keys.h"

namespace station {

namespace {

constexpr uint32_t kEscapeCharacter = 27;

struct KeyCodeEntry {
    int keyCode;
    uint16_t bios;
};

constexpr KeyCodeEntry kKeyCodes[] = {
    {curses::kUp, kBiosUp},       {curses::kDown, kBiosDown},   {curses::kLeft, kBiosLeft},
    {curses::kRight, kBiosRight}, {curses::kSr, kBiosShiftUp},  {curses::kSf, kBiosShiftDown},
    {kKeyPad8, kBiosShiftUp},     {kKeyPad2, kBiosShiftDown},   {curses::kSleft, 0x4B34},
    {curses::kSright, 0x4D36},    {kKeyCtrlUp, 0x8D00},         {kKeyCtrlDown, 0x9100},
    {kKeyCtrlLeft, 0x7300},       {kKeyCtrlRight, 0x7400},      {curses::kHome, 0x4700},
    {curses::kA1, 0x4700},        {curses::kEnd, 0x4F00},       {curses::kC1, 0x4F00},
    {curses::kPpage, 0x4900},     {curses::kA3, 0x4900},        {curses::kNpage, 0x5100},
    {curses::kC3, 0x5100},        {curses::kB2, 0x4C00},        {curses::kIc, 0x5200},
    {curses::kDc, 0x5300},        {curses::kShome, 0x4737},     {curses::kSend, 0x4F31},
    {curses::kSprevious, 0x4939}, {curses::kSnext, 0x5133},     {curses::kSic, 0x5230},
    {curses::kSdc, 0x532E},       {curses::kEnter, kBiosEnter}, {curses::kBtab, 0x0F00},
    {curses::kBackspace, 0x0E08},
};

// Scan codes of F1..F10 in the four shift states, and of F11 and F12.
constexpr uint8_t kFirstF1Scan[] = {0x3B, 0x54, 0x5E, 0x68}; // plain, Shift, Ctrl, Alt
constexpr uint8_t kF11Scan[] = {0x85, 0x87, 0x89, 0x8B};

// The BIOS word of function key n (1..12) in shift state (0 plain, 1 Shift, 2 Ctrl, 3 Alt).
uint16_t functionKey(int n, int state)
{
    const unsigned scan = n <= 10 ? kFirstF1Scan[state] + static_cast<unsigned>(n - 1)
                                  : kF11Scan[state] + static_cast<unsigned>(n - 11);
    return static_cast<uint16_t>(scan << 8);
}

// The control characters that are keys of their own, or Ctrl with a key other than a letter.
struct ControlEntry {
    uint32_t character;
    uint16_t bios;
};

constexpr ControlEntry kControls[] = {
    {0, 0x0300},  {9, kBiosTab}, {13, kBiosEnter}, {27, kBiosEscape}, {28, 0x2B1C},
    {29, 0x1B1D}, {30, 0x071E},  {31, 0x0C1F},     {127, 0x0E08},
};

bool isPrintable(uint32_t c)
{
    return c >= 0x20 && c <= 0x7E;
}

} // namespace

uint16_t biosCodeForKeyCode(int keyCode)
{
    for (const KeyCodeEntry& entry : kKeyCodes) {
        if (entry.keyCode == keyCode)
            return entry.bios;
    }
    // curses numbers the function keys in groups of 12: plain, Shift, Ctrl, Ctrl+Shift, Alt.
    const int n = keyCode - curses::kF0;
    if (n >= 1 && n <= 60) {
        const int group = (n - 1) / 12;
        const int key = (n - 1) % 12 + 1;
        constexpr int kStateOfGroup[] = {0, 1, 2, -1, 3};
        if (kStateOfGroup[group] >= 0)
            return functionKey(key, kStateOfGroup[group]);
    }
    return 0;
}

uint16_t biosCodeForInput(uint32_t character)
{
    for (const ControlEntry& entry : kControls) {
        if (entry.character == character)
            return entry.bios;
    }
    if (character >= 1 && character <= 26) {
        const uint16_t letter =
            biosCodeForCharacter(static_cast<unsigned char>('a' + character - 1));
        return static_cast<uint16_t>((letter & 0xFF00u) | character);
    }
    if (isPrintable(character))
        return biosCodeForCharacter(static_cast<unsigned char>(character));
    return 0;
}

uint16_t biosCodeForAlt(uint32_t character)
{
    // Alt with the top row's digits, minus and equals has scan codes of its own (0x78..0x83).
    if (character >= '1' && character <= '9')
        return static_cast<uint16_t>((0x78u + (character - '1')) << 8);
    switch (character) {
    case '0':
        return 0x8100;
    case '-':
        return 0x8200;
    case '=':
        return 0x8300;
    case ' ':
        return kBiosSpace;
    default:
        break;
    }
    if (!isPrintable(character))
        return 0;
    return static_cast<uint16_t>(biosCodeForCharacter(static_cast<unsigned char>(character)) &
                                 0xFF00u);
}

std::vector<uint16_t> decodeKeys(const std::vector<TerminalInput>& inputs)
{
    std::vector<uint16_t> keys;
    const auto isCharacter = [&](std::size_t i, uint32_t c) {
        return i < inputs.size() && !inputs[i].isKeyCode && inputs[i].value == c;
    };
    const auto add = [&](uint16_t code) {
        if (code != 0)
            keys.push_back(code);
    };
    std::size_t i = 0;
    while (i < inputs.size()) {
        const TerminalInput& in = inputs[i];
        if (in.isKeyCode) {
            add(biosCodeForKeyCode(static_cast<int>(in.value)));
            ++i;
            continue;
        }
        if (in.value != kEscapeCharacter || i + 1 >= inputs.size() || inputs[i + 1].isKeyCode) {
            add(biosCodeForInput(in.value));
            ++i;
            continue;
        }
        if (isCharacter(i + 1, '[')) {
            // A control sequence: parameter and intermediate bytes, then one final byte 0x40..0x7E.
            i += 2;
            while (i < inputs.size() && !inputs[i].isKeyCode &&
                   (inputs[i].value < 0x40 || inputs[i].value > 0x7E))
                ++i;
            ++i;
            continue;
        }
        if (isCharacter(i + 1, 'O')) {
            i += 3; // ESC O and one more byte
            continue;
        }
        const uint16_t alt = biosCodeForAlt(inputs[i + 1].value);
        if (alt != 0) {
            keys.push_back(alt);
            i += 2;
        } else {
            keys.push_back(kBiosEscape);
            ++i;
        }
    }
    return keys;
}

} // namespace station
