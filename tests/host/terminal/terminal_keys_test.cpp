// The keys of each terminal type, as the bytes a terminal sends for them, become BIOS key words.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_terminal.h"
#include "support/hex_codes.h"

namespace {

using testsupport::hex;
using testsupport::PtyTerminal;

// The same bytes must give the same words under every type listed, although the types differ in
// the sequences they describe for these keys. Cursor keys are therefore tried in both forms, ESC [
// and ESC O.
TEST(TerminalKeys, KeySequencesOfEachTerminalTypeBecomeBiosWords)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint16_t> expected;
    };
    // Where a case sends several keys, their order counts: Left and then Right must give 0x4B00
    // before 0x4D00.
    const std::vector<Case> cases = {
        {"Up in cursor mode", "\033[A", {0x4800}},
        {"Down in application mode", "\033OB", {0x5000}},
        {"Left and Right", "\033[D\033[C", {0x4B00, 0x4D00}},
        {"Shift+Up", "\033[1;2A", {0x4838}},
        {"Shift+Down", "\033[1;2B", {0x5032}},
        {"Ctrl+Up", "\033[1;5A", {0x8D00}},
        {"keypad 8 in application mode", "\033Ox", {0x4838}},
        {"keypad 2 in application mode", "\033Or", {0x5032}},
        {"Home and End as VT keys", "\033[1~\033[4~", {0x4700, 0x4F00}},
        {"PgUp, PgDn, Ins, Del", "\033[5~\033[6~\033[2~\033[3~", {0x4900, 0x5100, 0x5200, 0x5300}},
        {"F1 and F12", "\033OP\033[24~", {0x3B00, 0x8600}},
        {"letters", "aZ", {0x1E61, 0x2C5A}},
        {"Enter, Tab and Backspace", "\r\t\177", {0x1C0D, 0x0F09, 0x0E08}},
        {"Ctrl+C is a key, not a signal", "\003", {0x2E03}},
        {"Alt+s", "\033s", {0x1F00}},
        {"lone ESC", "\033", {0x011B}},
    };
    for (const char* termType : {"tmux-256color", "screen", "xterm-256color", "linux"}) {
        PtyTerminal pty(termType, 26, 80);
        // The expected count tells keysFor() when to stop. If too few keys come, it gives up after
        // a second and the comparison fails, rather than the test hanging.
        for (const Case& c : cases)
            EXPECT_EQ(hex(pty.keysFor(c.bytes, c.expected.size())), hex(c.expected))
                << termType << ": " << c.name;
    }
}

} // namespace
