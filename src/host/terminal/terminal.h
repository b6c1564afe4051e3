#pragma once
// The full-screen terminal: the emulated text screen drawn with curses at the top-left corner,
// the host's line below it, and the keyboard as PC BIOS key words. One Terminal owns the terminal
// while it lives and gives it back as it found it (cursor, modes, colours, standard error) on
// every way out: restore(), the destructor, exit(), and fatal signals.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/terminal/screen_render.h"

namespace host {

class Terminal {
public:
    // Where curses runs when it is not the process's own terminal: tests and benchmarks.
    struct Device {
        std::FILE* output = nullptr;
        std::FILE* input = nullptr;
        std::string termType; // empty: $TERM
        int rows = 0;         // with columns: the size to assume; 0: ask the terminal
        int columns = 0;
    };

    // There is a terminal for the screen and the keys: standard output and input, or else the
    // controlling terminal /dev/tty.
    static bool isTerminal();

    // Takes over the terminal: standard output, or /dev/tty when standard output is redirected
    // (a file or a pipe then gets only what the launcher prints after restore(), the
    // transcript); standard input, or /dev/tty when it carries the audio. Also catches SIGINT,
    // SIGTERM and SIGHUP (see quitRequested()), sends standard error to /dev/null until restore(),
    // and restores the terminal on exit() and on fatal signals. Throws std::runtime_error when
    // curses cannot start.
    explicit Terminal(std::string hostLine);

    // curses on device, without the process-wide signal, exit and standard error handling.
    Terminal(std::string hostLine, const Device& device);

    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Shows the 4000 bytes of text video memory, sending only the cells that changed. In a
    // terminal smaller than 80 x 25 a message asking for a bigger one is shown instead.
    void draw(const uint8_t* video4000);

    // Shows rows x columns cells of glyph byte (code page 437) and attribute byte, row-major,
    // at the top-left corner and without the host lines, sending only the cells that changed:
    // a screen of the host's own, laid out for size(). Cells beyond the terminal are cut off.
    void drawCells(const std::vector<uint8_t>& cells, int rows, int columns);

    // The terminal's rows and columns now (after the last resize readKeys() followed).
    struct Size {
        int rows = 0;
        int columns = 0;
    };
    Size size() const;

    // Replaces the host lines below the screen, one per line of the text (drawn at the next
    // draw when they changed, as many as the terminal has rows for).
    void setHostLine(const std::string& hostLine);

    // Every key waiting, without blocking, as BIOS key words. Also follows a resize.
    std::vector<uint16_t> readKeys();

    // The descriptor to poll for keys.
    int inputFd() const;

    // SIGINT, SIGTERM or SIGHUP arrived (a second one ends the process at once, the terminal
    // given back), and which.
    bool quitRequested() const;
    int quitSignalNumber() const;

    // Gives the terminal back; the Terminal draws and reads nothing afterwards. Idempotent.
    void restore();

    ColourMode colourMode() const;

    // The terminal has room for the whole screen.
    bool fits() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace host
