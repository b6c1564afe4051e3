/*
 * Runs one curses screen behind Terminal. start() opens the files, starts curses and colours and,
 * for the process's own terminal, sets up the signal handling and holds back standard error.
 * draw() and drawCells() switch between two layouts, the emulated screen and the host's own cells;
 * render() can redraw the first from its stored frame after a resize. Public methods that use
 * curses call set_term() first, since curses acts on one current screen. handOver() undoes start()
 * once: restore(), the destructor and the exit handler lead there, while giveBackInSignal() does
 * only the most needed part.
 */
#include "host/terminal/terminal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "host/terminal/curses.h"
#include "host/terminal/terminal_draw.h"
#include "host/terminal/terminal_keys.h"
#include "host/terminal/terminal_setup.h"
#include "host/terminal/terminal_signals.h"
#include "station/key_map.h"

namespace host {

struct Terminal::State {
    std::string hostLine;
    bool ownsProcess = false;
    SCREEN* screen = nullptr;
    TerminalFiles files;
    ColourMode mode = ColourMode::None;
    // ERR means that no earlier cursor state is known, and handOver() then leaves the cursor as it
    // is.
    int previousCursor = ERR;
    bool restored = false;
    std::string previousCtype;

    // While the Terminal owns the process: its signals, and standard error held back.
    std::optional<ProcessSignals> signals;
    std::optional<StderrHold> stderrHold;

    KeyCodeTranslation keyTranslation;

    FrameTracker tracker;
    // A copy of the last frame given to draw(), so that render() can show it again after a resize
    // without the caller.
    std::array<uint8_t, kVideoBytes> video{};
    bool haveFrame = false;
    bool showingMessage = false;
    // Asks the next render() to clear the screen and draw the host lines and every cell again. It
    // starts true for the first frame.
    bool relayout = true;

    // The host's own screen of any size, while it is shown instead of the emulated one.
    bool ownCells = false;
    // The cells last sent by drawCells(). Empty means that nothing on the terminal can be relied
    // on, so all of them are sent.
    std::vector<Cell> ownDrawn;
    int ownRows = 0;
    int ownColumns = 0;

    void start(const Device* device);
    void render();
    void handOver();
};

namespace {

// The one Terminal that owns the process's terminal, for the signal and exit handlers.
std::atomic<Terminal::State*> owner{nullptr};

// From a signal handler, as the process goes down: not async-signal-safe in general, but a
// terminal left in raw mode with no cursor is worse.
void giveBackInSignal()
{
    // Taking the pointer and clearing it in one step means that a second call, or the exit handler
    // after it, finds null and does nothing.
    Terminal::State* state = owner.exchange(nullptr);
    if (state == nullptr)
        return;
    endwin();
    if (state->stderrHold)
        state->stderrHold->restore();
}

void giveBackAtExit()
{
    // Only loaded here, since handOver() clears the owner itself.
    if (Terminal::State* state = owner.load(); state != nullptr)
        state->handOver();
}

} // namespace

void Terminal::State::start(const Device* device)
{
    previousCtype = useUtf8Ctype();
    const char* type = nullptr;
    if (device != nullptr) {
        files.output = device->output;
        files.input = device->input;
        if (!device->termType.empty())
            type = device->termType.c_str();
    }
    try {
        if (device == nullptr)
            files = openProcessTerminal();
        // Before curses starts, so that it leaves the quit signals to us.
        if (ownsProcess)
            signals.emplace(&giveBackInSignal, &giveBackAtExit);
        screen = startCurses(type, files.output, files.input, previousCursor);
    } catch (...) {
        signals.reset();
        closeTerminalFiles(files);
        restoreCtype(previousCtype);
        throw;
    }
    if (device != nullptr && device->rows > 0 && device->columns > 0)
        resize_term(device->rows, device->columns);
    mode = startColours();
    keyTranslation = defineTerminalKeys();
    if (ownsProcess) {
        // Set only after curses has started, so a handler that runs earlier finds null and does
        // not call endwin() without a screen. Standard error is held back after that too, so it is
        // still open while curses starts.
        owner.store(this);
        stderrHold.emplace();
    }
}

void Terminal::State::render()
{
    if (ownCells) {
        // Laid out again for the new size at the next drawCells().
        werase(stdscr);
        ownDrawn.clear();
        showDrawn();
        return;
    }
    if (!screenFits()) {
        if (!showingMessage || relayout)
            drawSizeMessage();
        showingMessage = true;
        relayout = false;
        // The message has overwritten the emulated screen, so the cells remembered as drawn no
        // longer count.
        tracker.invalidate();
        showDrawn();
        return;
    }
    if (showingMessage || relayout) {
        werase(stdscr);
        tracker.invalidate();
        drawHostLines(hostLine);
        showingMessage = false;
        relayout = false;
    }
    // False until the first draw(); a resize before that shows just the host lines.
    if (haveFrame)
        host::drawCells(tracker.update(video.data()), mode);
    showDrawn();
}

void Terminal::State::handOver()
{
    if (restored)
        return;
    // Set before the steps below, so that a later restore() or the destructor returns at once
    // instead of deleting the screen twice.
    restored = true;
    if (ownsProcess) {
        // The exchange needs a variable holding the expected value. It clears the owner only if
        // that is still this Terminal.
        Terminal::State* self = this;
        owner.compare_exchange_strong(self, nullptr);
    }
    if (screen != nullptr) {
        // curs_set() and endwin() act on the current screen, which may be another Terminal's. The
        // cursor has to be set before endwin() leaves curses mode.
        set_term(screen);
        if (previousCursor != ERR)
            curs_set(previousCursor);
        endwin();
        delscreen(screen);
        screen = nullptr;
    }
    if (ownsProcess)
        closeTerminalFiles(files);
    // Standard error comes back only after curses has left the screen, so that later messages do
    // not land in the middle of it.
    stderrHold.reset();
    signals.reset();
    restoreCtype(previousCtype);
}

bool Terminal::isTerminal()
{
    return processTerminalAvailable();
}

Terminal::Terminal(std::string hostLine) : state_(std::make_unique<State>())
{
    state_->hostLine = std::move(hostLine);
    state_->ownsProcess = true;
    state_->start(nullptr);
}

Terminal::Terminal(std::string hostLine, const Device& device) : state_(std::make_unique<State>())
{
    state_->hostLine = std::move(hostLine);
    state_->start(&device);
}

Terminal::~Terminal()
{
    restore();
}

void Terminal::draw(const uint8_t* video4000)
{
    if (state_->restored)
        return;
    std::memcpy(state_->video.data(), video4000, kVideoBytes);
    state_->haveFrame = true;
    set_term(state_->screen);
    // Coming back from the host's own cells, the whole terminal must be laid out again, host lines
    // included.
    if (state_->ownCells) {
        state_->ownCells = false;
        state_->relayout = true;
    }
    state_->render();
}

void Terminal::drawCells(const std::vector<uint8_t>& cells, int rows, int columns)
{
    State& s = *state_;
    if (s.restored)
        return;
    set_term(s.screen);
    const auto count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
    // A new shape makes the old indices stand for other places: index 80 is row 1, column 0 at 80
    // columns, but row 0, column 80 at 100. The size also differs after render() has emptied
    // ownDrawn on a resize.
    if (!s.ownCells || rows != s.ownRows || columns != s.ownColumns || s.ownDrawn.size() != count) {
        werase(stdscr);
        s.ownCells = true;
        s.ownRows = rows;
        s.ownColumns = columns;
        s.ownDrawn.clear();
    }
    // Noted before the list is filled with blanks; otherwise cells that equal a blank would be
    // skipped on the first pass.
    const bool all = s.ownDrawn.empty();
    if (all)
        s.ownDrawn.assign(count, Cell{});
    std::vector<CellUpdate> updates;
    for (int row = 0; row < std::min(rows, LINES); ++row) {
        for (int column = 0; column < std::min(columns, COLS); ++column) {
            const size_t i = static_cast<size_t>(row) * static_cast<size_t>(columns) +
                             static_cast<size_t>(column);
            // A buffer shorter than rows x columns ends the drawing early: the later rows start at
            // higher indices and stop here too.
            if (2 * i + 1 >= cells.size())
                break;
            const Cell cell = decodeCell(cells[2 * i], cells[2 * i + 1]);
            if (!all && s.ownDrawn[i] == cell)
                continue;
            s.ownDrawn[i] = cell;
            updates.push_back(CellUpdate{row, column, cell});
        }
    }
    host::drawCells(updates, s.mode);
    showDrawn();
}

Terminal::Size Terminal::size() const
{
    if (state_->restored)
        return {};
    set_term(state_->screen);
    return {LINES, COLS};
}

void Terminal::setHostLine(const std::string& hostLine)
{
    if (hostLine == state_->hostLine)
        return;
    state_->hostLine = hostLine;
    // The new text is already stored, and render() draws it when the emulated screen is next laid
    // out.
    if (state_->restored || state_->showingMessage || state_->ownCells)
        return;
    set_term(state_->screen);
    drawHostLines(state_->hostLine);
}

std::vector<uint16_t> Terminal::readKeys()
{
    if (state_->restored)
        return {};
    set_term(state_->screen);
    const TerminalKeys keys = readTerminalKeys(state_->keyTranslation);
    // The last frame or the size message is drawn at once, while keys read in the same call are
    // still returned. The host's own cells are only cleared and wait for the next drawCells().
    if (keys.resized) {
        state_->relayout = true;
        state_->render();
    }
    return station::decodeKeys(keys.inputs);
}

int Terminal::inputFd() const
{
    return fileno(state_->files.input);
}

bool Terminal::quitRequested() const
{
    return state_->ownsProcess && ProcessSignals::quitSignal() != 0;
}

int Terminal::quitSignalNumber() const
{
    return state_->ownsProcess ? ProcessSignals::quitSignal() : 0;
}

void Terminal::restore()
{
    state_->handOver();
}

ColourMode Terminal::colourMode() const
{
    return state_->mode;
}

bool Terminal::fits() const
{
    if (state_->restored)
        return false;
    set_term(state_->screen);
    return screenFits();
}

} // namespace host
