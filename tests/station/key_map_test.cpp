/*
 * Checks how terminal input becomes BIOS key words, which hold the scan code in the high byte and
 * the character, or 0, in the low one. One test passes whole batches to decodeKeys, since the
 * meaning of an ESC depends on what follows it in the batch. The other passes single characters to
 * biosCodeForInput and works out the expected word from a character's place on the keyboard.
 */
#include <gtest/gtest.h>

#include "support/hex_codes.h"

#include <cstdint>
#include <string>
#include <vector>

#include "station/key_map.h"

namespace {

using station::TerminalInput;

// The flag is false for a character and true for a key code. The number alone could not tell them
// apart: key code 0631 is 409, which is a character number too.
TerminalInput ch(uint32_t c)
{
    return TerminalInput{false, c};
}

TerminalInput key(int code)
{
    return TerminalInput{true, static_cast<uint32_t>(code)};
}

std::vector<TerminalInput> text(const std::string& s)
{
    std::vector<TerminalInput> inputs;
    // Going through unsigned char keeps a byte above 0x7F from becoming a huge 32-bit number where
    // char is signed.
    for (char c : s)
        inputs.push_back(ch(static_cast<unsigned char>(c)));
    return inputs;
}

using testsupport::hex;

struct KeyCase {
    const char* name;
    std::vector<TerminalInput> inputs;
    std::vector<uint16_t> expected;
};

// ESC and a character in one batch make an Alt key, with 0 in the low byte. ESC stays a key of its
// own, 0x011B, when it comes last or before another ESC or a key code. ESC with [ or O opens a
// control sequence, and an unknown one must vanish to its last byte: of "\x1b[1;3Ax" only the x is
// left, 0x2D78.
TEST(KeyMap, BatchesOfInputBecomeBiosWords)
{
    namespace k = station::curses;
    // Some literals are split after \x1b because a hex escape takes in every hex digit that
    // follows, so an unsplit a or 1 would become part of it. Function keys count on from kF0 in
    // twelves: 1 is F1, 13 Shift+F1, 25 Ctrl+F1, 37 Ctrl+Shift+F1 and 49 Alt+F1.
    const std::vector<KeyCase> cases = {
        {"lower-case letter", text("a"), {0x1E61}},
        {"upper-case letter shares the scan code", text("A"), {0x1E41}},
        {"main keyboard 8", text("8"), {0x0938}},
        {"digit 1", text("1"), {0x0231}},
        {"space", text(" "), {0x3920}},
        {"shifted punctuation", text("?~"), {0x353F, 0x297E}},
        {"lone ESC", text("\x1b"), {0x011B}},
        {"two ESCs", text("\x1b\x1b"), {0x011B, 0x011B}},
        {"ESC then a key code", {ch(27), key(k::kUp)}, {0x011B, 0x4800}},
        {"Alt+a",
         text("\x1b"
              "a"),
         {0x1E00}},
        {"Alt+A is Alt+a",
         text("\x1b"
              "A"),
         {0x1E00}},
        {"Alt+1 and Alt+0 have their own scan codes",
         text("\x1b"
              "1\x1b"
              "0"),
         {0x7800, 0x8100}},
        {"Alt+- and Alt+=", text("\x1b-\x1b="), {0x8200, 0x8300}},
        {"unknown control sequence is dropped whole", text("\x1b[1;3Ax"), {0x2D78}},
        {"unknown SS3 sequence is dropped whole", text("\x1bOxb"), {0x3062}},
        {"Enter", text("\r"), {0x1C0D}},
        {"keypad Enter", {key(k::kEnter)}, {0x1C0D}},
        {"Tab and Shift+Tab", {ch(9), key(k::kBtab)}, {0x0F09, 0x0F00}},
        {"Backspace as a key and as DEL", {key(k::kBackspace), ch(127)}, {0x0E08, 0x0E08}},
        {"Ctrl+H", text("\x08"), {0x2308}},
        {"Ctrl+A, Ctrl+C, Ctrl+Z", text("\x01\x03\x1a"), {0x1E01, 0x2E03, 0x2C1A}},
        {"Ctrl+J", text("\n"), {0x240A}},
        {"Ctrl+@ and Ctrl+backslash", {ch(0), ch(28)}, {0x0300, 0x2B1C}},
        {"arrows",
         {key(k::kUp), key(k::kDown), key(k::kLeft), key(k::kRight)},
         {0x4800, 0x5000, 0x4B00, 0x4D00}},
        {"Shift+Up and Shift+Down are the keypad's", {key(k::kSr), key(k::kSf)}, {0x4838, 0x5032}},
        {"keypad 8 and 2", {key(station::kKeyPad8), key(station::kKeyPad2)}, {0x4838, 0x5032}},
        {"Shift+Left and Shift+Right", {key(k::kSleft), key(k::kSright)}, {0x4B34, 0x4D36}},
        {"Ctrl+arrows",
         {key(station::kKeyCtrlUp), key(station::kKeyCtrlDown), key(station::kKeyCtrlLeft),
          key(station::kKeyCtrlRight)},
         {0x8D00, 0x9100, 0x7300, 0x7400}},
        {"editing keys",
         {key(k::kHome), key(k::kEnd), key(k::kPpage), key(k::kNpage), key(k::kIc), key(k::kDc)},
         {0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300}},
        {"keypad corners and centre",
         {key(k::kA1), key(k::kA3), key(k::kB2), key(k::kC1), key(k::kC3)},
         {0x4700, 0x4900, 0x4C00, 0x4F00, 0x5100}},
        {"F1, F10, F11, F12",
         {key(k::kF0 + 1), key(k::kF0 + 10), key(k::kF0 + 11), key(k::kF0 + 12)},
         {0x3B00, 0x4400, 0x8500, 0x8600}},
        {"Shift+F1, Shift+F10, Shift+F12",
         {key(k::kF0 + 13), key(k::kF0 + 22), key(k::kF0 + 24)},
         {0x5400, 0x5D00, 0x8800}},
        {"Ctrl+F1 and Alt+F1", {key(k::kF0 + 25), key(k::kF0 + 49)}, {0x5E00, 0x6800}},
        {"Ctrl+Shift+F1 has no PC code", {key(k::kF0 + 37)}, {}},
        {"characters beyond ASCII are dropped", {ch(0xE9), ch(0x263A)}, {}},
        {"unknown key codes are dropped", {key(0631), key(k::kResize)}, {}},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(hex(station::decodeKeys(c.inputs)), hex(c.expected)) << c.name;
}

TEST(KeyMap, EveryPrintableCharacterHasItsUsScanCode)
{
    // The US layout, key by key in scan code order, unshifted and shifted.
    struct Run {
        uint8_t firstScan;
        const char* plain;
        const char* shifted;
    };
    // Keys in a run have consecutive scan codes, so each string must keep the keyboard's order,
    // and both strings of a run must line up. The e at index 2 of the run from 0x10 has scan code
    // 0x12 and gives 0x1265; E gives 0x1245.
    const Run runs[] = {{0x02, "1234567890-=", "!@#$%^&*()_+"},
                        {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
                        {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
                        {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
                        {0x39, " ", " "}};
    int seen = 0;
    for (const Run& run : runs) {
        for (const char* keys : {run.plain, run.shifted}) {
            for (int i = 0; keys[i] != '\0'; ++i) {
                const auto c = static_cast<unsigned char>(keys[i]);
                const uint16_t expected = static_cast<uint16_t>(((run.firstScan + i) << 8) | c);
                EXPECT_EQ(station::biosCodeForInput(c), expected) << "character " << keys[i];
                ++seen;
            }
        }
    }
    // 0x20 to 0x7E are 95 characters, and the space counts twice as it stands in both strings of
    // its run, which makes 96.
    EXPECT_EQ(seen, 0x7E - 0x20 + 1 + 1) << "the runs cover the printable characters";
}

} // namespace
