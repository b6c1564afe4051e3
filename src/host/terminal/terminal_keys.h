#pragma once
// The terminal's keys as curses reads them: the escape sequences that terminals send for keys a
// terminal description may lack, taught to curses, and every key waiting read as the key map's
// inputs (key_map.h turns those into BIOS key words).

#include <utility>
#include <vector>

#include "station/key_map.h"

namespace host {

// Codes curses hands out for a terminal description's own extended keys → the key map's codes.
using KeyCodeTranslation = std::vector<std::pair<int, int>>;

// Defines the sequences curses does not know on the current screen; returns the translation for
// those it knows under codes of its own.
KeyCodeTranslation defineTerminalKeys();

struct TerminalKeys {
    std::vector<station::TerminalInput> inputs;
    bool resized = false; // the terminal changed size
};

// Every key waiting on the current screen, without blocking.
TerminalKeys readTerminalKeys(const KeyCodeTranslation& translation);

} // namespace host
