/*
 * Teaches curses extra key sequences and reads the waiting keys as input for the key map.
 * defineTerminalKeys() works on the current screen, so curses must have been started first. It
 * defines sequences that curses does not know; for some it already knows under another code, it
 * returns pairs of codes instead. readTerminalKeys() needs those pairs to turn such codes into the
 * key map's own.
 */
#include "host/terminal/terminal_keys.h"

#include "host/terminal/curses.h"

namespace host {

// The key map's copies of the curses key codes.
static_assert(station::curses::kDown == KEY_DOWN && station::curses::kUp == KEY_UP &&
              station::curses::kLeft == KEY_LEFT && station::curses::kRight == KEY_RIGHT &&
              station::curses::kHome == KEY_HOME && station::curses::kBackspace == KEY_BACKSPACE &&
              station::curses::kF0 == KEY_F0 && station::curses::kDc == KEY_DC &&
              station::curses::kIc == KEY_IC && station::curses::kSf == KEY_SF &&
              station::curses::kSr == KEY_SR && station::curses::kNpage == KEY_NPAGE &&
              station::curses::kPpage == KEY_PPAGE && station::curses::kEnter == KEY_ENTER &&
              station::curses::kA1 == KEY_A1 && station::curses::kA3 == KEY_A3 &&
              station::curses::kB2 == KEY_B2 && station::curses::kC1 == KEY_C1 &&
              station::curses::kC3 == KEY_C3 && station::curses::kBtab == KEY_BTAB &&
              station::curses::kEnd == KEY_END && station::curses::kSdc == KEY_SDC &&
              station::curses::kSend == KEY_SEND && station::curses::kShome == KEY_SHOME &&
              station::curses::kSic == KEY_SIC && station::curses::kSleft == KEY_SLEFT &&
              station::curses::kSnext == KEY_SNEXT &&
              station::curses::kSprevious == KEY_SPREVIOUS &&
              station::curses::kSright == KEY_SRIGHT && station::curses::kResize == KEY_RESIZE);
// Curses' predefined key codes end at KEY_MAX. A code of our own within that range could be
// mistaken for one of them.
static_assert(station::kKeyCtrlUp > KEY_MAX);

namespace {

// Sequences that terminals send for keys a terminal description may lack; each is given to curses
// only where it is not known already.
struct ExtraKey {
    const char* sequence;
    int code;
};

// Several sequences may share a code: an arrow key comes as ESC [ A or ESC O A, depending on the
// terminal's cursor-key mode, so both forms are listed.
constexpr ExtraKey kExtraKeys[] = {
    {"\033[1;2A", KEY_SR},
    {"\033[1;2B", KEY_SF},
    {"\033[1;2D", KEY_SLEFT},
    {"\033[1;2C", KEY_SRIGHT},
    {"\033[1;5A", station::kKeyCtrlUp},
    {"\033[1;5B", station::kKeyCtrlDown},
    {"\033[1;5D", station::kKeyCtrlLeft},
    {"\033[1;5C", station::kKeyCtrlRight},
    {"\033Ox", station::kKeyPad8},
    {"\033Or", station::kKeyPad2},
    {"\033[A", KEY_UP},
    {"\033[B", KEY_DOWN},
    {"\033[D", KEY_LEFT},
    {"\033[C", KEY_RIGHT},
    {"\033OA", KEY_UP},
    {"\033OB", KEY_DOWN},
    {"\033OD", KEY_LEFT},
    {"\033OC", KEY_RIGHT},
    {"\033[1~", KEY_HOME},
    {"\033[4~", KEY_END},
    {"\033[H", KEY_HOME},
    {"\033[F", KEY_END},
    {"\033OH", KEY_HOME},
    {"\033OF", KEY_END},
    {"\033[2~", KEY_IC},
    {"\033[3~", KEY_DC},
    {"\033[5~", KEY_PPAGE},
    {"\033[6~", KEY_NPAGE},
    {"\033OP", KEY_F(1)},
    {"\033OQ", KEY_F(2)},
    {"\033OR", KEY_F(3)},
    {"\033OS", KEY_F(4)},
    {"\033[15~", KEY_F(5)},
    {"\033[17~", KEY_F(6)},
    {"\033[18~", KEY_F(7)},
    {"\033[19~", KEY_F(8)},
    {"\033[20~", KEY_F(9)},
    {"\033[21~", KEY_F(10)},
    {"\033[23~", KEY_F(11)},
    {"\033[24~", KEY_F(12)},
    {"\033[Z", KEY_BTAB},
    {"\033OM", KEY_ENTER},
};

// Extended key names whose codes curses hands out per terminal description.
struct NamedKey {
    const char* name;
    int code;
};

// kUP and kDN get the same codes as the sequences ending in 1;2A and 1;2B in kExtraKeys, so either
// route gives the key map the same key.
constexpr NamedKey kNamedKeys[] = {
    {"kUP5", station::kKeyCtrlUp},
    {"kDN5", station::kKeyCtrlDown},
    {"kLFT5", station::kKeyCtrlLeft},
    {"kRIT5", station::kKeyCtrlRight},
    {"ka2", station::kKeyPad8},
    {"kc2", station::kKeyPad2},
    {"kUP", KEY_SR},
    {"kDN", KEY_SF},
};

} // namespace

KeyCodeTranslation defineTerminalKeys()
{
    KeyCodeTranslation translation;
    for (const ExtraKey& key : kExtraKeys) {
        // Zero means not bound, a positive value is the code bound to it, and -1 means that it
        // conflicts with a longer bound sequence. In that last case the sequence is left alone.
        const int known = key_defined(key.sequence);
        // A known sequence is not redefined. Its code is translated only when it lies above
        // KEY_MAX; a predefined code from the terminal description stands.
        if (known == 0)
            define_key(key.sequence, key.code);
        else if (known > 0 && known != key.code && known > KEY_MAX)
            translation.emplace_back(known, key.code);
    }
    for (const NamedKey& key : kNamedKeys) {
        const char* sequence = tigetstr(key.name);
        // tigetstr() returns null for a name the description lacks and -1 for one that is not a
        // string. Neither may be passed on as a sequence.
        if (sequence == nullptr || sequence == reinterpret_cast<char*>(-1))
            continue;
        const int known = key_defined(sequence);
        // This runs after the loop above, so a sequence just defined there with the same code
        // needs no translation.
        if (known > 0 && known != key.code)
            translation.emplace_back(known, key.code);
    }
    return translation;
}

TerminalKeys readTerminalKeys(const KeyCodeTranslation& translation)
{
    TerminalKeys keys;
    wint_t c = 0;
    for (;;) {
        // Only ERR ends the loop, so the window must already be set not to wait for input;
        // otherwise this call would block once the waiting keys are used up.
        const int kind = wget_wch(stdscr, &c);
        if (kind == ERR)
            break;
        // The flag keeps characters and key codes apart, because their numbers overlap: 258 is
        // KEY_DOWN as a code but U+0102 as a character.
        if (kind != KEY_CODE_YES) {
            keys.inputs.push_back(station::TerminalInput{false, static_cast<uint32_t>(c)});
            continue;
        }
        int code = static_cast<int>(c);
        // A resize arrives among the keys but is not one. Several in a row leave one flag, and the
        // keys after them are still read.
        if (code == KEY_RESIZE) {
            keys.resized = true;
            continue;
        }
        for (const auto& [from, to] : translation) {
            if (code == from) {
                code = to;
                // Stopping at the first match keeps a translated code from being translated again
                // by a later pair.
                break;
            }
        }
        keys.inputs.push_back(station::TerminalInput{true, static_cast<uint32_t>(code)});
    }
    return keys;
}

} // namespace host
