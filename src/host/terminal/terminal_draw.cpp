/*
 * Does the curses output for the terminal: sets up colour pairs, writes cells, host lines and the
 * size message into stdscr, and sends the result. The drawing functions change stdscr only, and
 * nothing reaches the terminal before showDrawn(). They work on whichever curses screen is
 * current, so the caller selects it first. startColours() must run before drawCells(), which
 * relies on the pairs it defined for the mode it returned.
 */
#include "host/terminal/terminal_draw.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host/terminal/curses.h"

namespace host {

// The render model's colour numbers are curses's.
static_assert(kCursesBlack == COLOR_BLACK && kCursesRed == COLOR_RED &&
              kCursesGreen == COLOR_GREEN && kCursesYellow == COLOR_YELLOW &&
              kCursesBlue == COLOR_BLUE && kCursesMagenta == COLOR_MAGENTA &&
              kCursesCyan == COLOR_CYAN && kCursesWhite == COLOR_WHITE);

ColourMode startColours()
{
    ColourMode mode = ColourMode::None;
    if (!has_colors() || start_color() == ERR)
        return mode;
    // COLOR_PAIRS counts pair 0 as well, so it must exceed the number of pairs used: at least 129
    // for Sixteen and 64 for Eight.
    if (COLORS >= 16 && COLOR_PAIRS > pairCount(ColourMode::Sixteen))
        mode = ColourMode::Sixteen;
    else if (COLORS >= 8 && COLOR_PAIRS > pairCount(ColourMode::Eight))
        mode = ColourMode::Eight;
    // For None the count is 0 and no pair is defined.
    for (int pair = 1; pair <= pairCount(mode); ++pair) {
        const PairColours colours = pairColours(static_cast<short>(pair), mode);
        init_pair(static_cast<short>(pair), colours.foreground, colours.background);
    }
    return mode;
}

void drawCells(const std::vector<CellUpdate>& updates, ColourMode mode)
{
    for (const CellUpdate& update : updates) {
        const CellStyle style = cellStyle(update.cell.foreground, update.cell.background, mode);
        const wchar_t text[2] = {static_cast<wchar_t>(update.cell.glyph), L'\0'};
        cchar_t cell;
        setcchar(&cell, text, style.bold ? A_BOLD : A_NORMAL, style.pair, nullptr);
        // The bottom-right cell reports an error for the cursor it cannot advance; the cell
        // itself is written.
        mvwadd_wch(stdscr, update.row, update.column, &cell);
    }
}

void drawHostLines(const std::string& hostLines)
{
    size_t begin = 0;
    // The <= lets an empty text through once, which blanks the first host row. After the last line
    // begin is size() + 1 and the loop ends.
    for (int row = kScreenRows; row < LINES && begin <= hostLines.size(); ++row) {
        size_t end = hostLines.find('\n', begin);
        if (end == std::string::npos)
            end = hostLines.size();
        const std::string line = hostLines.substr(begin, end - begin);
        begin = end + 1;
        std::wstring wide(line.size() + 1, L'\0');
        // Decodes by the current locale's character type. A line never has more wide characters
        // than bytes, so size() + 1 leaves room for the terminator; a line that cannot be decoded
        // is shown as blank.
        const size_t n = std::mbstowcs(wide.data(), line.c_str(), wide.size());
        wide.resize(n == static_cast<size_t>(-1) ? 0 : n);
        wmove(stdscr, row, 0);
        wattrset(stdscr, A_NORMAL);
        waddnwstr(stdscr, wide.c_str(), std::min(static_cast<int>(wide.size()), COLS));
        // Removes the tail of a longer line drawn here before.
        wclrtoeol(stdscr);
    }
}

void drawSizeMessage()
{
    char text[96];
    std::snprintf(text, sizeof text,
                  "morsecard needs a terminal of at least %dx%d (this one is %dx%d)",
                  kScreenColumns, kScreenRows, COLS, LINES);
    // Broken at spaces into lines as wide as the terminal, the block centred.
    std::vector<std::string> lines;
    std::string line;
    const char* word = text;
    while (*word != '\0') {
        const char* end = std::strchr(word, ' ');
        const size_t length = end != nullptr ? static_cast<size_t>(end - word) : std::strlen(word);
        const std::string next(word, length);
        // The 1 is the joining space: at 20 columns, 17 characters so far and the 8 of "terminal"
        // make 26, so a new line starts. A word wider than the terminal still gets a line of its
        // own and is cut when drawn.
        if (!line.empty() && static_cast<int>(line.size() + 1 + next.size()) > COLS) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + next;
        word += length;
        while (*word == ' ')
            ++word;
    }
    // The loop stores a line only when the next word does not fit, so the last one is still
    // pending.
    lines.push_back(line);

    werase(stdscr);
    // Three lines on 24 rows start at row (24 - 3) / 2 = 10. With more lines than rows the block
    // starts at row 0 and its end is cut off.
    const int top =
        LINES > static_cast<int>(lines.size()) ? (LINES - static_cast<int>(lines.size())) / 2 : 0;
    for (size_t i = 0; i < lines.size() && top + static_cast<int>(i) < LINES; ++i) {
        const int width = static_cast<int>(lines[i].size());
        const int left = COLS > width ? (COLS - width) / 2 : 0;
        mvwaddnstr(stdscr, top + static_cast<int>(i), left, lines[i].c_str(), COLS - left);
    }
}

void showDrawn()
{
    // Copies stdscr to curses's virtual screen; doupdate() then sends the differences to the
    // terminal.
    wnoutrefresh(stdscr);
    doupdate();
}

bool screenFits()
{
    return LINES >= kScreenRows && COLS >= kScreenColumns;
}

} // namespace host
