#pragma once
// The one header that includes curses (wide characters on). Only the terminal's own files
// include it; everything else sees the terminal through terminal.h.

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
