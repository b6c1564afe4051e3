#pragma once
// Drawing on the current curses screen: the colour pairs of the render model, the emulated
// screen's changed cells, the host's lines below it, and the message a too small terminal gets.
// What to draw is screen_render's (pure functions of video memory); this is where it meets curses.

#include <string>
#include <vector>

#include "host/terminal/screen_render.h"

namespace host {

// Starts colour and sets up the pairs of the richest mode the terminal has.
ColourMode startColours();

// The cells that changed, in the given mode.
void drawCells(const std::vector<CellUpdate>& updates, ColourMode mode);

// One row below the emulated screen for each line of hostLines, as far as there is room.
void drawHostLines(const std::string& hostLines);

// Clears the terminal and centres a message that asks for at least 80 x 25.
void drawSizeMessage();

// Sends what was drawn to the terminal.
void showDrawn();

// The terminal has room for the whole emulated screen.
bool screenFits();

} // namespace host
