#pragma once
// Setting up the terminal for the screen and giving it back: the character type curses needs,
// the files it draws on and reads keys from, and curses itself in the modes the screen needs.

#include <cstdio>
#include <string>

struct screen; // curses's SCREEN

namespace host {

// Switches the character type to UTF-8 (curses needs it for the code page 437 pictures; without
// LANG the C locale would show every one of them as a blank) and returns the one before.
std::string useUtf8Ctype();
void restoreCtype(const std::string& previous);

// Where the process's screen goes and its keys come from: standard output, or the controlling
// terminal /dev/tty when standard output is redirected (the transcript then goes there); standard
// input, or /dev/tty when standard input carries something else (the audio).
struct TerminalFiles {
    std::FILE* output = nullptr;
    std::FILE* input = nullptr;
    bool ownsOutput = false; // opened here, closed by closeTerminalFiles
    bool ownsInput = false;
};

// There is a terminal to draw the screen on and read keys from.
bool processTerminalAvailable();

// Throws std::runtime_error when /dev/tty is needed and cannot be opened.
TerminalFiles openProcessTerminal();
void closeTerminalFiles(TerminalFiles& files);

// Starts curses on output and input (type null: $TERM) in raw mode with no echo, keypad keys,
// reads that do not block and no cursor, and makes it the current screen. The cursor's previous
// visibility goes to previousCursor. Throws std::runtime_error when the terminal type is unknown.
screen* startCurses(const char* type, std::FILE* output, std::FILE* input, int& previousCursor);

} // namespace host
