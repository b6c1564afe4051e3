#pragma once
// From what the terminal delivers (characters and curses key codes) to PC BIOS key words (INT 16h
// function 0: scan code in the high byte, character in the low byte), as a US keyboard gives them.
//
// The table, curses input → BIOS word:
//
//   printable ASCII c (0x20..0x7E)   (scan(c) << 8) | c      'a' 0x1E61  'A' 0x1E41  '1' 0x0231
//   lone ESC (27)                    0x011B
//   ESC then a printable character   Alt: scan << 8          Alt+A 0x1E00, Alt+1 0x7800 .. Alt+0
//                                                            0x8100, Alt+- 0x8200, Alt+= 0x8300
//   ESC [ ... / ESC O x not known    dropped whole (an unknown key, never typed as characters)
//   Enter: 13, KEY_ENTER             0x1C0D
//   Tab: 9 / Shift+Tab: KEY_BTAB     0x0F09 / 0x0F00
//   Backspace: KEY_BACKSPACE, 127    0x0E08
//   Ctrl+letter (1..26 but 9, 13)    (scan(letter) << 8) | code   Ctrl+A 0x1E01  Ctrl+H 0x2308
//   Ctrl+@ (0), Ctrl+\ ] ^ _         0x0300, 0x2B1C, 0x1B1D, 0x071E, 0x0C1F
//   Up / Down / Left / Right         0x4800 / 0x5000 / 0x4B00 / 0x4D00
//   Shift+Up / Shift+Down            0x4838 / 0x5032 (KEY_SR / KEY_SF; the keypad's 8 and 2
//                                    with Shift, as the keypad keys ESC O x / ESC O r too)
//   Shift+Left / Shift+Right         0x4B34 / 0x4D36 (KEY_SLEFT / KEY_SRIGHT)
//   Ctrl+Up/Down/Left/Right          0x8D00 / 0x9100 / 0x7300 / 0x7400
//   Home End PgUp PgDn Ins Del       0x4700 0x4F00 0x4900 0x5100 0x5200 0x5300 (and the keypad's
//                                    KEY_A1 KEY_C1 KEY_A3 KEY_C3; KEY_B2, its 5, is 0x4C00)
//   Shift+Home End PgUp PgDn Ins Del 0x4737 0x4F31 0x4939 0x5133 0x5230 0x532E
//   F1..F10 / F11 / F12              0x3B00..0x4400 / 0x8500 / 0x8600
//   Shift+F1..F10 / F11 / F12        0x5400..0x5D00 / 0x8700 / 0x8800   (KEY_F(13..24))
//   Ctrl+F1..F10 / F11 / F12         0x5E00..0x6700 / 0x8900 / 0x8A00   (KEY_F(25..36))
//   Alt+F1..F10 / F11 / F12          0x6800..0x7100 / 0x8B00 / 0x8C00   (KEY_F(49..60))
//   anything else (other key codes,  dropped
//   characters above 0x7F)
//
// No curses header is needed here: the key codes below are the fixed values of ncurses, which the
// terminal checks against its header when it is built.

#include <cstdint>
#include <vector>

namespace station {

namespace curses {
constexpr int kDown = 0402;
constexpr int kUp = 0403;
constexpr int kLeft = 0404;
constexpr int kRight = 0405;
constexpr int kHome = 0406;
constexpr int kBackspace = 0407;
constexpr int kF0 = 0410; // function key n is kF0 + n
constexpr int kDc = 0512;
constexpr int kIc = 0513;
constexpr int kSf = 0520;
constexpr int kSr = 0521;
constexpr int kNpage = 0522;
constexpr int kPpage = 0523;
constexpr int kEnter = 0527;
constexpr int kA1 = 0534;
constexpr int kA3 = 0535;
constexpr int kB2 = 0536;
constexpr int kC1 = 0537;
constexpr int kC3 = 0540;
constexpr int kBtab = 0541;
constexpr int kEnd = 0550;
constexpr int kSdc = 0577;
constexpr int kSend = 0602;
constexpr int kShome = 0607;
constexpr int kSic = 0610;
constexpr int kSleft = 0611;
constexpr int kSnext = 0614;
constexpr int kSprevious = 0616;
constexpr int kSright = 0622;
constexpr int kResize = 0632;
} // namespace curses

// Codes the terminal gives, through define_key or by translating the terminal's extended key
// names, to keys that curses has no fixed code for. They lie well above the codes curses hands
// out for extended names itself.
constexpr int kKeyCtrlUp = 0x2000;
constexpr int kKeyCtrlDown = 0x2001;
constexpr int kKeyCtrlLeft = 0x2002;
constexpr int kKeyCtrlRight = 0x2003;
constexpr int kKeyPad8 = 0x2004; // the keypad's 8 in application mode: ESC O x
constexpr int kKeyPad2 = 0x2005; // the keypad's 2: ESC O r

// One item read from the terminal: a character, or a key code (get_wch's KEY_CODE_YES).
struct TerminalInput {
    bool isKeyCode = false;
    uint32_t value = 0;
};

// The BIOS word of a curses key code; 0 for a code without one.
uint16_t biosCodeForKeyCode(int keyCode);

// The BIOS word of a character read alone (not after an ESC); 0 for one without a key.
uint16_t biosCodeForInput(uint32_t character);

// The BIOS word of Alt with a printable character; 0 when that has none.
uint16_t biosCodeForAlt(uint32_t character);

// All keys of one batch of input read without waiting, in order. An ESC followed at once by a
// printable character is Alt with it; one followed by '[' or 'O' starts a sequence curses did not
// know, which is dropped up to its last byte; any other ESC is the Escape key.
std::vector<uint16_t> decodeKeys(const std::vector<TerminalInput>& inputs);

} // namespace station
